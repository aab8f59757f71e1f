/*
 * Runs a whole AppDelegate inside the test process and lets a test work it by key events and
 * button calls, then read back its screen, dialog and session. SetUp puts the fakes into static
 * hooks, so they have to be in place before launch builds the delegate, and TearDown takes them
 * out again once the delegate is gone. SetUp itself launches nothing: a test calls launch, and
 * mostly signInDemo or typeSignIn, before it uses the helpers that go through the delegate. What
 * the app would do to the outside, such as opening a URL or exiting, is kept in lists to check.
 */
#pragma once

// The shell's tests: the real app delegate, main window and screens,
// offscreen, against the fake portal over real sockets, with fakes for the
// keyring, biometrics, the drive, desktop notifications, the browser and the
// end of the process.

#include "shell/AppDelegate.h"
#include "shell/DesktopNotifications.h"
#include "shell/FilesListScreen.h"
#include "shell/MinimalFilesListViewController.h"
#include "shell/SignInOffers.h"
#include "shell/VLLoginViewController.h"
#include "shell/VLMainWindowController.h"
#include "shell/VLModalWindowController.h"

#include "kit/VLButton.h"
#include "kit/VLTextInputView.h"
#include "kit/VLWindow.h"

#include "services/records/User.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLInternetReachability.h"
#include "services/session/VLLaunchAtLogin.h"
#include "services/session/VLUserService.h"

#include "Keychain.h"
#include "LocalAuthentication.h"
#include "SharedDefaults.h"
#include "foundation/Constants.h"

#include "FakeDriveFileSystem.h"
#include "PortalFixture.h"
#include "QtPrinters.h"
#include "SessionTestSupport.h"

#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace vellora::test {

class FakeNotifications final : public DesktopNotifications {
public:
    // Title and body are joined into one entry, so "Upload" and "Done" are kept as "Upload|Done".
    void deliver(const QString& title, const QString& body) override { delivered.append(title + '|' + body); }
    void removeAllDelivered() override { ++removals; }
    QStringList delivered;
    int removals = 0;
};

