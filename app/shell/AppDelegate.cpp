#include "shell/AppDelegate.h"

#include "bulk/BulkUploadTree.h"

#include "shell/DesktopBus.h"
#include "shell/DesktopNotifications.h"
#include "shell/ReleaseNotes.h"
#include "shell/Updater.h"
#include "shell/VLMainWindowController.h"
#include "shell/VLModalWindowController.h"
#include "shell/VLStatusBarItem.h"

#include "kit/DisplayName.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/records/FileUpload.h"
#include "services/session/DriveFileSystem.h"
#include "services/session/VLUserService.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/UploadsGoing.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/FilesListArchives.h"

#include "SharedDefaults.h"
#include "foundation/Constants.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

#include <utility>

namespace vellora {
namespace {

AppDelegate* sharedDelegate = nullptr;

const char kFinderSyncExtensionEnabledOnce[] = "finderSyncExtensionEnabledOnce";
// The name a print gets when it brings none that can be a file name.
const char kDefaultPrintName[] = "Printed Document.pdf";

// Makes the folder and its missing parents private to the user.
bool makePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString printFileName(const QString& name) {
    // Only the last part of the name, never a path.
    QString last = name.section(QLatin1Char('/'), -1).trimmed();
    last.remove(QChar(0));
    if (last.isEmpty() || last == QStringLiteral(".") || last == QStringLiteral("..")) {
        return QString::fromLatin1(kDefaultPrintName);
    }
    return last;
}

}  // namespace

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options) : options_(std::move(options)) {
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!options_.lazyUnmount) {
        options_.lazyUnmount = [](const QString& mountPoint) {
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint});
        };
    }
    if (!options_.exit) options_.exit = [](int status) { QCoreApplication::exit(status); };
    if (!options_.notifications) options_.notifications = DesktopNotifications::makeFreedesktop();
    if (options_.printerTempDir.isEmpty()) {
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty()) runtime = QDir::tempPath();
        options_.printerTempDir = runtime + QStringLiteral("/Vellora/") + QString::fromLatin1(VLPrinterTempDir);
    }

    autoLogoutTimer_ = new QTimer(this);
    autoLogoutTimer_->setSingleShot(true);
    connect(autoLogoutTimer_, &QTimer::timeout, this, [this] { autoLogoutTimerFired(); });
    rearmTimer_ = new QTimer(this);
    rearmTimer_->setSingleShot(true);
    connect(rearmTimer_, &QTimer::timeout, this, [this] { rescheduleAutologoutTimerIfNeeded(); });

    sharedDelegate = this;
    ApplicationServices::setShared(this);
}

AppDelegate::~AppDelegate() {
    // Screens go before the store they read.
    mainWindowController_.reset();
    statusBarItem_.reset();
    bus_.reset();
    ApplicationServices::setShared(nullptr);
    if (sharedDelegate == this) sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate;
}

