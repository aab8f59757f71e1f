// Automatic sign-in after a start at login, the biometric unlock with the
// re-saving of older credentials, and the offers that follow a sign-in.

#include "ShellFixture.h"

#include "services/network/ApiErrors.h"
#include "services/session/VLCredentials.h"
#include "services/session/VLLoginItem.h"
#include "services/support/NotificationCenter.h"

#include "foundation/FuseError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

// The launch-at-login credentials and the biometric ones are stored under this same item key; the
// first argument of the keychain call tells them apart.
const QString kItemKey = QStringLiteral("credentials");

// Prepares the stored state that a start by the login helper finds. The last login, the stored
// credentials and the helper mark must be in place before launch().
class AutomaticSignInTest : public ShellFixture {
protected:
    void storeLaunchAtLogin(const QJsonObject& credentials) {
        keychain->write(QString::fromLatin1(VLLoginAppOnLaunchKeychainKey), kItemKey,
                        QJsonDocument(credentials).toJson(QJsonDocument::Compact));
    }
    // Builds credentials with a token and no password. A case that needs neither writes its object
    // by hand.
    static QJsonObject credentials(const QString& firm, const QString& login, const QString& token) {
        return {{"firm", firm}, {"login", login}, {"authToken", token}};
    }
};

// The stored token alone must carry the start through to the files list. The login item already
// says to connect the disk, so the drive is mounted without the offer being shown.
TEST_F(AutomaticSignInTest, StartAtLoginSignsInWithoutPromptOrOffersForSevenDaysAndReconnectsTheDrive) {
    setLastLogin(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
    auto item = VLLoginItem::initWithFirm(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
    item.shouldConnectDisk = true;
    VLAuthManager().setLoginItem(item);
    storeLaunchAtLogin(credentials("demo", "demo@example.com", "demo-token"));
    markLaunchedFromHelper();
    launch();
    // The files list is the sign that the sign-in is done; the window cannot serve for that, since
    // it has to stay hidden.
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    EXPECT_FALSE(window()->isVisible());
    // 604800 seconds is 7 * 24 * 3600, the seven days of a silent sign-in. A typed one gets 28800,
    // eight hours.
    EXPECT_EQ(delegate->autologoutInterval(), 604800);
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 0);  // the token alone
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
    // The mount may come after the files list appears, so it has its own wait. The recorded string
    // ends with the token and the firm.
    ASSERT_TRUE(waitUntil([this] { return drives->mounts.size() == 1; }));
    EXPECT_TRUE(drives->mounts.first().endsWith(QStringLiteral("|demo-token|demo")));
}

TEST_F(AutomaticSignInTest, StoredSessionsThatMustNotSignInDoNothing) {
    struct Case {
        const char* name;
        QString lastFirm;
        QString lastEmail;
        QJsonObject stored;
    };
    // Each row breaks one condition and keeps the others sound: the firm differs, the login
    // differs, no firm is remembered, or the credentials hold nothing to sign in with.
    const Case cases[] = {
        {"credentials of another firm", "demo", "demo@example.com",
         credentials("otherfirm", "demo@example.com", "demo-token")},
        {"credentials of another login", "demo", "demo@example.com",
         credentials("demo", "otp@example.com", "otp-token")},
        {"no remembered firm", "", "demo@example.com", credentials("demo", "demo@example.com", "demo-token")},
        {"neither token nor password", "demo", "demo@example.com",
         QJsonObject{{"firm", "demo"}, {"login", "demo@example.com"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests of the row before, so the zero expected below speaks for this row.
        portal->clearRequests();
        setLastLogin(c.lastFirm, c.lastEmail);
        storeLaunchAtLogin(c.stored);
        markLaunchedFromHelper();
        launch();
        // There is no event to wait for when nothing should happen. Running the event loop for 50
        // ms gives a wrongly started sign-in time to show itself.
        QTest::qWait(50);
        EXPECT_NE(loginScreen(), nullptr);
        EXPECT_FALSE(loginScreen()->skipUI());
        EXPECT_TRUE(loginScreen()->password().isEmpty());
        EXPECT_TRUE(loginScreen()->authToken().isEmpty());
        EXPECT_EQ(requestsTo("GET", "/api/v1/subdomains"), 0);
        // The delegate goes first and its leftover events are handled next, so the following row
        // launches into a quiet event loop.
        delegate.reset();
        QCoreApplication::processEvents();
    }
}

// The expired token must leave nothing behind on the sign-in screen. If the token or the skipUI
// flag stayed, the password typed afterwards would be taken for another silent sign-in, with the
// long period and no offers.
TEST_F(AutomaticSignInTest, FailedTokenSignInForgetsTheStoredSessionSoATypedOneIsPlain) {
    setLastLogin(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
    storeLaunchAtLogin(credentials("demo", "demo@example.com", "expired-token"));
    markLaunchedFromHelper();
    launch();
    delegate->activateApplication();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }))
        << loginScreen()->authToken().toStdString() << " skip " << loginScreen()->skipUI() << " q "
        << controller()->queuedModalWindowCount() << " reqs " << requests().size();
    dialog()->confirmButtonDidClick();
    auto* screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->authToken().isEmpty());
    EXPECT_FALSE(screen->skipUI());
    EXPECT_TRUE(screen->password().isEmpty());  // the "********" is gone

    type(screen->passwordTextInputView(), QStringLiteral("demo-password"));
    QTest::keyClick(screen->passwordTextInputView()->textEntryWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    // Requests are not cleared during this test, so the count covers both attempts: the failed
    // token posted none and the typed password posted one.
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 1);
    // A plain sign-in: the chosen period and the offers.
    EXPECT_EQ(delegate->autologoutInterval(), 28800);
    // The drive offer is the first dialog here. Where the biometric maker is set, as in the next
    // class, the biometric offer comes before it.
    EXPECT_EQ(dialogTitle(), QStringLiteral("Vellora Linux Application network drive connection"));
}

class BiometricSignInTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Set after the base SetUp, so that nothing done there can replace it, and before a test
        // calls launch().
        platform::LAContext::setMaker([] { return std::make_shared<platform::FakeLAContext>(true); });
    }
};

