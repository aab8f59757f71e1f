#include "services/session/VLUserService.h"

#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPILoginProvider.h"
#include "services/records/Actor.h"
#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/session/DriveFileSystem.h"
#include "services/session/OpenFilesOnDrive.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLCredentials.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include "foundation/FuseError.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace vellora {
namespace {

using managedobject::vl_findOrCreateInContext;
using managedobject::vl_firstFromContext;

// The portal's text for an account that must send its 2-step code, with the
// code in brackets as the error model composes it.
const QString kNeedsCode2FAText = QStringLiteral("Please, provide 2FA code[0].");

Error accessDeniedError() {
    return error::vl_errorWithDomain(
        VLNetworkErrorDomain(),
        QStringLiteral("Access Denied. Your user permissions don't allow you to access the application"));
}

Error invalidServerResponseError() {
    // The answer itself stays out of the text: it holds the session token.
    return error::vl_errorWithDomain(VLParsingErrorDomain(), QString::fromLatin1(VLInvalidServerResponseMessage));
}

// Makes the mount point when it is missing: a private folder (0700), as the
// drive mounts only on an existing one. A folder already there is left as it
// is; anything else there is for the drive to refuse.
std::optional<Error> makeMountPoint(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) return std::nullopt;
    const int problem = errno;
    return Error(QStringLiteral("NSPOSIXErrorDomain"), problem,
                 {{QString::fromLatin1(NSLocalizedDescriptionKey),
                   QStringLiteral("The mount point %1 could not be created: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(problem)))}});
}

bool isClientActor(const QString& actorType) {
    return actorType.toLower() == QStringLiteral("client");
}

QString firmName() {
    return VLAPIClient::firmName().value_or(QString());
}

// Runs `work` on a later turn of the event loop, unless `owner` is gone by
// then.
template <typename F>
void later(QObject* owner, F&& work) {
    QMetaObject::invokeMethod(owner, std::forward<F>(work), Qt::QueuedConnection);
}

// One disconnect request: whether the user switched the drive off, and who
// hears the outcome.
struct DisconnectRequest {
    bool intentioned = false;
    VLUserService::ErrorCompletion completion;
};
using DisconnectRequests = std::vector<DisconnectRequest>;

// A connect, with what it mounts as: taken when it is asked, since the
// session (and the client's firm) may be gone by the time it starts.
struct ConnectRequest {
    QString authToken;
    QString firm;
    std::optional<fuse::SessionActor> actor;
    VLUserService::ErrorCompletion completion;
};

// The process-wide drive: at most one, from connect to the end of a
// successful disconnect.
// - `mounting`: from the mount call to its answer. A drive whose mount runs
//   is never replaced, nor asked to unmount (it would refuse: it is not
//   mounted yet).
// - `leaving`: the disconnect requests, from the first one to the drive's
//   answer; they all hear that one outcome. Asked while the drive mounts,
//   the unmount starts when the mount answers, so that a drive whose session
//   ended never stays, whichever of the two comes first.
// - `next`: a connect asked while the drive was leaving (the same user
//   signing in again at once): it starts once the drive is gone, as the
//   mount point is free only then.
struct DriveSlot {
    std::shared_ptr<DriveFileSystem> drive;
    bool mounting = false;
    // The completion of the connect whose mount runs, called once: by the
    // mount's answer, or, when the drive leaves the slot first, as a
    // cancelled connect.
    std::shared_ptr<VLUserService::ErrorCompletion> connecting;
    std::shared_ptr<DisconnectRequests> leaving;
    std::optional<ConnectRequest> next;
    // Tells the waits for the drive before apart (see waitLimit()).
    quint64 nextSerial = 0;
};

// How long a connect waits for the drive before it to go.
std::chrono::milliseconds& waitLimit() {
    static std::chrono::milliseconds limit{30000};
    return limit;
}

DriveSlot& driveSlot() {
    static DriveSlot slot;
    return slot;
}

QString& mountPointOverride() {
    static QString path;
    return path;
}

std::function<void(const QUrl&)>& volumeOpener() {
    static std::function<void(const QUrl&)> opener;
    return opener;
}

// Drops a drive on a later turn, never inside one of its own completions.
void releaseLater(std::shared_ptr<DriveFileSystem> drive) {
    if (!drive) return;
    QObject* app = QCoreApplication::instance();
    if (!app) return;  // no event loop: keep it for the life of the process
    auto* holder = new std::shared_ptr<DriveFileSystem>(std::move(drive));
    QMetaObject::invokeMethod(
        app, [holder] { delete holder; }, Qt::QueuedConnection);
}

Error fuseError(fuse::FuseError code) {
    return DriveFileSystem::errorFrom(fuse::foundationError(code));
}

Error cancelledConnectError() {
    return Error(
        QString::fromLatin1(NSURLErrorDomain), URLErrorCancelled,
        {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("Connecting Vellora Drive was cancelled")}});
}

Error lastDriveStillGoingError() {
    return error::vl_errorWithDomain(
        VLNetworkErrorDomain(),
        QStringLiteral("Vellora Drive could not be connected: the drive of the last session is still unmounting. "
                       "Try again in a moment."));
}

Error refusedConnectError() {
    return error::vl_errorWithDomain(VLNetworkErrorDomain(),
                                     QStringLiteral("Failed to connect Vellora Drive (%1)").arg(-7000));
}

// Unmounts whatever is mounted at the path with fusermount3; completes on
// the GUI thread.
void systemUnmount(const QString& path, std::function<void(const std::optional<Error>&)> completion) {
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, completion](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        process->deleteLater();
        completion(fuseError(fuse::FuseError::osxFuseNotAvailable));
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, completion](int exitCode, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::NormalExit && exitCode == 0) return completion(std::nullopt);
            const QByteArray why = process->readAllStandardError();
            completion(
                fuseError(why.contains("busy") ? fuse::FuseError::unmountFailed : fuse::FuseError::changeStateFailed));
        });
    process->start(QStringLiteral("fusermount3"), {QStringLiteral("-u"), path});
}