std::unique_ptr<QSettings> AppDelegate::defaults() {
    return platform::appDefaults();
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. The drive library's start-up hook.
    fuse::Constants::setupComputableConstants();

    // Client documents unpacked by a run of the app that ended without
    // removing them (a crash, a kill) go, on a worker since they may hold
    // many files; a live process's stay.
    UnpackFolderRemover::removeUnpackFoldersOfEndedProcesses();
    // This run's go when its event loop ends, however it is asked to quit.
    UnpackedArchiveFolders::shared();

    // The helper's mark is read (and removed) before the window could show:
    // a start at login stays in the background.
    {
        auto shared = platform::sharedGroupDefaults();
        const QString key = QString::fromLatin1(VLLaunchedFromHelperSharedDefaultsKey);
        if (shared->contains(key)) isLaunchedFromHelper_ = true;
        shared->remove(key);
        shared->sync();
    }

    // 2. The main window, still empty.
    mainWindowController_ = std::make_unique<VLMainWindowController>(this);
    if (!isLaunchedFromHelper_) mainWindowController_->showWindow();

    // 3. The record store; its answer, on a later turn, sets the window up
    // and shows the sign-in screen.
    QPointer<AppDelegate> self(this);
    persistenceController_ = std::make_unique<VLPersistenceController>([self](VLPersistenceController*,
                                                                              const std::optional<Error>& error) {
        QTimer::singleShot(0, self, [self, error] {
            if (!self || !self->mainWindowController_) return;
            self->mainWindowController_->setup();
            self->mainWindowController_->presentLoginViewController();
            if (error) {
                self->mainWindowController_->presentModalErrorMessage(QStringLiteral("Cann't initialize data storage"));
            }
        });
    });

    // 6. To the front, unless the helper started us.
    if (!isLaunchedFromHelper_) activateApplication();

    // 7. The tray item, where the desktop has a tray.
    if (options_.useStatusBarItem) {
        statusBarItem_ = std::make_unique<VLStatusBarItem>(this);
        statusBarItem_->setup();
    }

    // 8. The file manager's share folder starts empty.
    clearSharedDirs();

    // 9. The roads from outside.
    if (options_.useSessionBus) bus_ = std::make_unique<DesktopBus>(this);

    // 10. A click on one of our notifications.
    options_.notifications->setActivatedHandler([self] {
        if (!self) return;
        self->activateApplication();
        if (!VLUserService::currentlyLoggedInUserWithPersistenceController(self->persistenceController())) return;
        // The bulk screen shows the run the notification spoke of; with no
        // run left to show it would ask for a new folder, so the files list
        // comes instead.
        if (VLBulkUploadState::bulkDirectoryRoot())
            self->mainWindowController_->presentBulkUploadViewController();
        else
            self->mainWindowController_->presentFilesListViewController();
    });

    // 12. The release notes of this version, when they are not stored yet.
    updater_ = std::make_unique<Updater>(options_.updateFeedUrl.isEmpty() ? Updater::feedUrlFromSettings()
                                                                          : options_.updateFeedUrl);
    connect(updater_.get(), &Updater::didFinishLoadingAppcast, this,
            [this](const QList<AppcastItem>& items) { updater_->captureReleaseNotes(items, shortVersion()); });
    {
        auto settings = defaults();
        const QString stored = settings->value(QString::fromLatin1(VLUpdateNotesVersion)).toString();
        if (stored != shortVersion()) updater_->checkForUpdatesInBackground();
    }

    // 13. Enabling the file manager extension has no counterpart here; the
    // once-flag is kept so the bookkeeping matches.
    {
        auto settings = defaults();
        if (!settings->value(QString::fromLatin1(kFinderSyncExtensionEnabledOnce)).toBool()) {
            settings->setValue(QString::fromLatin1(kFinderSyncExtensionEnabledOnce), true);
        }
    }
}

QString AppDelegate::applicationDisplayName() const {
    return QStringLiteral("Vellora");
}

QString AppDelegate::applicationVersionString() const {
    return QStringLiteral("v.") + shortVersion();
}

// ---- Inactivity sign-out ----

void AppDelegate::setAutologoutInterval(double seconds) {
    autologoutInterval_ = seconds;
    rescheduleAutologoutTimerIfNeeded();
}

void AppDelegate::rescheduleAutologoutTimerIfNeeded() {
    lastAutologoutScheduleTime_ = QDateTime::currentDateTimeUtc();
    autoLogoutTimer_->stop();
    if (autologoutInterval_ == 0) return;
    autoLogoutTimer_->start(std::chrono::milliseconds(qint64(autologoutInterval_ * 1000.0)));
}

void AppDelegate::updateAutologoutTimer() {
    rearmTimer_->stop();
    const qint64 age =
        lastAutologoutScheduleTime_ ? lastAutologoutScheduleTime_->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    if (age > options_.autologoutRearmInterval.count()) {
        rescheduleAutologoutTimerIfNeeded();
    } else {
        rearmTimer_->start(options_.autologoutRearmInterval);
    }
}

bool AppDelegate::isAutologoutTimerArmed() const {
    return autoLogoutTimer_->isActive();
}

qint64 AppDelegate::autologoutRemaining() const {
    return autoLogoutTimer_->isActive() ? autoLogoutTimer_->remainingTime() : -1;
}

// ---- Windows ----

void AppDelegate::activateApplication() {
    options_.notifications->removeAllDelivered();
    if (!mainWindowController_) return;
    mainWindowController_->showWindow();
    mainWindowController_->raiseWindow();
}

