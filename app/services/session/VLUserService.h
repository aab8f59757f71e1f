#pragma once

// The one road from the screens to the portal session: the firm check,
// sign-in (password, password and 2-step code, or a stored session token),
// the signed-in user's actor and firm, the firm's balance, sign-out, and the
// network drive.
//
// The signed-in user is the one User record of the store; the look-ups find
// it anew on every call (nothing is cached), so after sign-out or a cleared
// store they give null until the next sign-in. A refused or incomplete
// sign-in leaves no User behind and hands none to the caller.
//
// Every screen makes its own service; only the drive object is shared by the
// whole process, from connect to the end of a successful disconnect.

#include "services/network/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class DriveFileSystem;
class User;
class VLAPILoginProvider;
class VLAuthManager;
class VLPersistenceController;

class VLUserService : public QObject {
    Q_OBJECT
public:
    using ErrorCompletion = std::function<void(const std::optional<Error>&)>;
    using UserCompletion = std::function<void(User*, const std::optional<Error>&)>;
    // The user (null on failure), the error, and whether the portal asks for
    // a 2-step code.
    using LoginCompletion = std::function<void(User*, const std::optional<Error>&, bool needsCode2FA)>;

    explicit VLUserService(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLUserService() override;

    static User* currentlyLoggedInUserWithPersistenceController(const VLPersistenceController* controller);
    User* currentlyLoggedInUser() const;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    VLAPILoginProvider* apiLoginProvider() const { return apiLoginProvider_.get(); }
    VLAuthManager& authManager() const { return *authManager_; }
    // Whether the last sign-in was to be remembered for launch at login and
    // the keyring refused to store it.
    bool signInNotRemembered() const { return signInNotRemembered_; }

    // None when the firm sub-domain exists; always completes on a later turn
    // of the event loop.
    void checkFirmName(const QString& firm, ErrorCompletion completion);

    // A non-empty token signs in with the token (the password is not sent);
    // else a non-empty password signs in with e-mail, password and the
    // 2-step code when one is given; with neither, completes at once with
    // "Invalid credentials!". The firm is the HTTP client's firm name, set by
    // the caller beforehand. The session duration is not sent.
    void loginWithUsername(const QString& username, const QString& password, const QString& authToken,
                           const QString& code2FA, qint64 sessionDuration, LoginCompletion completion);

    // Downloads the signed-in user's actor and firm at the same time and
    // links them to the user; completes with the user and the error of the
    // request that failed (the later one when both did).
    void downloadUserDepsWithCompletion(UserCompletion completion);

    // Refreshes the signed-in user's firm (its balance).
    void updateFirmBalanceWithCompletion(ErrorCompletion completion);

    // Ends the session on the portal (an expired one counts as ended),
    // clears the store and forgets the launch-at-login token, whatever the
    // portal said.
    void logoutWithCompletion(ErrorCompletion completion);

    // The network drive.
    bool isVelloraDriveConnected() const;
    // Whether the drive is connected, mounting or waiting to mount, and no
    // disconnect has asked it to go: the drive a session that ends now takes
    // with it, and that a sign-in has no need to offer.
    bool isVelloraDriveConnectedOrConnecting() const;
    // Makes the mount point (mode 0700) when it is missing; a failure to make
    // it is the connect's error. While the drive before is still going (a
    // disconnect not yet answered), the connect waits for it (at most the
    // wait limit, then it fails saying what it waited for) and then mounts;
    // it is refused (-7000) while a drive is connected or mounting.
    // The token, firm and actor are taken when it is asked.
    void connectVelloraDriveWithAuthToken(const QString& authToken, ErrorCompletion completion);
    // `intentioned`: the user switched the drive off, so the next automatic
    // sign-in must not connect it. The completion runs on the GUI thread.
    // Asked while the drive mounts, it waits for the mount's answer and then
    // unmounts it: the connect then ends with isCancelledConnect's error,
    // whatever the mount's own outcome. A connect waiting to mount ends the
    // same way. Requests made while one runs share its outcome.
    static void disconnectVelloraDriveIntentioned(bool intentioned, ErrorCompletion completion);
    // Whether a connect ended because a disconnect overtook it: nothing for
    // the user to be told.
    static bool isCancelledConnect(const Error& error);

    static DriveFileSystem* velloraFileSystem();
    // Puts the drive in the slot (none: empties it); the drive before is
    // destroyed on a later turn. A disconnect still waiting for it hears
    // success on a later turn (the drive is no longer the session's), and a
    // connect waiting to mount then starts. Every completion handed to the
    // slot is called once, whatever ends it.
    static void setVelloraFileSystem(std::shared_ptr<DriveFileSystem> drive);
    // Lets the drive go without its teardown, which would wait for files
    // still open on a lazily detached mount: only when the process ends next,
    // or after the mount was detached lazily. Waiting requests hear as with
    // setVelloraFileSystem().
    static void abandonVelloraFileSystem();

    // How long a connect waits for the drive of an ended session to go
    // before it fails saying so (30 s unless set: tests).
    static void setDriveWaitLimit(std::chrono::milliseconds limit);

    // ~/Vellora unless set (tests).
    static QUrl velloraDriveMountPoint();
    static void setVelloraDriveMountPoint(const QString& path);
    // Whether the folder is a mount point (listed in /proc/self/mountinfo).
    static bool isMountPoint(const QString& path);
    // The mount points listed in the text of a mountinfo file, unescaped.
    static QStringList mountPointsIn(const QByteArray& mountinfo);
    // Shows the mounted drive in the file manager; tests replace it.
    static void setVolumeOpener(std::function<void(const QUrl&)> opener);

private:
    void finishLogin(User* user, const std::optional<Error>& error, bool needsCode2FA,
                     const LoginCompletion& completion);
    void loginWithToken(const QString& username, const QString& authToken, LoginCompletion completion);
    void loginWithPassword(const QString& username, const QString& password, const QString& code2FA,
                           qint64 sessionDuration, LoginCompletion completion);
    // Deletes the user unless it has both actor and firm; the user when it
    // stays, else null with the error (or the invalid-answer error).
    User* keepCompleteUser(User* user, std::optional<Error>& error);
    void deleteUser(User* user);

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPILoginProvider> apiLoginProvider_;
    std::unique_ptr<VLAuthManager> authManager_;
    bool signInNotRemembered_ = false;
};

}  // namespace vellora