void startConnect(ConnectRequest request);

// Runs `work` on a later turn of the event loop; at once without one.
void onLaterTurn(std::function<void()> work) {
    QObject* app = QCoreApplication::instance();
    if (!app) return work();
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The disconnect under way when its drive leaves the slot by another road
// (replaced, or let go without its teardown): the drive is no longer the
// session's, which is what each request asked, so each hears success now
// (and a connect whose mount ran hears that it was cancelled),
// on a later turn, never inside the call that let the drive go. The
// drive's own answer, should it still come, finds the list empty. A
// connect that waited for that drive starts then (or is refused as any
// connect would be): it hears once either way.
void answerDisconnectOfDriveLetGo(std::shared_ptr<DisconnectRequests> requests,
                                  std::shared_ptr<VLUserService::ErrorCompletion> connecting) {
    VLUserService::ErrorCompletion cancelled = connecting ? std::exchange(*connecting, nullptr) : nullptr;
    auto answered = std::make_shared<DisconnectRequests>();
    if (requests) answered->swap(*requests);
    if (answered->empty() && !cancelled) return;
    const bool intentioned = std::any_of(answered->begin(), answered->end(),
                                         [](const DisconnectRequest& request) { return request.intentioned; });
    if (intentioned) VLAuthManager().onDiskConnectionChangedTo(false);
    onLaterTurn([answered, cancelled] {
        if (cancelled) cancelled(cancelledConnectError());
        for (const DisconnectRequest& request : *answered) {
            if (request.completion) request.completion(std::nullopt);
        }
        DriveSlot& slot = driveSlot();
        if (slot.next && !slot.leaving) {
            ConnectRequest next = std::move(*slot.next);
            slot.next.reset();
            startConnect(std::move(next));
        }
    });
}

}  // namespace

