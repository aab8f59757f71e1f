/*
 * Drives a VLAuthManager through sign-in, sign-out, launch-at-login and biometric saves and loads,
 * then checks what is left in the keychain, the app defaults and the autostart folder. One fixture
 * repeats its cases over an in-memory keychain and a Secret Service one. The other uses the
 * in-memory keychain alone and can make it refuse. Managers share no object with each other: they
 * meet in the shared keychain, the defaults and the biometric context maker, so a newly built
 * manager sees what an earlier one stored. Setup must install the keychain before a case uses a
 * manager, and teardown takes it and the maker back.
 */
#include "services/network/ApiErrors.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLLaunchAtLogin.h"

#include "Keychain.h"
#include "LocalAuthentication.h"
#include "SharedDefaults.h"

#include "QtPrinters.h"
#include "SessionTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vellora;
using platform::Keychain;

namespace {

enum class Store { InMemory, SecretService };

void PrintTo(Store store, std::ostream* out) {
    *out << (store == Store::InMemory ? "InMemory" : "SecretService");
}

std::string storeName(const testing::TestParamInfo<Store>& info) {
    return info.param == Store::InMemory ? "InMemory" : "SecretService";
}

// The optional from initWithFirm is dereferenced unchecked, so pass only values it accepts.
VLCredentials credentials(const char* login, const char* token, const char* firm = "acme") {
    return *VLCredentials::initWithFirm(QString::fromUtf8(firm), QString::fromUtf8(login), QString::fromUtf8(token));
}

// Every case runs against the fake keychain and against the session's real
// keyring (gnome-keyring under scripts/test).
class VLAuthManagerTest : public testing::TestWithParam<Store> {
protected:
    // A skip returns before keychain_ is set. GoogleTest still runs TearDown after a skip in
    // SetUp, which is why TearDown tests the pointer before wiping.
    void SetUp() override {
        if (GetParam() == Store::SecretService) {
            if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
                GTEST_SKIP() << "no D-Bus session with a keyring (run through scripts/test)";
            keychain_ = std::make_shared<platform::SecretServiceKeychain>();
        } else {
            keychain_ = std::make_shared<platform::InMemoryKeychain>();
        }
        Keychain::setShared(keychain_);
        VLLaunchAtLogin::setLauncherProgram(home_.root() + QStringLiteral("/bin/LoginLauncher"));
        // A real keyring outlives the process, so an interrupted run may have left items that
        // would break cases expecting none at the start.
        wipeItems();
    }
    void TearDown() override {
        if (keychain_) wipeItems();
        Keychain::setShared(nullptr);
        platform::LAContext::setMaker(nullptr);
    }

    // Removes just the two items the cases use, leaving the rest of the user's keyring alone. The
    // results are ignored because an item is often absent, as it is before the first save.
    void wipeItems() {
        keychain_->remove(QString::fromLatin1(VLKeychainKey), QStringLiteral("credentials"));
        keychain_->remove(QString::fromLatin1(VLLoginAppOnLaunchKeychainKey), QStringLiteral("credentials"));
    }

    // Every new biometric context is this fake.
    std::shared_ptr<platform::FakeLAContext> userAnswers(bool agrees) {
        auto context = std::make_shared<platform::FakeLAContext>(agrees);
        platform::LAContext::setMaker([context] { return context; });
        return context;
    }

    std::optional<Error> save(VLAuthManager& manager, const VLCredentials& c) {
        // Starting from an error makes a callback that never runs look like a failed save instead
        // of a successful one. The callback has to run before saveCredentials returns, since
        // result is read straight after.
        std::optional<Error> result = error::vl_errorWithDomain(QStringLiteral("test"), QStringLiteral("not called"));
        manager.saveCredentials(c, [&](const std::optional<Error>& error) { result = error; });
        return result;
    }

    // An empty result can mean a refused prompt, no matching item or a callback that did not run.
    // Cases that care which one it was need a further check.
    std::optional<VLCredentials> load(VLAuthManager& manager, const char* login, const char* firm = "acme") {
        std::optional<VLCredentials> result;
        manager.loadCredentialsForLoginItem(
            VLLoginItem::initWithFirm(QString::fromUtf8(firm), QString::fromUtf8(login)),
            [&](std::optional<VLCredentials> c) { result = std::move(c); });
        return result;
    }

    bool autostartEntryExists() const { return QFileInfo::exists(VLLaunchAtLogin::autostartEntryPath()); }
    // A key that was never written reads as false, the same as one stored as false.
    bool onceFlag() const {
        return platform::appDefaults()->value(QString::fromLatin1(VLLaunchAtLoginEnabledOnceDefaultsKey)).toBool();
    }