// ---- Files from outside ----

void AppDelegate::applicationOpenFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    pendingOpenFiles_ += paths;
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAppDelegateOpenFilesNotification), nullptr,
                                             {{QString::fromLatin1(VLFilePathsKey), paths}});
}

QStringList AppDelegate::takePendingOpenFiles() {
    QStringList taken;
    taken.swap(pendingOpenFiles_);
    return taken;
}

void AppDelegate::dropPendingOpenFiles() {
    const QString printerDir = QDir::cleanPath(printerTempDir()) + QLatin1Char('/');
    for (const QString& path : std::as_const(pendingOpenFiles_)) {
        // A print job's folder goes with it: nobody else will upload it.
        if (path.startsWith(printerDir)) QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }
    pendingOpenFiles_.clear();
}

bool AppDelegate::isAcceptablePath(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0))) return false;
    const QFileInfo info(path);
    return info.exists() && (info.isFile() || info.isDir());
}

void AppDelegate::handleFinderSyncPaths(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        if (isAcceptablePath(path)) kept.append(QDir::cleanPath(path));
    }
    applicationOpenFiles(kept);
}

void AppDelegate::handleOpenFilesRequest(const QStringList& paths) {
    activateApplication();
    handleFinderSyncPaths(paths);
}

void AppDelegate::handleActivate() {
    activateApplication();
    if (mainWindowController_ && VLUserService::currentlyLoggedInUserWithPersistenceController(persistenceController()))
        mainWindowController_->presentFilesListViewController();
}

QStringList AppDelegate::pathsFromArguments(const QStringList& arguments, const QString& folder) {
    QStringList paths;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) continue;
        QString path = argument;
        if (argument.contains(QStringLiteral("://")) || argument.startsWith(QStringLiteral("file:"))) {
            const QUrl url(argument);
            if (!url.isLocalFile()) continue;
            path = url.toLocalFile();
        }
        paths.append(QDir::cleanPath(QDir(folder).absoluteFilePath(path)));
    }
    return paths;
}

QString AppDelegate::printerTempDir() const {
    return options_.printerTempDir;
}

void AppDelegate::handlePrinterDocument(const QString& spoolFilePath, const QString& fileName) {
    if (!QDir::isAbsolutePath(spoolFilePath)) return;
    const QFileInfo spool(spoolFilePath);
    if (spool.isSymLink() || !spool.isFile() || spool.size() == 0) return;

    const QString folder = printerTempDir();
    if (!makePrivateFolder(QFileInfo(folder).absolutePath()) || !makePrivateFolder(folder)) return;
    const QString job = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(job).constData(), 0700) != 0) return;

    const QString target = job + QLatin1Char('/') + printFileName(fileName);
    if (!QFile::copy(spoolFilePath, target)) {
        QDir(job).removeRecursively();
        return;
    }
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    applicationOpenFiles({target});
}

// ---- Help ----

QUrl AppDelegate::helpUrlForItem(const QString& item) {
    QUrl url(QString::fromLatin1(VLDesktopHelpUrl));
    if (!item.isEmpty()) {
        // The typed text is one value: "&", "=", "+" and "#" in it are data.
        url.setQuery(QStringLiteral("search_param=") + QString::fromLatin1(QUrl::toPercentEncoding(item)),
                     QUrl::StrictMode);
    }
    return url;
}

void AppDelegate::openHelpForItem(const QString& item) {
    openUrl(helpUrlForItem(item));
}

void AppDelegate::openUrl(const QUrl& url) {
    options_.openUrl(url);
}

// ---- Release notes ----

QString AppDelegate::storedReleaseNotes() const {
    auto settings = defaults();
    if (settings->value(QString::fromLatin1(VLUpdateNotesVersion)).toString() != shortVersion()) return {};
    return releasenotes::sanitizedHtml(settings->value(QString::fromLatin1(VLUpdateNotes)).toString());
}

// ---- Quitting ----