VLUserService::VLUserService(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      apiLoginProvider_(std::make_unique<VLAPILoginProvider>(std::make_unique<VLAPIClient>())),
      authManager_(std::make_unique<VLAuthManager>()) {}

VLUserService::~VLUserService() = default;

User* VLUserService::currentlyLoggedInUserWithPersistenceController(const VLPersistenceController* controller) {
    if (!controller) return nullptr;
    return vl_firstFromContext<User>(controller->managedObjectContext());
}

User* VLUserService::currentlyLoggedInUser() const {
    return currentlyLoggedInUserWithPersistenceController(persistenceController_.data());
}

void VLUserService::checkFirmName(const QString& firm, ErrorCompletion completion) {
    apiLoginProvider_->checkFirmName(firm, [this, completion](const QJsonValue& body, const std::optional<Error>& e) {
        std::optional<Error> result = e;
        if (!result) {
            // An answer without a list, an empty list or no answer at all:
            // no such firm.
            const QJsonValue list = json::vl_responseObjectForKey(body, QStringLiteral("subdomains"));
            if (!list.isArray() || list.toArray().isEmpty())
                result = error::vl_errorWithDomain(VLNetworkErrorDomain(), QStringLiteral("Invalid firm domain"));
        }
        later(this, [completion, result] {
            if (completion) completion(result);
        });
    });
}

void VLUserService::loginWithUsername(const QString& username, const QString& password, const QString& authToken,
                                      const QString& code2FA, qint64 sessionDuration, LoginCompletion completion) {
    if (!authToken.isEmpty()) return loginWithToken(username, authToken, std::move(completion));
    if (!password.isEmpty())
        return loginWithPassword(username, password, code2FA, sessionDuration, std::move(completion));
    finishLogin(nullptr, error::vl_errorWithDomain(VLAppErrorDomain(), QStringLiteral("Invalid credentials!")), false,
                completion);
}

void VLUserService::finishLogin(User* user, const std::optional<Error>& error, bool needsCode2FA,
                                const LoginCompletion& completion) {
    // Credentials only for a sign-in that succeeded: a refused one must
    // neither switch launch at login on nor leave a token behind.
    std::optional<VLCredentials> credentials;
    if (user && !error) credentials = VLCredentials::initWithFirm(firmName(), user->username(), user->authToken());
    signInNotRemembered_ = !authManager_->onLogin(credentials);
    if (completion) completion(user, error, needsCode2FA);
}

void VLUserService::deleteUser(User* user) {
    if (!user) return;
    if (auto* context = user->managedObjectContext()) context->deleteObject(user);
}

User* VLUserService::keepCompleteUser(User* user, std::optional<Error>& error) {
    if (user && user->firm() && user->actor()) return user;
    deleteUser(user);
    if (!error) error = invalidServerResponseError();
    return nullptr;
}

void VLUserService::loginWithToken(const QString& username, const QString& authToken, LoginCompletion completion) {
    auto* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    User* user = vl_findOrCreateInContext<User>(context, {});
    if (!user) {
        return later(this, [this, completion] {
            finishLogin(nullptr,
                        error::vl_errorWithDomain(VLPersistenceErrorDomain(), QStringLiteral("No data storage")), false,
                        completion);
        });
    }
    user->setFirmName(firmName());
    user->setUsername(username);
    // From here on the HTTP client sends this token.
    VLAPIClient::sessionTokenStartsAgain(authToken);
    user->setAuthToken(authToken);

    downloadUserDepsWithCompletion([this, completion](User* downloaded, const std::optional<Error>& downloadError) {
        std::optional<Error> error = downloadError;
        User* kept = keepCompleteUser(downloaded, error);
        if (kept) {
            kept->setId_(kept->actor()->id_());
            kept->setActorType(kept->actor()->actorType());
            if (isClientActor(kept->actorType())) {
                deleteUser(kept);
                return later(this,
                             [this, completion] { finishLogin(nullptr, accessDeniedError(), false, completion); });
            }
        }
        finishLogin(kept, error, false, completion);
    });
}

void VLUserService::loginWithPassword(const QString& username, const QString& password, const QString& code2FA,
                                      qint64 sessionDuration, LoginCompletion completion) {
    const std::optional<QString> code = code2FA.isEmpty() ? std::nullopt : std::optional<QString>(code2FA);
    apiLoginProvider_->loginWithUserName(
        username, password, code, sessionDuration,
        [this, username, completion](const QJsonValue& body, const std::optional<Error>& requestError) {
            std::optional<Error> error = requestError;
            User* user = nullptr;
            if (!error) {
                auto* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
                user = vl_findOrCreateInContext<User>(context, {});
                if (user) {
                    user->setFirmName(firmName());
                    user->setUsername(username);
                    user->vl_updateFromServerResponse(body);
                    if (isClientActor(user->actorType())) {
                        deleteUser(user);
                        return later(
                            this, [this, completion] { finishLogin(nullptr, accessDeniedError(), false, completion); });
                    }
                    if (user->id_() && !user->authToken().isEmpty()) {
                        // The portal may hand back a token it refused before.
                        VLAPIClient::sessionTokenStartsAgain(user->authToken());
                        return downloadUserDepsWithCompletion(
                            [this, completion](User* downloaded, const std::optional<Error>& downloadError) {
                                std::optional<Error> e = downloadError;
                                User* kept = keepCompleteUser(downloaded, e);
                                finishLogin(kept, e, false, completion);
                            });
                    }
                    deleteUser(user);
                    user = nullptr;
                }
                // A success without a usable answer (no user id, no token,
                // no body at all) is no sign-in.
                error = invalidServerResponseError();
            }
            const bool needsCode2FA = error && error->localizedDescription().contains(kNeedsCode2FAText);
            later(this,
                  [this, completion, error, needsCode2FA] { finishLogin(nullptr, error, needsCode2FA, completion); });
        });
}

void VLUserService::downloadUserDepsWithCompletion(UserCompletion completion) {
    // Both requests run at once and share one error slot; the later answer
    // completes.
    struct Join {
        int pending = 2;
        std::optional<Error> error;
    };
    auto join = std::make_shared<Join>();
    auto leave = [this, join, completion] {
        if (--join->pending > 0) return;
        if (completion) completion(currentlyLoggedInUser(), join->error);
    };

    // Each answer fills the user's one record of its kind and links it to
    // the user when it is complete, else the record goes.
    auto attach = [this, join, leave](auto* kind, const QJsonValue& body, const std::optional<Error>& error,
                                      auto isComplete, auto link) {
        using Record = std::remove_pointer_t<decltype(kind)>;
        if (error) join->error = error;
        User* user = currentlyLoggedInUser();
        if (!error && user) {
            if (auto* record = vl_findOrCreateInContext<Record>(user->managedObjectContext(), {})) {
                record->vl_updateFromServerResponse(body);
                if (isComplete(*record)) {
                    record->setUser(user);
                    link(*user, record);
                } else {
                    user->managedObjectContext()->deleteObject(record);
                }
            }
        }
        leave();
    };

    apiLoginProvider_->currentActorWithCompletion([attach](const QJsonValue& body, const std::optional<Error>& error) {
        attach(
            static_cast<Actor*>(nullptr), body, error, [](const Actor& actor) { return actor.id_().has_value(); },
            [](User& user, Actor* actor) { user.setActor(actor); });
    });
    apiLoginProvider_->firmWithCompletion([attach](const QJsonValue& body, const std::optional<Error>& error) {
        // The firm has no portal id here: its owner tells a real one.
        attach(
            static_cast<Firm*>(nullptr), body, error, [](const Firm& firm) { return firm.ownerId().has_value(); },
            [](User& user, Firm* firm) { user.setFirm(firm); });
    });
}

void VLUserService::updateFirmBalanceWithCompletion(ErrorCompletion completion) {
    apiLoginProvider_->firmWithCompletion(
        [this, completion](const QJsonValue& body, const std::optional<Error>& error) {
            if (!error) {
                User* user = currentlyLoggedInUser();
                if (user && user->firm()) user->firm()->vl_updateFromServerResponse(body);
            }
            if (completion) completion(error);
        });
}

void VLUserService::logoutWithCompletion(ErrorCompletion completion) {
    apiLoginProvider_->logoutWithCompletion([this, completion](const std::optional<Error>& serverError) {
        auto finish = [this, completion, serverError](const std::optional<Error>& storeError) {
            authManager_->onLogout();
            const std::optional<Error> result = serverError ? serverError : storeError;
            later(this, [completion, result] {
                if (completion) completion(result);
            });
        };
        if (!persistenceController_) return finish(std::nullopt);
        persistenceController_->clearCoreDataWithCallback(
            [finish](VLPersistenceController*, const std::optional<Error>& storeError) { finish(storeError); });
    });
}

// ---- The network drive ----

DriveFileSystem* VLUserService::velloraFileSystem() {
    return driveSlot().drive.get();
}

void VLUserService::setVelloraFileSystem(std::shared_ptr<DriveFileSystem> drive) {
    DriveSlot& slot = driveSlot();
    releaseLater(std::move(slot.drive));
    slot.drive = std::move(drive);
    slot.mounting = false;
    answerDisconnectOfDriveLetGo(std::exchange(slot.leaving, nullptr), std::exchange(slot.connecting, nullptr));
}

void VLUserService::abandonVelloraFileSystem() {
    DriveSlot& slot = driveSlot();
    if (slot.drive) new std::shared_ptr<DriveFileSystem>(std::move(slot.drive));  // never freed, on purpose
    slot.drive = nullptr;
    slot.mounting = false;
    answerDisconnectOfDriveLetGo(std::exchange(slot.leaving, nullptr), std::exchange(slot.connecting, nullptr));
}

QUrl VLUserService::velloraDriveMountPoint() {
    const QString path =
        mountPointOverride().isEmpty() ? QDir::homePath() + QStringLiteral("/Vellora") : mountPointOverride();
    return QUrl::fromLocalFile(path);
}

void VLUserService::setDriveWaitLimit(std::chrono::milliseconds limit) {
    waitLimit() = limit;
}

void VLUserService::setVelloraDriveMountPoint(const QString& path) {
    mountPointOverride() = path;
}

void VLUserService::setVolumeOpener(std::function<void(const QUrl&)> opener) {
    volumeOpener() = std::move(opener);
}

QStringList VLUserService::mountPointsIn(const QByteArray& mountinfo) {
    QStringList points;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // id parent major:minor root mount-point options ...
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        const QByteArray& point = fields[4];
        // Blanks, tabs, newlines and backslashes come as \ooo.
        QByteArray unescaped;
        for (qsizetype i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                bool ok = false;
                const int value = point.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    unescaped += char(value);
                    i += 3;
                    continue;
                }
            }
            unescaped += point[i];
        }
        points.append(QString::fromUtf8(unescaped));
    }
    return points;
}