    test::PrivateConfigHome home_;
    std::shared_ptr<Keychain> keychain_;
};

TEST_P(VLAuthManagerTest, LaunchAtLoginCredentialsRoundTripAndClear) {
    VLAuthManager manager;
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());

    manager.saveLaunchAtLoginCredentials(credentials("ann@acme.test", "token-1"));
    // Reading through a second manager shows that the credentials come from the keychain and not
    // from the memory of the manager that saved them.
    const auto read = VLAuthManager().readLaunchAtLoginCredentials();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->firm(), "acme");
    EXPECT_EQ(read->login(), "ann@acme.test");
    EXPECT_EQ(read->authToken(), "token-1");

    manager.clearLaunchAtLoginToken();
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
}

TEST_P(VLAuthManagerTest, TheTokenNeverReachesAPlainFile) {
    VLAuthManager manager;
    manager.onLogin(credentials("ann@acme.test", "secret-session-token"));
    // Without this check the file search below would also pass if the token had never been stored
    // anywhere.
    ASSERT_TRUE(manager.readLaunchAtLoginCredentials());
    manager.setLoginItem(VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test")));
    EXPECT_FALSE(home_.anyFileContains("secret-session-token"));
}

// The first sign-in turns the feature on and sets a flag in the defaults. That flag outlasts
// switching the feature off, so token-3 is neither stored nor able to turn it on again.
TEST_P(VLAuthManagerTest, FirstSignInSwitchesLaunchAtLoginOnOnlyOnce) {
    {
        VLAuthManager manager;
        EXPECT_FALSE(manager.isLaunchAtLoginEnabled());
        manager.onLogin(credentials("ann@acme.test", "token-1"));
        EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
        EXPECT_TRUE(autostartEntryExists());
        EXPECT_TRUE(onceFlag());
        EXPECT_EQ(manager.readLaunchAtLoginCredentials()->authToken(), "token-1");

        // Each later sign-in refreshes the token while it is on.
        VLAuthManager().onLogin(credentials("ann@acme.test", "token-2"));
        EXPECT_EQ(manager.readLaunchAtLoginCredentials()->authToken(), "token-2");

        // The user switches it off: the entry and the token go.
        manager.launchAtLogin(false, std::nullopt);
        EXPECT_FALSE(autostartEntryExists());
        EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
    }
    // Later sign-ins leave it off and store nothing.
    VLAuthManager later;
    EXPECT_FALSE(later.isLaunchAtLoginEnabled());
    later.onLogin(credentials("ann@acme.test", "token-3"));
    EXPECT_FALSE(later.isLaunchAtLoginEnabled());
    EXPECT_FALSE(autostartEntryExists());
    EXPECT_FALSE(later.readLaunchAtLoginCredentials());
}

TEST_P(VLAuthManagerTest, FailedSignInAndSignOutRemoveTheLaunchAtLoginItem) {
    VLAuthManager manager;
    manager.onLogin(credentials("ann@acme.test", "token-1"));
    ASSERT_TRUE(manager.readLaunchAtLoginCredentials());

    // An empty optional is how a failed sign-in is reported to the manager.
    manager.onLogin(std::nullopt);
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());  // only the token goes

    manager.onLogin(credentials("ann@acme.test", "token-2"));
    ASSERT_TRUE(manager.readLaunchAtLoginCredentials());
    manager.onLogout();
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
}

TEST_P(VLAuthManagerTest, AFailedSignInBeforeAnyOtherLeavesLaunchAtLoginOff) {
    VLAuthManager manager;
    manager.onLogin(std::nullopt);
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled());
    // The failure must not use up the one-time switch, or the first successful sign-in would no
    // longer turn the feature on.
    EXPECT_FALSE(onceFlag());
    EXPECT_FALSE(autostartEntryExists());
}

// There is one biometric slot, whatever the login: saving token-b overwrites token-a. A load then
// compares both firm and login with the stored item, so ann finds nothing, and neither does bob
// under the firm "other".
TEST_P(VLAuthManagerTest, BiometricSaveReplacesTheItemOfAnotherLogin) {
    auto prompt = userAnswers(true);
    VLAuthManager manager;
    EXPECT_FALSE(save(manager, credentials("ann@acme.test", "token-a")));
    EXPECT_FALSE(save(manager, credentials("bob@acme.test", "token-b")));
    // Checked before any load, because loading prompts on the same fake and replaces the reason.
    EXPECT_EQ(prompt->lastReason(), "authenticate using biometrics");

    EXPECT_FALSE(load(manager, "ann@acme.test"));
    const auto bob = load(manager, "bob@acme.test");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->authToken(), "token-b");
    EXPECT_EQ(prompt->lastReason(), "access the app using biometrics");
    // Another firm with the same login is another item.
    EXPECT_FALSE(load(manager, "bob@acme.test", "other"));
}