void AppDelegate::terminate() {
    if (terminating_) return;
    terminating_ = true;
    QPointer<AppDelegate> self(this);

    // Quitting never waits without limit: after the time-out the drive is
    // detached lazily (its unsent edits are kept for the next mount).
    QTimer::singleShot(options_.driveUnmountWait, this, [self] {
        if (!self || self->terminationFinished_) return;
        self->detachDriveLazily();
        self->finishTermination();
    });
    VLUserService::disconnectVelloraDriveIntentioned(false, [self](const std::optional<Error>& error) {
        if (!self || self->terminationFinished_) return;
        // Busy: the same road as the time-out, or a dead mount point stays.
        if (error && error->code() == 211) self->detachDriveLazily();
        self->finishTermination();
    });
}

UploadsGoing AppDelegate::uploadsGoing() const {
    if (!persistenceController_) return {};
    return countUploadsGoing(persistenceController_->managedObjectContext(),
                             VLFileUploadService::sharedFileUploadService(), VLBulkUploadState::uploadingInProgress());
}

int AppDelegate::goingUploadCount() const {
    return uploadsGoing().total();
}

namespace {

const char* doorName(AppDelegate::Leaving leaving) {
    switch (leaving) {
        case AppDelegate::Leaving::Quit:
            return "quit";
        case AppDelegate::Leaving::SignOut:
            return "sign out";
        case AppDelegate::Leaving::AutoLogout:
            return "inactivity sign-out";
        default:
            return "leave";
    }
}

QString uploadsText(int count) {
    return count == 1 ? QStringLiteral("1 upload") : QStringLiteral("%1 uploads").arg(count);
}

}  // namespace

void AppDelegate::logStoppedUploads(const QString& who) const {
    logStoppedUploads(who, uploadsGoing());
}

void AppDelegate::logStoppedUploads(const QString& who, const UploadsGoing& going) {
    if (going.total() == 0 && going.foldersInFlight == 0) return;
    qWarning("vellora: %s with %d upload(s) still going: %s", qPrintable(who), going.total(),
             qPrintable(going.describe()));
}

UploadsGoing AppDelegate::stopSendingUploads(const QString& who) {
    // Counted before anything stops: what is on the wire now may still
    // reach the portal, the rest never will.
    const UploadsGoing going = uploadsGoing();
    logStoppedUploads(who, going);
    // Nothing more goes out with the session's token (its end excepted):
    // no queued document create, folder make or blob reaches the portal
    // after the person chose to stop.
    VLAPIClient::stopSendingWithSessionToken(authToken());
    if (persistenceController_) {
        auto* engine = VLFileUploadService::sharedFileUploadService();
        for (FileUpload* upload :
             goingUploads(persistenceController_->managedObjectContext(), VLBulkUploadState::uploadingInProgress()))
            engine->cancelUploadFile(upload);
    }
    return going;
}

QString AppDelegate::goingUploadsQuestionText(Leaving leaving, int going) {
    const QString verb = leaving == Leaving::Quit ? QStringLiteral("quit") : QStringLiteral("sign out");
    return going == 1 ? QStringLiteral(
                            "1 upload is still going. Vellora can %1 by itself once it has ended, or %1 "
                            "now and stop it: if the file is already being sent, the portal may still "
                            "receive it; if not, it will not.")
                            .arg(verb)
                      : QStringLiteral(
                            "%1 uploads are still going. Vellora can %2 by itself once they have ended, or "
                            "%2 now and stop them: files already being sent may still reach the portal, "
                            "the others will not.")
                            .arg(going)
                            .arg(verb);
}