bool VLUserService::isMountPoint(const QString& path) {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString& point : mountPointsIn(file.readAll())) {
        if (QDir::cleanPath(point) == wanted) return true;
    }
    return false;
}

namespace {

// Whether the slot's drive is mounted, or, with none, anything is mounted at
// the mount point (ours from an earlier run too).
bool driveConnected() {
    if (const auto& drive = driveSlot().drive) return drive->mounted();
    return VLUserService::isMountPoint(VLUserService::velloraDriveMountPoint().toLocalFile());
}

// Answers every request of a disconnect with the drive's outcome; on
// success the drive leaves the slot. Then a connect that waited for it
// starts (or, when the drive stayed, is refused as any connect would be).
void finishDisconnect(std::shared_ptr<DisconnectRequests> requests, const std::weak_ptr<DriveFileSystem>& weakDrive,
                      const std::optional<Error>& error) {
    DriveSlot& slot = driveSlot();
    DisconnectRequests answered;
    answered.swap(*requests);
    if (slot.leaving == requests) slot.leaving = nullptr;
    if (!error) {
        const bool intentioned = std::any_of(answered.begin(), answered.end(),
                                             [](const DisconnectRequest& request) { return request.intentioned; });
        if (intentioned) VLAuthManager().onDiskConnectionChangedTo(false);
        if (slot.drive && slot.drive == weakDrive.lock()) VLUserService::setVelloraFileSystem(nullptr);
    }
    for (const DisconnectRequest& request : answered) {
        if (request.completion) request.completion(error);
    }
    if (slot.next && !slot.leaving) {
        ConnectRequest next = std::move(*slot.next);
        slot.next.reset();
        startConnect(std::move(next));
    }
}

// Asks the slot's drive to unmount for the disconnect under way.
void unmountLeavingDrive() {
    DriveSlot& slot = driveSlot();
    const std::shared_ptr<DriveFileSystem> drive = slot.drive;
    const std::shared_ptr<DisconnectRequests> requests = slot.leaving;
    const std::weak_ptr<DriveFileSystem> weakDrive = drive;
    drive->unmountWithCompletion(
        [weakDrive, requests](const std::optional<Error>& error) { finishDisconnect(requests, weakDrive, error); });
}

// The mount's answer. A drive let go meanwhile, or one a disconnect asked
// to go while it mounted, is no longer the connect's: the connect ends
// cancelled, and a drive that did mount is unmounted at once.
void mountDidEnd(const std::weak_ptr<DriveFileSystem>& weakDrive, const QUrl& mountPoint,
                 const std::optional<Error>& error, const VLUserService::ErrorCompletion& completion) {
    DriveSlot& slot = driveSlot();
    const std::shared_ptr<DriveFileSystem> drive = weakDrive.lock();
    if (!drive || slot.drive != drive) {
        if (completion) completion(cancelledConnectError());
        return;
    }
    slot.mounting = false;
    slot.connecting = nullptr;
    if (slot.leaving) {
        if (completion) completion(cancelledConnectError());
        if (error) {
            // Nothing was mounted: the disconnect is done.
            finishDisconnect(slot.leaving, weakDrive, std::nullopt);
        } else {
            unmountLeavingDrive();
        }
        return;
    }
    if (!error) {
        // The remembered login reconnects the drive after the next
        // automatic sign-in.
        VLAuthManager().onDiskConnectionChangedTo(true);
        if (volumeOpener())
            volumeOpener()(mountPoint);
        else
            QDesktopServices::openUrl(mountPoint);
    }
    if (completion) completion(error);
}

void startConnect(ConnectRequest request) {
    DriveSlot& slot = driveSlot();
    const VLUserService::ErrorCompletion completion = std::move(request.completion);
    // A drive whose mount still runs, or that is still going, is never
    // replaced: its file system thread would be torn down under it.
    if (slot.mounting || slot.leaving || driveConnected()) {
        if (completion) completion(refusedConnectError());
        return;
    }

    const QUrl mountPoint = VLUserService::velloraDriveMountPoint();
    if (auto error = makeMountPoint(mountPoint.toLocalFile())) {
        if (completion) completion(error);
        return;
    }

    VLUserService::setVelloraFileSystem(nullptr);
    std::shared_ptr<DriveFileSystem> drive = DriveFileSystem::make();
    slot.drive = drive;
    slot.mounting = true;
    auto once = std::make_shared<VLUserService::ErrorCompletion>(completion);
    slot.connecting = once;

    const std::weak_ptr<DriveFileSystem> weakDrive = drive;
    drive->mount(mountPoint.toLocalFile(), request.authToken, request.firm, request.actor,
                 [weakDrive, mountPoint, once](const std::optional<Error>& error) {
                     mountDidEnd(weakDrive, mountPoint, error, std::exchange(*once, nullptr));
                 });
}

}  // namespace

