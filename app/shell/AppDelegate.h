#pragma once

// The app as a whole: the start-up sequence, the services the network code
// asks of the shell (record store, session token, inactivity sign-out), the
// files that arrive from every road (opened with the app, dropped on the
// window, printed, sent over the session bus), help search, the release
// notes, and quitting, which waits for the drive to unmount (within a
// time-out, then detaches it lazily).

#include "services/session/ApplicationServices.h"
#include "services/uploads/UploadsGoing.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QTimer;

namespace vellora {

class DesktopBus;
class DesktopNotifications;
class VLMainWindowController;
class VLModalWindowController;
class VLPersistenceController;
class VLStatusBarItem;
class Updater;

inline constexpr char VLAppDelegateOpenFilesNotification[] = "VLAppDelegateOpenFilesNotification";
inline constexpr char VLFilePathsKey[] = "VLFilePathsKey";
inline constexpr char VLUserDidLoginNotification[] = "VLUserDidLoginNotification";
inline constexpr char VLUserDidLogoutNotification[] = "VLUserDidLogoutNotification";

// The one bound on the wait for the drive's unmount at Quit and Sign Out:
// the unmount sends what the drive still owes the portal (a removal waiting
// its moment) with the session's token, and stays well under the desktop
// session's wait for a quitting app.
inline constexpr std::chrono::milliseconds kDriveUnmountWait{10000};

class AppDelegate : public QObject, public ApplicationServices {
    Q_OBJECT
public:
    struct Options {
        // The tray item; off where the desktop has no tray.
        bool useStatusBarItem = true;
        // The session bus: the app's name, its object and the signals.
        bool useSessionBus = true;
        // Answers re-arm the inactivity timer at most this often.
        std::chrono::milliseconds autologoutRearmInterval{30000};
        // How long quitting and signing out wait for the drive's unmount:
        // then a quit detaches it lazily, and a sign-out ends the session
        // on the portal anyway.
        std::chrono::milliseconds driveUnmountWait{kDriveUnmountWait};
        // Opens web pages and mail links (the browser by default).
        std::function<void(const QUrl&)> openUrl;
        // Detaches the mount lazily (fusermount3 -u -z by default).
        std::function<void(const QString& mountPoint)> lazyUnmount;
        // Ends the event loop with this status (QCoreApplication::exit).
        std::function<void(int)> exit;
        // Desktop notifications (freedesktop by default).
        std::shared_ptr<DesktopNotifications> notifications;
        // The printer folder ($XDG_RUNTIME_DIR/Vellora/PrinterTempDir).
        QString printerTempDir;
        // The updater's feed; empty reads the setting.
        QUrl updateFeedUrl;
    };

    explicit AppDelegate(Options options);
    AppDelegate();
    ~AppDelegate() override;

    // The app's delegate while one exists.
    static AppDelegate* shared();

    // The start-up sequence, in its order.
    void applicationDidFinishLaunching();

    VLMainWindowController* mainWindowController() const { return mainWindowController_.get(); }
    VLStatusBarItem* statusBarItem() const { return statusBarItem_.get(); }
    DesktopNotifications& notifications() const { return *options_.notifications; }
    Updater* updater() const { return updater_.get(); }
    DesktopBus* desktopBus() const { return bus_.get(); }
    const Options& options() const { return options_; }

    // ApplicationServices.
    VLPersistenceController* persistenceController() const override { return persistenceController_.get(); }
    void updateAutologoutTimer() override;
    QString applicationDisplayName() const override;
    QString applicationVersionString() const override;

    bool isLaunchedFromHelper() const { return isLaunchedFromHelper_; }
    void setIsLaunchedFromHelper(bool value) { isLaunchedFromHelper_ = value; }

    // Inactivity sign-out.
    double autologoutInterval() const { return autologoutInterval_; }
    void setAutologoutInterval(double seconds);
    void rescheduleAutologoutTimerIfNeeded();
    bool isAutologoutTimerArmed() const;
    // Milliseconds until the armed timer fires; -1 when none is armed.
    qint64 autologoutRemaining() const;
    // When the inactivity timer was last armed (none: never).
    std::optional<QDateTime> lastAutologoutScheduleTime() const { return lastAutologoutScheduleTime_; }

    // Shows the window, brings it to the front and takes the keyboard.
    void activateApplication();

    // Files from every road: kept until a files list takes them, and
    // announced with "VLAppDelegateOpenFilesNotification".
    void applicationOpenFiles(const QStringList& paths);
    QStringList takePendingOpenFiles();
    QStringList pendingOpenFiles() const { return pendingOpenFiles_; }
    // At sign-out and expiry: the kept files are dropped, and print jobs
    // among them removed from disk.
    void dropPendingOpenFiles();

    // The roads from the session bus. Paths must be absolute and name an
    // existing regular file or folder.
    void handleFinderSyncPaths(const QStringList& paths);
    void handleOpenFilesRequest(const QStringList& paths);
    void handleActivate();
    // Copies the spool file into the printer folder under the name (a
    // default when none is usable) and hands the copy on.
    void handlePrinterDocument(const QString& spoolFilePath, const QString& fileName);
    QString printerTempDir() const;
    // The files named on a command line, absolute against `folder` (the
    // start's current folder); file URLs become paths, other URLs are
    // dropped.
    static QStringList pathsFromArguments(const QStringList& arguments, const QString& folder);

    // Help.
    static QUrl helpUrlForItem(const QString& item);
    void openHelpForItem(const QString& item);
    void openUrl(const QUrl& url);