void AppDelegate::askAboutGoingUploads(Leaving leaving, int going) {
    const bool quit = leaving == Leaving::Quit;
    // The question is seen: the window comes up, also from the tray.
    activateApplication();
    QPointer<AppDelegate> self(this);
    // The default (Return) waits: the answer that loses nothing.
    auto* question = mainWindowController_->presentModalConfirmation(
        goingUploadsQuestionText(leaving, going), QStringLiteral("Uploads in progress"),
        quit ? QStringLiteral("QUIT ANYWAY") : QStringLiteral("SIGN OUT ANYWAY"), QStringLiteral("WAIT FOR UPLOADS"),
        [self, leaving](bool wait) {
            if (!self) return;
            // Answered: it no longer follows the count.
            self->leaveQuestion_ = nullptr;
            if (wait) return self->leaveWhenUploadsEnd(leaving);
            self->leaveNowStoppingUploads(leaving);
        });
    // Closing the question (its close box, Escape) does nothing.
    QPointer<VLMainWindowController> window(mainWindowController_.get());
    question->setCloseButtonDidClickHandler([self, window] {
        if (self) self->leaveQuestion_ = nullptr;
        if (window) window->dismissModalWindowController();
    });
    leaveQuestion_ = question;
    leaveQuestionLeaving_ = leaving;
    // The uploads asked about: one that fails before the app leaves is said.
    waitedUploads_.clear();
    rememberWaitedUploads();
    // The question follows the count while it is open, and goes by itself,
    // leaving as asked, once nothing is left.
    watchUploads();
}

void AppDelegate::leaveNowStoppingUploads(Leaving leaving) {
    if (leaving == Leaving::Quit) {
        stopSendingUploads(QStringLiteral("quit"));
        terminate();
    } else {
        signOutStoppingUploads();
    }
}

void AppDelegate::requestQuit() {
    if (terminating_) return;
    const int going = goingUploadCount();
    if (going == 0 || !mainWindowController_) return terminate();
    if (leaveQuestion_) {
        // Already asked to quit: once is enough. A sign-out's question
        // gives way to the quit's.
        if (leaveQuestionLeaving_ == Leaving::Quit) return;
        mainWindowController_->dismissModalWindowController();
    }
    askAboutGoingUploads(Leaving::Quit, going);
}

void AppDelegate::requestLogout() {
    if (terminating_ || !mainWindowController_) return;
    const int going = goingUploadCount();
    if (going == 0) return mainWindowController_->endSession();
    if (leaveQuestion_) return;  // already asked (to sign out, or to quit)
    askAboutGoingUploads(Leaving::SignOut, going);
}

void AppDelegate::signOutStoppingUploads() {
    if (!mainWindowController_) return;
    const UploadsGoing going = stopSendingUploads(QStringLiteral("sign out"));
    mainWindowController_->endSession();
    if (going.total() == 0) return;
    // Said once the sign-in screen shows: what the person chose to stop.
    // Files whose filing request had already gone out may still be filed
    // by the portal; the others never reach it.
    QStringList parts;
    if (going.notSent > 0)
        parts.append(
            going.notSent == 1
                ? QStringLiteral("1 file was not sent, and the portal will not receive it.")
                : QStringLiteral("%1 files were not sent, and the portal will not receive them.").arg(going.notSent));
    if (going.inFlight > 0)
        parts.append(going.inFlight == 1
                         ? QStringLiteral("1 file was already being sent and may still reach the portal.")
                         : QStringLiteral("%1 files were already being sent and may still reach the portal.")
                               .arg(going.inFlight));
    const QString text = (going.total() == 1 ? QStringLiteral("Signing out stopped 1 upload. ")
                                             : QStringLiteral("Signing out stopped %1 uploads. ").arg(going.total())) +
                         parts.join(u' ');
    mainWindowController_->presentModalMessage(text, QStringLiteral("Uploads stopped"));
}

void AppDelegate::terminateAskedBy(const char* who) {
    if (!terminating_) stopSendingUploads(QStringLiteral("%1: quitting").arg(QString::fromLatin1(who)));
    terminate();
}

void AppDelegate::autoLogoutTimerFired() {
    // The person's uploads go on: the sign-out for inactivity waits until
    // none is left, then signs out as it would have.
    if (const int going = goingUploadCount(); going > 0) {
        qInfo("vellora: the inactivity sign-out waits for %d upload(s) still going", going);
        return leaveWhenUploadsEnd(Leaving::AutoLogout);
    }
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
}

void AppDelegate::watchUploads() {
    QObject::disconnect(storeChanges_);
    QObject::disconnect(storeClears_);
    if (!persistenceController_) return;
    // The context changes at every clear of the store: each one is watched
    // as it comes.
    auto watch = [this] {
        QObject::disconnect(storeChanges_);
        if (auto* context = persistenceController_->managedObjectContext())
            storeChanges_ =
                connect(context, &ManagedObjectContext::objectsDidChange, this, [this] { lookAtUploads(); });
    };
    watch();
    storeClears_ = connect(persistenceController_.get(), &VLPersistenceController::storeCleared, this, [this, watch] {
        watch();
        lookAtUploads();
    });
}