bool VLUserService::isVelloraDriveConnected() const {
    return driveConnected();
}

bool VLUserService::isVelloraDriveConnectedOrConnecting() const {
    const DriveSlot& slot = driveSlot();
    if (slot.next) return true;
    if (slot.leaving) return false;
    return slot.mounting || driveConnected();
}

bool VLUserService::isCancelledConnect(const Error& error) {
    return error.domain() == QString::fromLatin1(NSURLErrorDomain) && error.code() == URLErrorCancelled;
}

void VLUserService::connectVelloraDriveWithAuthToken(const QString& authToken, ErrorCompletion completion) {
    // The actor read at this sign-in goes with the token, so the drive does
    // not ask the portal who it is a second time.
    std::optional<fuse::SessionActor> actor;
    if (const User* user = currentlyLoggedInUser(); user && user->authToken() == authToken && user->actor()) {
        const Actor& known = *user->actor();
        if (known.id_())
            actor = fuse::SessionActor{*known.id_(), known.actorType().toStdString(), known.fullName().toStdString(),
                                       known.policyCanCreateDocument().value_or(false),
                                       known.policyCanCreateDirectory().value_or(false)};
    }
    ConnectRequest request{authToken, firmName(), std::move(actor), std::move(completion)};

    DriveSlot& slot = driveSlot();
    if (slot.leaving && !slot.next) {
        // The drive of a session that just ended is still going: this one
        // mounts at the same place once it is gone, or, when that drive
        // does not go within the limit, fails saying so.
        qInfo("vellora: the drive mounts once the drive of the last session has unmounted");
        slot.next = std::move(request);
        const quint64 serial = ++slot.nextSerial;
        if (QObject* app = QCoreApplication::instance()) {
            QTimer::singleShot(waitLimit(), app, [serial] {
                DriveSlot& slot = driveSlot();
                if (!slot.next || slot.nextSerial != serial) return;
                ConnectRequest late = std::move(*slot.next);
                slot.next.reset();
                qWarning("vellora: the drive of the last session has not unmounted; the new drive is not mounted");
                if (late.completion) late.completion(lastDriveStillGoingError());
            });
        }
        return;
    }
    startConnect(std::move(request));
}

