#pragma once

// The portal's outages as the app meets them, so that one outage is one
// dialog however many requests it fails. A request the portal did not answer
// (stopped, refused, dropped, timed out) or answered with a 5xx is an outage
// request: the API client marks its error with the request's kind (method
// and path, ids left out). The screens ask `shouldTell` before they show such
// an error. What is not told in a dialog is still said where the request was
// made (a row, a list), so nothing is lost by the silence.
//
// One outage is told once: while its dialog is open (or queued) no other
// outage error opens one; once it has gone, none does until the portal has
// answered a request again, and a kind of request that was failing stays
// quiet until that kind has been answered again (a portal that fails one
// kind of request while answering the others is still one outage). A request
// asked for before the answer that ended a told outage belongs to that
// outage: failing late (a time-out), it opens no second dialog.

#include "services/network/Error.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vellora {

// User-info key of an outage error: the kind of the request it failed.
inline constexpr char VLPortalOutageUserInfoKey[] = "VLPortalOutageUserInfoKey";
// User-info key of an outage error: when its request was asked for (the
// number `noteAskedFor` gave it).
inline constexpr char VLPortalOutageAskedUserInfoKey[] = "VLPortalOutageAskedUserInfoKey";

class PortalOutage {
public:
    static PortalOutage& shared();

    // Whether the error tells of an outage (the API client marked it).
    static bool isOutage(const Error& error);
    // Whether an answer of that status (none: no HTTP answer) and transport
    // error code is an outage.
    static bool isOutageAnswer(std::optional<qint64> status, qint64 transportCode);
    // The kind of a request: its method and path, each run of digits of the
    // path as "*" ("GET /api/v1/clients/*/directories").
    static QString requestKind(const QByteArray& method, const QUrl& url);

    // The API client's note of each request it starts: a number that grows
    // with each, kept with the request and put in its outage error.
    quint64 noteAskedFor();
    // The API client's note of each answer of the portal (any status below
    // 500): the outage is over for that kind of request.
    void noteAnswered(const QString& kind);

    // Whether the outage error opens a dialog now. When it does, the
    // dialog counts as open until the object answered is destroyed: the
    // caller keeps it for as long as the dialog is shown. Errors that are
    // not of an outage always open theirs (and get no token).
    struct Told {
        bool tell = false;
        std::shared_ptr<void> open;
    };
    Told shouldTell(const Error& error);

    // Forgets every outage (a test's fresh start).
    void reset();

private:
    int openDialogs_ = 0;
    // An outage was told and the portal has answered nothing since.
    bool toldAndUnanswered_ = false;
    // Kinds of request that failed in an outage already told and have not
    // been answered since.
    QSet<QString> toldKinds_;
    // Requests asked for so far; those up to toldOutageEndedAt_ were asked for
    // before the answer that ended the last outage told.
    quint64 askedFor_ = 0;
    quint64 toldOutageEndedAt_ = 0;
    // Bumped by reset(): tokens of before it close nothing.
    int generation_ = 0;
};

}  // namespace vellora