void AppDelegate::lookAtUploads() {
    if (terminating_) return;
    const int going = goingUploadCount();
    if (leaveQuestion_) {
        if (going > 0) {
            leaveQuestion_->setModalText(goingUploadsQuestionText(leaveQuestionLeaving_, going));
        } else {
            // Nothing is left to ask about: the person's Quit or Sign Out
            // goes on as if they had waited.
            const Leaving leaving = leaveQuestionLeaving_;
            qInfo("vellora: the uploads have ended while the %s question was open", doorName(leaving));
            if (mainWindowController_ && mainWindowController_->currentModalWindowController() == leaveQuestion_)
                mainWindowController_->dismissModalWindowController();
            else
                leaveQuestion_->deleteLater();  // still queued behind another dialog
            leaveQuestion_ = nullptr;
            return leaveWhenUploadsEnd(leaving);
        }
    }
    if (pendingLeave_ != Leaving::None) {
        showPendingLeave(going);
        leaveIfNoUploadGoes();
    } else if (!leaveQuestion_) {
        QObject::disconnect(storeChanges_);
        QObject::disconnect(storeClears_);
    }
}

void AppDelegate::showPendingLeave(int going) {
    if (!mainWindowController_ || pendingLeave_ == Leaving::None || pendingLeave_ == Leaving::AutoLogout) return;
    if (going == 0) return mainWindowController_->hidePendingLeave();
    const bool quit = pendingLeave_ == Leaving::Quit;
    const QString text = QStringLiteral("Vellora %1 when %2 %3 ended.")
                             .arg(quit ? QStringLiteral("quits") : QStringLiteral("signs out"), uploadsText(going),
                                  going == 1 ? QStringLiteral("has") : QStringLiteral("have"));
    QPointer<AppDelegate> self(this);
    const Leaving leaving = pendingLeave_;
    mainWindowController_->showPendingLeave(
        text, quit ? QStringLiteral("QUIT ANYWAY") : QStringLiteral("SIGN OUT ANYWAY"), [self, leaving] {
            if (!self || self->pendingLeave_ != leaving) return;
            self->endPendingLeave();
            self->leaveNowStoppingUploads(leaving);
        });
}

void AppDelegate::endPendingLeave() {
    pendingLeave_ = Leaving::None;
    waitedUploads_.clear();
    if (mainWindowController_) mainWindowController_->hidePendingLeave();
    if (!leaveQuestion_) {
        QObject::disconnect(storeChanges_);
        QObject::disconnect(storeClears_);
    }
}

void AppDelegate::leaveWhenUploadsEnd(Leaving leaving) {
    // A quit outranks a sign-out, which outranks the inactivity sign-out.
    if (pendingLeave_ != Leaving::None && int(leaving) <= int(pendingLeave_)) return leaveIfNoUploadGoes();
    pendingLeave_ = leaving;
    rememberWaitedUploads();
    const int going = goingUploadCount();
    if (leaving != Leaving::AutoLogout && going > 0)
        qInfo("vellora: %s once %d upload(s) have ended", leaving == Leaving::Quit ? "quitting" : "signing out", going);
    watchUploads();
    showPendingLeave(going);
    leaveIfNoUploadGoes();
}

void AppDelegate::rememberWaitedUploads() {
    const quint64 store = persistenceController_ ? persistenceController_->generation() : 0;
    if (store != waitedStore_) waitedUploads_.clear();
    waitedStore_ = store;
    for (FileUpload* upload :
         goingUploads(persistenceController_ ? persistenceController_->managedObjectContext() : nullptr,
                      VLBulkUploadState::uploadingInProgress()))
        waitedUploads_.insert(upload->objectID());
}