TEST_P(VLAuthManagerTest, RefusedPromptStoresNothingAndLoadsNothing) {
    userAnswers(true);
    VLAuthManager manager;
    ASSERT_FALSE(save(manager, credentials("ann@acme.test", "token-a")));

    // Swapping the maker affects the manager already built, since it asks for a context at each
    // operation and not once at construction.
    userAnswers(false);
    const auto refused = save(manager, credentials("bob@acme.test", "token-b"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), platform::LAError::UserCancel);
    // Ann's item is still there; this load is empty because its own prompt is refused too. Only
    // the agreeing prompt below can show that the item survived.
    EXPECT_FALSE(load(manager, "ann@acme.test"));

    userAnswers(true);
    EXPECT_TRUE(load(manager, "ann@acme.test"));  // the refused save left ann's item
}

TEST_P(VLAuthManagerTest, PasswordItemIsMigratedUnderThePromptThatLoadedIt) {
    // Written straight to the keychain because this older shape holds a password where a current
    // item holds a token.
    keychain_->write(QString::fromLatin1(VLKeychainKey), QStringLiteral("credentials"),
                     R"({"firm":"acme","login":"ann@acme.test","password":"hunter2"})");
    auto loading = userAnswers(true);
    VLAuthManager manager;
    auto old = load(manager, "ann@acme.test");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->needsMigration());
    EXPECT_EQ(old->migrationContext(), loading);

    // From here a new context would be this second fake. Its count staying at 0 proves that the
    // save reused the context carried by the loaded credentials.
    auto other = userAnswers(true);
    old->migrateToAuthToken(QStringLiteral("token-new"));
    EXPECT_FALSE(save(manager, *old));
    EXPECT_EQ(other->prompts(), 0);  // saved under the loading prompt
    // One prompt for the load and one for the save.
    EXPECT_EQ(loading->prompts(), 2);

    // This load prompts on the second fake, so the counts had to be checked before it.
    const auto migrated = load(manager, "ann@acme.test");
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->authToken(), "token-new");
    EXPECT_TRUE(migrated->password().isEmpty());
}

// These calls need no biometric prompt, so no fake is installed. With no item, both delete and
// update fail; update does not create one. The first create succeeds, a second fails as a
// duplicate, and update then replaces "t" with "t3".
TEST_P(VLAuthManagerTest, KeychainItemErrorsCarryTheirTexts) {
    VLAuthManager manager;
    const auto invalidate = manager.secItemsInvalidate();  // nothing to delete
    ASSERT_TRUE(invalidate);
    EXPECT_EQ(invalidate->localizedDescription(), "Error invalidating keychain item.");
    EXPECT_EQ(invalidate->domain(), VLAppErrorDomain());

    const auto update = manager.secItemUpdateForCredentials(credentials("ann@acme.test", "t"));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->localizedDescription(), "Error updating keychain item.");

    ASSERT_FALSE(manager.secItemCreateForCredentials(credentials("ann@acme.test", "t")));
    const auto duplicate = manager.secItemCreateForCredentials(credentials("ann@acme.test", "t2"));
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->localizedDescription(), "Error creating keychain item.");

    EXPECT_FALSE(manager.secItemUpdateForCredentials(credentials("ann@acme.test", "t3")));
    EXPECT_EQ(manager.secItemReadForFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test"))->authToken(), "t3");
}

TEST_P(VLAuthManagerTest, ClearingAnAbsentItemPrintsNothingAndChangesNothing) {
    // Has to exist before the clear, or the messages it prints would be missed.
    test::LogCatcher log;
    VLAuthManager manager;
    manager.clearLaunchAtLoginToken();
    // Nothing to clear is the usual case at every sign-in and sign-out.
    EXPECT_FALSE(
        test::LogCatcher::messages().join(QLatin1Char('\n')).contains(QStringLiteral("clearLaunchAtLoginToken")))
        << test::LogCatcher::messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
}

// Runs each case of the fixture once per store, with the store's name as the suffix, so a failure
// shows which keychain it came from.
INSTANTIATE_TEST_SUITE_P(Keychains, VLAuthManagerTest, testing::Values(Store::InMemory, Store::SecretService),
                         storeName);

// Cases that do not depend on the keychain behind.
class VLAuthManagerFakeTest : public testing::Test {
protected:
    // No wipe is needed here: GoogleTest builds a new fixture object for each case, and with it an
    // empty keychain.
    void SetUp() override {
        Keychain::setShared(keychain_);
        VLLaunchAtLogin::setLauncherProgram(home_.root() + QStringLiteral("/bin/LoginLauncher"));
    }
    void TearDown() override {
        Keychain::setShared(nullptr);
        platform::LAContext::setMaker(nullptr);
    }

