#pragma once

// The app's error value: a domain, a code, and user info whose
// NSLocalizedDescriptionKey holds the text to show. Errors travel as values
// (std::optional<Error> where "no error" is possible); they are never thrown.

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vellora {

// User-info key of the text to show.
inline constexpr char NSLocalizedDescriptionKey[] = "NSLocalizedDescription";
// User-info key of a title, set when the value tells of something the
// person should know though nothing failed (files an archive left out): it
// is shown under that title, as information, not as an error.
inline constexpr char VLNoteTitleUserInfoKey[] = "VLNoteTitleUserInfoKey";

class Error {
public:
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    const QString& domain() const { return domain_; }
    qint64 code() const { return code_; }
    const QVariantMap& userInfo() const { return userInfo_; }

    // The text under NSLocalizedDescriptionKey; without one, a generic text
    // naming the domain and code.
    QString localizedDescription() const;

    // The reasons the portal gave (VLResponseReasonsUserInfoKey), or none.
    QStringList responseErrorReasons() const;

private:
    QString domain_;
    qint64 code_ = 0;
    QVariantMap userInfo_;
};

}  // namespace vellora
