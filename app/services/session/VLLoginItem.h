#pragma once

// The remembered login: firm and e-mail to pre-fill the sign-in form, and
// three switches. No secret: it lives in the app's settings as JSON.

#include <optional>

#include <QByteArray>
#include <QString>

namespace vellora {

class VLLoginItem {
public:
    // All three switches start off.
    static VLLoginItem initWithFirm(const QString& firm, const QString& login);

    const QString& firm() const { return firm_; }
    void setFirm(const QString& firm) { firm_ = firm; }
    const QString& login() const { return login_; }
    void setLogin(const QString& login) { login_ = login; }

    // Sign-in with biometrics is on for this login.
    bool isBiometricsAuthEnabled = false;
    // The user was already asked about biometric sign-in.
    bool isBiometricsAuthProposed = false;
    // The drive is to be connected after an automatic sign-in.
    bool shouldConnectDisk = false;

    // The same firm and login, whatever the switches.
    bool isEqual(const VLLoginItem& other) const { return firm_ == other.firm_ && login_ == other.login_; }

    QByteArray archived() const;
    // None unless the data is a JSON object; a missing switch reads off.
    static std::optional<VLLoginItem> unarchived(const QByteArray& data);

private:
    QString firm_;
    QString login_;
};

}  // namespace vellora