void AppDelegate::leaveIfNoUploadGoes() {
    if (pendingLeave_ == Leaving::None || terminating_ || goingUploadCount() > 0) return;
    const Leaving leaving = pendingLeave_;
    // An upload the person waited for that failed is theirs to see: the app
    // stays, and says which failed and why.
    QStringList failed;
    if (persistenceController_ && persistenceController_->generation() == waitedStore_) {
        for (const ManagedObject::ObjectID id : std::as_const(waitedUploads_)) {
            const auto* upload =
                qobject_cast<const FileUpload*>(persistenceController_->managedObjectContext()->existingObject(id));
            if (upload && upload->status() == FileUpload::Failed) {
                const QString name = displayname::oneLine(upload->fileName());
                failed.append(upload->uploadErrorString().isEmpty()
                                  ? name
                                  : QStringLiteral("%1: %2").arg(name, upload->uploadErrorString()));
            }
        }
    }
    endPendingLeave();
    if (!failed.isEmpty() && leaving != Leaving::AutoLogout) {
        qWarning("vellora: %lld upload(s) failed while the %s waited for them; not leaving", qlonglong(failed.size()),
                 doorName(leaving));
        activateApplication();
        if (mainWindowController_) {
            constexpr qsizetype kNamesShown = 10;
            QStringList lines = failed.mid(0, kNamesShown);
            if (failed.size() > kNamesShown)
                lines.append(QStringLiteral("and %1 more").arg(failed.size() - kNamesShown));
            const QString text =
                QStringLiteral("Vellora did not %1: %2 failed while it waited. Send %3 again, or %1 now.\n%4")
                    .arg(leaving == Leaving::Quit ? QStringLiteral("quit") : QStringLiteral("sign out"),
                         uploadsText(int(failed.size())),
                         failed.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), lines.join(u'\n'));
            mainWindowController_->presentModalMessage(text, QStringLiteral("Uploads failed"));
        }
        return;
    }
    // Out of the store's change notice that told it.
    switch (leaving) {
        case Leaving::Quit:
            qInfo("vellora: the uploads have ended; quitting");
            QTimer::singleShot(0, this, [this] { terminate(); });
            break;
        case Leaving::SignOut:
            qInfo("vellora: the uploads have ended; signing out");
            QTimer::singleShot(0, this, [this] {
                if (mainWindowController_) mainWindowController_->endSession();
            });
            break;
        case Leaving::AutoLogout:
            qInfo("vellora: the uploads have ended; signing out for inactivity");
            QTimer::singleShot(0, this, [] {
                NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
            });
            break;
        case Leaving::None:
            break;
    }
}

void AppDelegate::detachDriveLazily() {
    const QString mountPoint = VLUserService::velloraDriveMountPoint().toLocalFile();
    if (VLUserService::velloraFileSystem() || VLUserService::isMountPoint(mountPoint)) {
        options_.lazyUnmount(mountPoint);
    }
    // The drive object is let go without its teardown, which would wait for
    // files still open on the detached mount; the process ends next.
    VLUserService::abandonVelloraFileSystem();
}

void AppDelegate::unmountDriveOfEndedSession(std::function<void()> unmounted) {
    QPointer<AppDelegate> self(this);
    VLUserService::disconnectVelloraDriveIntentioned(
        false, [self, unmounted = std::move(unmounted)](const std::optional<Error>& error) {
            if (error && self) self->detachDriveLazily();
            if (unmounted) unmounted();
        });
}

void AppDelegate::finishTermination() {
    if (terminationFinished_) return;
    terminationFinished_ = true;
    // The unpack folders go as the event loop ends (UnpackedArchiveFolders).
    clearTempDir();
    emit terminated();
    options_.exit(0);
}

void AppDelegate::clearSharedDirs() {
    QDir(finderShareDir()).removeRecursively();
}

void AppDelegate::clearTempDir() {
    QDir(printerTempDir()).removeRecursively();
    clearSharedDirs();
}

QString AppDelegate::finderShareDir() {
    // The application group's container: $XDG_DATA_HOME/Vellora/<group>.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vellora/") +
           QString::fromLatin1(VLSharedApplicationGroupIdentifier) + QLatin1Char('/') +
           QString::fromLatin1(VLFinderSyncShareDir);
}

QString AppDelegate::shortVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(VL_PRODUCT_VERSION) : version;
}

}  // namespace vellora