    test::PrivateConfigHome home_;
    // Held by its concrete type because cases call setRefusing on it.
    std::shared_ptr<platform::InMemoryKeychain> keychain_ = std::make_shared<platform::InMemoryKeychain>();
};

TEST_F(VLAuthManagerFakeTest, RememberedLoginRoundTripAndDriveFlag) {
    VLAuthManager manager;
    EXPECT_FALSE(manager.loginItem());
    manager.onDiskConnectionChangedTo(true);  // nothing remembered: nothing to set
    EXPECT_FALSE(manager.loginItem());

    manager.setLoginItem(VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test")));
    // The flag is set through another manager and read through the first, so it must have gone
    // through the stored login item.
    VLAuthManager().onDiskConnectionChangedTo(true);
    auto item = manager.loginItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->login(), "ann@acme.test");
    EXPECT_TRUE(item->shouldConnectDisk);

    manager.setLoginItem(std::nullopt);
    EXPECT_FALSE(manager.loginItem());
}

// Two sign-ins and a sign-out run once with a working keychain and once with a refusing one. An
// absent item stays quiet, while a keychain that refuses must leave a status line in the log.
TEST_F(VLAuthManagerFakeTest, SignInsWithNothingKeptPrintNoKeyringLineAndARefusingKeyringDoes) {
    const struct {
        const char* name;
        bool refusing;
        bool printed;
    } cases[] = {
        {"nothing kept", false, false},
        {"keyring refusing", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain_->setRefusing(c.refusing);
        test::LogCatcher log;
        VLAuthManager manager;
        const auto kept =
            VLCredentials::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test"), QStringLiteral("t"));
        manager.onLogin(kept);
        manager.onLogin(kept);
        manager.onLogout();
        const QString printed = test::LogCatcher::messages().join(QLatin1Char('\n'));
        EXPECT_EQ(printed.contains(QStringLiteral("clearLaunchAtLoginToken status")), c.printed)
            << printed.toStdString();
    }
    keychain_->setRefusing(false);
}

// Broken JSON in the defaults counts as no remembered login and does not throw.
TEST_F(VLAuthManagerFakeTest, UnreadableRememberedLoginReadsAsNone) {
    platform::appDefaults()->setValue(QString::fromLatin1(VLCredentialsDefaultsKey), QStringLiteral("{not json"));
    EXPECT_FALSE(VLAuthManager().loginItem());
}

// With no maker installed the platform's own context is used, and it reports biometrics as
// unavailable.
TEST_F(VLAuthManagerFakeTest, BiometricsAreUnavailableOnThisDesktop) {
    VLAuthManager manager;
    EXPECT_FALSE(manager.canEvaluteBiometricsAuthPolicy());
    // And a prompt on it fails without touching the keychain.
    bool called = false;
    manager.loadCredentialsForLoginItem(VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann")),
                                        [&](std::optional<VLCredentials> c) {
                                            called = true;
                                            EXPECT_FALSE(c);
                                        });
    // The expectation inside the callback proves nothing unless the callback ran.
    EXPECT_TRUE(called);

    platform::LAContext::setMaker([] { return std::make_shared<platform::FakeLAContext>(true); });
    EXPECT_TRUE(VLAuthManager().canEvaluteBiometricsAuthPolicy());
}

// The prompt agrees, so the error can only come from the keychain. An empty result, whether from
// success or from a callback that never ran, fails the assertion.
TEST_F(VLAuthManagerFakeTest, RefusingKeychainFailsLoudlyForBiometricItems) {
    platform::LAContext::setMaker([] { return std::make_shared<platform::FakeLAContext>(true); });
    keychain_->setRefusing(true);
    VLAuthManager manager;
    std::optional<Error> result;
    manager.saveCredentials(credentials("ann@acme.test", "t"), [&](const std::optional<Error>& e) { result = e; });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->localizedDescription(), "Error creating keychain item.");
}

TEST_F(VLAuthManagerFakeTest, NoTokenIsKeptWhenLaunchAtLoginCannotBeSwitchedOn) {
    // A file where the autostart folder should be: the entry cannot be written.
    QDir().mkpath(home_.configHome());
    // A plain file in the folder's place stops its creation even for root, whom permissions would
    // not stop. The config folder is made first because the file cannot be opened without it.
    QFile blocker(home_.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    VLAuthManager manager;
    manager.onLogin(credentials("ann@acme.test", "token-1"));
    // Switching on has to succeed before the token is stored; otherwise a token would stay in the
    // keychain with no autostart entry to use it.
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled());
    EXPECT_FALSE(manager.readLaunchAtLoginCredentials());
}

}  // namespace