class ShellFixture : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        // The firm name is static and outlives a delegate, so one left by an earlier sign-in would
        // otherwise reach this test.
        VLAPIClient::setFirmName(std::nullopt);
        platform::Keychain::setShared(keychain);
        platform::LAContext::setMaker([] { return std::make_shared<platform::UnavailableLAContext>(); });
        VLInternetReachability::setProbe([] { return true; });
        VLLaunchAtLogin::setLauncherProgram(home.root() + QStringLiteral("/bin/LoginLauncher"));
        VLUserService::setVelloraDriveMountPoint(mountPoint.path());
        VLUserService::setVolumeOpener([](const QUrl&) {});
        // The fake drives report to this log object. A test that wants a fresh log assigns to
        // *drives and leaves the pointer alone.
        FakeDriveFileSystem::install(drives);
        // A drive an earlier test signed out of is not this test's to remount.
        SignInOffers::forgetDriveToRemount();
    }

    void TearDown() override {
        // The delegate goes first, while the hooks and the lists its callbacks write to still
        // exist. The event turns after it and after the drive's removal let work they queued run
        // before the fakes are withdrawn.
        delegate.reset();
        QCoreApplication::processEvents();
        VLUserService::setVelloraFileSystem(nullptr);
        QCoreApplication::processEvents();
        DriveFileSystem::setMaker(nullptr);
        FilesListScreen::setFactory(nullptr);
        VLUserService::setVolumeOpener(nullptr);
        VLUserService::setVelloraDriveMountPoint(QString());
        VLLaunchAtLogin::setLauncherProgram(QString());
        VLInternetReachability::setProbe(nullptr);
        platform::LAContext::setMaker(nullptr);
        platform::Keychain::setShared(nullptr);
        PortalFixture::TearDown();
    }

    // Each call gives a new set, which a test can alter before it passes it to launch, as with a
    // shorter re-arm interval. The callbacks capture the fixture, so an app built from them must
    // not outlive it.
    AppDelegate::Options options() {
        AppDelegate::Options o;
        o.useStatusBarItem = false;
        o.useSessionBus = false;
        o.autologoutRearmInterval = std::chrono::milliseconds(30000);
        o.driveUnmountWait = std::chrono::milliseconds(2000);
        o.openUrl = [this](const QUrl& url) { openedUrls.append(url); };
        o.lazyUnmount = [this](const QString& mountPoint) { lazyUnmounts.append(mountPoint); };
        o.exit = [this](int status) { exitStatuses.append(status); };
        o.notifications = notifications;
        o.printerTempDir = scratch.path() + QStringLiteral("/runtime/Vellora/PrinterTempDir");
        o.updateFeedUrl = QUrl(QStringLiteral("http://portal.test:%1/appcast.xml").arg(port));
        return o;
    }

    // Starts the app as a launch would and waits for the sign-in screen.
    void launch(AppDelegate::Options o) {
        // The new delegate is built before the assignment destroys an old one, so a test that
        // launches again resets delegate first to avoid having two at once.
        delegate = std::make_unique<AppDelegate>(std::move(o));
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
        // A hidden window can't become active, and waiting for it would only run into the timeout.
        if (window()->isVisible()) {
            window()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window()));
        }
    }
    void launch() { launch(options()); }

    VLMainWindowController* controller() const { return delegate->mainWindowController(); }
    VLWindow* window() const { return controller()->window(); }
    VLLoginViewController* loginScreen() const {
        // Null also when another screen is showing, which is how tests tell that sign-in has been
        // reached or left.
        return delegate && delegate->mainWindowController()
                   ? qobject_cast<VLLoginViewController*>(controller()->currentViewController())
                   : nullptr;
    }
    MinimalFilesListViewController* filesList() const {
        return qobject_cast<MinimalFilesListViewController*>(controller()->currentViewController());
    }
    VLModalWindowController* dialog() const { return controller()->currentModalWindowController(); }
    // Without a dialog these give an empty string, so a comparison fails instead of dereferencing
    // null.
    QString dialogTitle() const { return dialog() ? dialog()->modalTitle() : QString(); }
    QString dialogText() const { return dialog() ? dialog()->modalText() : QString(); }
    bool signedIn() const {
        // Asks the store, not the screen: during a sign-out that still waits for the portal this
        // stays true.
        return VLUserService::currentlyLoggedInUserWithPersistenceController(delegate->persistenceController());
    }

    // Types into a field as a user would: the keyboard goes there, then keys.
    static void type(VLTextInputView* input, const QString& text) {
        input->becomeFirstResponder();
        QTest::keyClicks(input->textEntryWidget(), text);
    }

    // Fills the form with typed keys and presses Return in the password field.
    void typeSignIn(const QString& firm, const QString& email, const QString& password) {
        // Typing adds to what a field already holds, so remembered values are cleared with
        // setLastLogin beforehand. Returns without waiting for the portal's answer.
        auto* screen = loginScreen();
        ASSERT_NE(screen, nullptr);
        type(screen->firmNameTextInputView(), firm);
        QTest::keyClick(screen->firmNameTextInputView()->textEntryWidget(), Qt::Key_Tab);
        type(screen->loginTextInputView(), email);
        type(screen->passwordTextInputView(), password);
        QTest::keyClick(screen->passwordTextInputView()->textEntryWidget(), Qt::Key_Return);
    }

    // Signs the demo user in and dismisses the offers.
    void signInDemo() {
        typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
        ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
        // Offers can follow one another: cancelling one and running the events lets the next
        // appear, until none is left.
        while (dialog()) {
            dialog()->cancelButtonDidClick();
            QCoreApplication::processEvents();
        }
    }

    int requestsTo(const std::string& method, const std::string& path) const {
        int count = 0;
        // Paths are compared whole, without the wildcards that the portal's faults accept.
        for (const auto& request : requests())
            if (request.method == method && request.path == path) ++count;
        return count;
    }

    static void setLastLogin(const QString& firm, const QString& email) {
        auto settings = AppDelegate::defaults();
        settings->setValue(QStringLiteral("lastLoginFirm"), firm);
        settings->setValue(QStringLiteral("lastLoginEmail"), email);
    }
    static void markLaunchedFromHelper() {
        auto shared = platform::sharedGroupDefaults();
        shared->setValue(QString::fromLatin1(VLLaunchedFromHelperSharedDefaultsKey), true);
        // Written out at once, so that settings opened separately afterwards see the mark.
        shared->sync();
    }

    PrivateConfigHome home;
    QTemporaryDir scratch;
    QTemporaryDir mountPoint;
    // gtest builds a new fixture object for each test, so the keychain and the logs start empty
    // every time.
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    std::shared_ptr<FakeDriveLog> drives = std::make_shared<FakeDriveLog>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    QList<QUrl> openedUrls;
    QStringList lazyUnmounts;
    QList<int> exitStatuses;
    // Declared last and so destroyed first, before the lists and folders above that its callbacks
    // and options refer to.
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace vellora::test