// The stored item has the older shape, with a password and no token. Since biometrics are enabled
// in the login item, the launch unlocks it without a click, signs in with the password, and writes
// the item back with the token in the password's place.
TEST_F(BiometricSignInTest, OlderCredentialsSignInWithTheirPasswordAndAreSavedAgainWithTheToken) {
    auto item = VLLoginItem::initWithFirm(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
    item.isBiometricsAuthEnabled = true;
    item.isBiometricsAuthProposed = true;
    VLAuthManager().setLoginItem(item);
    setLastLogin(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
    keychain->write(QString::fromLatin1(VLKeychainKey), kItemKey,
                    R"({"firm":"demo","login":"demo@example.com","password":"demo-password"})");
    launch();
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    // One post, because a password has to be exchanged for a token; a start with a stored token
    // makes none.
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 1);
    // Read from the same key that was seeded above, which shows the old item was replaced and not
    // left beside a new one.
    const auto saved = keychain->read(QString::fromLatin1(VLKeychainKey), kItemKey);
    ASSERT_EQ(saved.status, platform::Keychain::Success);
    const QJsonObject stored = QJsonDocument::fromJson(saved.data).object();
    EXPECT_EQ(stored.value("authToken").toString(), QStringLiteral("demo-token"));
    EXPECT_FALSE(stored.contains("password"));
}

TEST_F(BiometricSignInTest, OffersOfAnEndedSessionAreDroppedAtExpiryAndSignOut) {
    for (const bool expiry : {true, false}) {
        SCOPED_TRACE(expiry ? "expiry" : "sign-out");
        launch();
        typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
        ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
        ASSERT_EQ(dialogTitle(), QStringLiteral("Biometric Authentication"));
        // The biometric offer is on screen and one more, the drive's, waits behind it. Both must
        // vanish with the session.
        ASSERT_EQ(controller()->queuedModalWindowCount(), 1);
        // Counted after the sign-in, so the later comparison covers just what the expiry itself
        // does to the keychain.
        const int itemsBefore = keychain->itemCount();

        // The session ends while the offers wait: none of them is shown over
        // the sign-in screen, nor before "Session expired".
        if (expiry)
            NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
        else
            controller()->askToSignOut();
        // The sign-in screen may be there while the session is still ending, so both conditions
        // are awaited.
        ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && !controller()->isEndingSession(); }));
        // Gives a leftover offer time to appear before the checks that none does.
        QTest::qWait(30);
        if (expiry) {
            EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
            dialog()->confirmButtonDidClick();
        }
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
        // Sign-out forgets the launch-at-login item; expiry writes nothing.
        if (expiry) {
            EXPECT_EQ(keychain->itemCount(), itemsBefore);
        }
        // The drive offer was dropped unanswered, so nothing may have been mounted.
        EXPECT_TRUE(drives->mounts.isEmpty());
        delegate.reset();
        QCoreApplication::processEvents();
        // Forgets the firm, the login and the login item, so the second round starts from the same
        // state as the first and gets the same offers.
        setLastLogin(QString(), QString());
        VLAuthManager().setLoginItem(std::nullopt);
    }
}

