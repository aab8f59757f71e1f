#pragma once

// What follows a sign-in made on the sign-in screen: the offers to switch on
// biometric sign-in and to connect the network drive (the printer driver
// offer has nothing to install on this platform and is never shown), and,
// after an automatic sign-in, the drive's reconnection.
//
// The offers wait in the dialog queue and may be answered long after the
// sign-in screen is gone, so they hold what they need (the firm, the login,
// the session's token and the store's generation), never the screen; and a
// "YES" acts only while that same session is still signed in.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace vellora {

class AppDelegate;
class Error;

class SignInOffers {
public:
    SignInOffers(AppDelegate* delegate, QString firm, QString login, QString authToken);

    void proposeBiometricsAuth() const;
    void proposeInstallPrinterDriver() const;
    void proposeConnectVelloraDrive() const;
    // After an automatic sign-in: connects the drive when the remembered
    // login asks for it; the outcome is not shown.
    void reconnectDriveIfRemembered() const;

    // The drive unmounted when a session ended, for that firm and login's
    // next sign-in to mount it again; another sign-in forgets it.
    static void rememberDriveToRemount(const QString& firm, const QString& login);
    static void forgetDriveToRemount();

    // Whether the session the offers were made for is still the signed-in one.
    bool isSameSession() const;

    // The drive offer's text.
    static QString connectDriveText();

private:
    void showDriveError(const Error& error) const;
    void connectDrive() const;
    // Settles a finished mount: kept for this session, unmounted when the
    // session that asked for it has ended meanwhile.
    void driveMountDidFinish(const std::optional<Error>& error) const;
    // Takes the remembered drive: whether it was this firm and login's.
    bool takeDriveToRemount() const;

    QPointer<AppDelegate> delegate_;
    QString firm_;
    QString login_;
    QString authToken_;
    quint64 generation_ = 0;
};

}  // namespace vellora