void VLUserService::disconnectVelloraDriveIntentioned(bool intentioned, ErrorCompletion completion) {
    // A volume busy with open files is refused as such; say which files
    // keep it, and what to do.
    const QString mountPath = velloraDriveMountPoint().toLocalFile();
    completion = [completion, mountPath](const std::optional<Error>& error) {
        if (!completion) return;
        if (error && error->code() == qint64(fuse::FuseError::unmountFailed))
            return completion(OpenFilesOnDrive::busyError(*error, mountPath));
        completion(error);
    };
    DriveSlot& slot = driveSlot();
    // A connect still waiting for the drive before it is no longer wanted.
    std::optional<ConnectRequest> dropped = std::exchange(slot.next, std::nullopt);
    auto answerDropped = [&dropped] {
        if (dropped && dropped->completion) dropped->completion(cancelledConnectError());
    };

    if (!slot.drive) {
        answerDropped();
        // No drive of ours: unmount whatever sits at the mount point.
        systemUnmount(velloraDriveMountPoint().toLocalFile(), [intentioned, completion](const std::optional<Error>& e) {
            if (intentioned) VLAuthManager().onDiskConnectionChangedTo(false);
            if (completion) completion(e);
        });
        return;
    }
    const bool underWay = slot.leaving != nullptr;
    if (!underWay) slot.leaving = std::make_shared<DisconnectRequests>();
    slot.leaving->push_back({intentioned, std::move(completion)});
    answerDropped();
    // One unmount answers every request; while the mount runs, its answer
    // starts the unmount.
    if (underWay || slot.mounting) return;
    unmountLeavingDrive();
}

}  // namespace vellora