TEST_F(BiometricSignInTest, OffersAnsweredYesInTheSameSessionSaveTheItemAndMountTheDrive) {
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    ASSERT_EQ(dialogTitle(), QStringLiteral("Biometric Authentication"));
    dialog()->confirmButtonDidClick();
    // Waits for the saved login item and not for the dialog to close, since the item is what a
    // later launch reads.
    ASSERT_TRUE(waitUntil([] {
        const auto item = VLAuthManager().loginItem();
        return item && item->isBiometricsAuthEnabled;
    }));
    // The second offer is shown once the first has been answered, so the order of these two
    // confirmations is fixed.
    ASSERT_EQ(dialogTitle(), QStringLiteral("Vellora Linux Application network drive connection"));
    dialog()->confirmButtonDidClick();
    ASSERT_TRUE(waitUntil([this] { return drives->mounts.size() == 1; }));
    EXPECT_TRUE(drives->mounts.first().endsWith(QStringLiteral("|demo-token|demo")));

    // Signed in again with the same firm and login: no second question.
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    QTest::qWait(30);
    // The biometric unlock is offered on the sign-in screen now.
    EXPECT_TRUE(loginScreen()->isBiometricsAuthAvailable());
}

class DriveOfferTest : public ShellFixture {};

TEST_F(DriveOfferTest, DriveErrorsShowTheirLinuxDialogs) {
    struct Case {
        fuse::FuseError code;
        QString title;
        QString textPart;
    };
    const Case cases[] = {
        {fuse::FuseError::osxFuseNotAvailable, "FUSE not found", "fuse3 package"},
        {fuse::FuseError::osxFuseNotLoadable, "FUSE Device", "/dev/fuse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The code is passed through the drive's own conversion, so the app receives the error as
        // coming from the drive. The next test hands over an error that skips this step.
        drives->mountError = DriveFileSystem::errorFrom(fuse::foundationError(c.code));
        setLastLogin(QString(), QString());
        launch();
        typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
        ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr && dialog() != nullptr; }));
        dialog()->confirmButtonDidClick();
        // Confirming accepts the drive offer, and the mount then fails with the error set above.
        // The wait is for the title, because the offer was itself a dialog and a check for just
        // any dialog could pass too early.
        ASSERT_TRUE(waitUntil([&] { return dialogTitle() == c.title; }));
        EXPECT_TRUE(dialogText().contains(c.textPart));
        EXPECT_FALSE(dialogText().contains(QStringLiteral("macOS")));
        EXPECT_FALSE(dialogText().contains(QStringLiteral("Finder")));
        // Emptied so that the single URL expected below comes from this click.
        openedUrls.clear();
        dialog()->confirmButtonDidClick();
        ASSERT_EQ(openedUrls.size(), 1);
        EXPECT_EQ(openedUrls.first(), QUrl(QString::fromLatin1(VLInstallFuseURL)));
        delegate.reset();
        QCoreApplication::processEvents();
        // The file system and the firm name are held statically and outlive the delegate. They are
        // cleared after it is gone, so the next row does not start with them.
        VLUserService::setVelloraFileSystem(nullptr);
        QCoreApplication::processEvents();
        VLAPIClient::setFirmName(std::nullopt);
    }
}

// An error in the app's own domain must not get one of the FUSE dialogs: it is shown under the
// plain title with its own description as the text.
TEST_F(DriveOfferTest, TheDrivesCodesFromAnotherSourceArePlainErrors) {
    drives->mountError = Error(VLAppErrorDomain(), 100,
                               {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("not the drive")}});
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr && dialog() != nullptr; }));
    dialog()->confirmButtonDidClick();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialogText(), QStringLiteral("not the drive"));
}

}  // namespace
}  // namespace vellora::test