    // Quitting: unmounts the drive (waiting at most the time-out, then
    // detaching it lazily), clears the temporary folders and ends the event
    // loop with status 0. A second request while one runs is ignored.
    void terminate();
    bool isTerminating() const { return terminating_; }
    // The ways out. Each one counts the uploads still going (a file of a
    // bulk run included, whatever its phase; a file only listed is not)
    // with the same rule (UploadsGoing).
    enum class Leaving { None, AutoLogout, SignOut, Quit };
    // The person's Quit (the menu, Ctrl+Q, the tray, the files list's
    // menu). While uploads go, the window asks first, naming how many and
    // following the count while the question is open (it goes by itself,
    // quitting, once none is left): "WAIT FOR UPLOADS" (the default) quits
    // by itself once none is left, the window saying meanwhile what is
    // left and offering to stop now; when one of them failed the app stays
    // and says which. "QUIT ANYWAY" quits at once, closing the question
    // quits nothing.
    void requestQuit();
    // The person's Sign Out (the menu, Ctrl+Shift+L, the tray, the files
    // list's menu): the same question, "WAIT FOR UPLOADS" or "SIGN OUT
    // ANYWAY", which then says how many uploads it stopped.
    void requestLogout();
    // A quit the system asks for (SIGTERM, SIGINT, the desktop session's
    // end): nobody may be there to answer, so it stops the uploads and
    // quits at once, and says in the log how many it stopped before they
    // were sent and how many were in flight.
    void terminateAskedBy(const char* who);
    // The uploads still going, and their number.
    UploadsGoing uploadsGoing() const;
    int goingUploadCount() const;
    // The person chose to stop (or the system did): logs what is going
    // ("<who> with N upload(s) still going: A stopped before they were
    // sent, B in flight"), sends nothing more with the session's token but
    // its end (VLAPIClient::stopSendingWithSessionToken), cancels the going
    // uploads, and returns what was going.
    UploadsGoing stopSendingUploads(const QString& who);
    // Writes the log line above when any goes.
    void logStoppedUploads(const QString& who) const;
    static void logStoppedUploads(const QString& who, const UploadsGoing& going);
    // The question's text for that many uploads going.
    static QString goingUploadsQuestionText(Leaving leaving, int going);
    // Whether a Quit waits for the uploads to end.
    bool isWaitingForUploadsToQuit() const { return pendingLeave_ == Leaving::Quit; }
    // What waits for the uploads to end (a quit, a sign-out, the inactivity
    // sign-out), if anything.
    Leaving pendingLeave() const { return pendingLeave_; }

    // Release notes: the stored notes of the running version (sanitised
    // HTML), or empty.
    QString storedReleaseNotes() const;

    // Settings of the app (the standard user defaults).
    static std::unique_ptr<QSettings> defaults();

    // The running short version ("1.0").
    static QString shortVersion();
    // The file manager's share folder in the application group's container.
    static QString finderShareDir();

    // Detaches the drive at once (`fusermount3 -u -z`) and lets the drive
    // object go without the teardown that would wait for files still open
    // on it: for a drive that refused to unmount as busy.
    void detachDriveLazily();
    // Unmounts the drive of a session that has ended; a drive that refuses
    // (busy with open files) is detached at once instead. `unmounted` runs
    // once the drive has answered, whatever it answered.
    void unmountDriveOfEndedSession(std::function<void()> unmounted = {});

signals:
    void terminated();

private:
    void clearSharedDirs();
    void clearTempDir();
    void finishTermination();
    // Asks whether to wait for the uploads going or leave at once.
    void askAboutGoingUploads(Leaving leaving, int going);
    void leaveNowStoppingUploads(Leaving leaving);
    void signOutStoppingUploads();
    // Watches the store while a question is open or a leave waits, and
    // looks at the uploads at every change (lookAtUploads).
    void watchUploads();
    void lookAtUploads();
    // The window's line of a waiting Quit or Sign Out.
    void showPendingLeave(int going);
    void endPendingLeave();
    // Adds the uploads going now to those the person waits for.
    void rememberWaitedUploads();
    // The inactivity timer: signs out, once no upload goes.
    void autoLogoutTimerFired();
    // Leaves once no upload goes; checks at every change of the store.
    void leaveWhenUploadsEnd(Leaving leaving);
    void leaveIfNoUploadGoes();
    static bool isAcceptablePath(const QString& path);

    Options options_;
    bool isLaunchedFromHelper_ = false;
    std::unique_ptr<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLMainWindowController> mainWindowController_;
    std::unique_ptr<VLStatusBarItem> statusBarItem_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<DesktopBus> bus_;

    double autologoutInterval_ = 0;
    QTimer* autoLogoutTimer_ = nullptr;
    QTimer* rearmTimer_ = nullptr;
    std::optional<QDateTime> lastAutologoutScheduleTime_;

    QStringList pendingOpenFiles_;
    bool terminating_ = false;
    bool terminationFinished_ = false;
    Leaving pendingLeave_ = Leaving::None;
    // The uploads going when the person chose to wait, and the store they
    // belong to.
    QSet<quint64> waitedUploads_;
    quint64 waitedStore_ = 0;
    QPointer<VLModalWindowController> leaveQuestion_;
    Leaving leaveQuestionLeaving_ = Leaving::None;
    QMetaObject::Connection storeChanges_;
    QMetaObject::Connection storeClears_;
};

}  // namespace vellora
