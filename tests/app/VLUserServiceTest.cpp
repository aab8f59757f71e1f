/*
 * Drives a VLUserService through firm check, sign-in, sign-out and the connecting and
 * disconnecting of its drive, against a test portal, an in-memory keychain and a fake drive. A
 * test sets a fault or a hold, makes a call and runs the event loop until the completion has
 * filled a result; then it reads the store, the stored credentials, the portal's requests and the
 * drive log. The drive slot, mount point and volume opener are static rather than part of one
 * service, so the fixture sets them before each test and clears them after it.
 */
#include "services/network/ApiErrors.h"
#include "services/records/Actor.h"
#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLLaunchAtLogin.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include "Keychain.h"
#include "SharedDefaults.h"
#include "foundation/FuseError.h"

#include "FakeDriveFileSystem.h"
#include "PortalFixture.h"
#include "QtPrinters.h"
#include "SessionTestSupport.h"
#include "StoreApplicationServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace vellora::test {
namespace {

using portal::Fault;

// done separates an answer without error from no answer yet, which the other fields cannot. The
// user is a borrowed pointer, the same one the service gives as its current user, so it has to be
// read before a sign-out empties the store.
struct LoginResult {
    bool done = false;
    User* user = nullptr;
    std::optional<Error> error;
    bool needsCode2FA = false;
};

struct ErrorResult {
    bool done = false;
    std::optional<Error> error;
};

// The returned completion writes through a reference, so the result has to stay alive until the
// answer arrives. Callers keep it in their own scope and wait for done there.
VLUserService::ErrorCompletion into(ErrorResult& result) {
    return [&result](const std::optional<Error>& error) {
        result.done = true;
        result.error = error;
    };
}

// No error reads as an empty text, which lets a table keep success and failure in one column of
// expected texts.
QString textOf(const std::optional<Error>& error) {
    return error ? error->localizedDescription() : QString();
}

class VLUserServiceTest : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        store_ =
            std::make_unique<VLPersistenceController>([](VLPersistenceController*, const std::optional<Error>&) {});
        storeServices_ = std::make_unique<StoreApplicationServices>(store_.get());
        ApplicationServices::setShared(storeServices_.get());
        platform::Keychain::setShared(keychain_);
        VLLaunchAtLogin::setLauncherProgram(home_.root() + QStringLiteral("/bin/LoginLauncher"));
        VLUserService::setVelloraDriveMountPoint(mountPoint_.path());
        // Collects the addresses the service wants to show, so no file manager opens and a test
        // can check that a failed or cancelled connect opened nothing.
        VLUserService::setVolumeOpener([this](const QUrl& url) { opened_.append(url); });
        // From here on, drives are made by the fake and write to the log that drives_ shares with
        // it. Nothing is really mounted, and tests steer the fake through that same log.
        FakeDriveFileSystem::install(drives_);
        // Built last, once the store, shared services, keychain, mount point and fake drive are in
        // place for it to use.
        service_ = std::make_unique<VLUserService>(store_.get());
    }
    void TearDown() override {
        // The service goes first, then the drive in the static slot. The turn of the event loop
        // after that lets work queued by their end run while the fake maker and the keychain are
        // still set; only then are the hooks cleared.
        service_.reset();
        VLUserService::setVelloraFileSystem(nullptr);
        QCoreApplication::processEvents();
        DriveFileSystem::setMaker(nullptr);
        VLUserService::setVolumeOpener(nullptr);
        VLUserService::setVelloraDriveMountPoint(QString());
        VLLaunchAtLogin::setLauncherProgram(QString());
        platform::Keychain::setShared(nullptr);
        PortalFixture::TearDown();
    }

    // Turns the asynchronous sign-in into a plain call by running the event loop until the
    // completion has come. The 3600 is a session length, given on every call so that the sign-in
    // test can show it is not sent with the password.
    LoginResult login(const QString& email, const QString& password, const QString& token = {},
                      const QString& code = {}) {
        LoginResult result;
        service_->loginWithUsername(email, password, token, code, 3600,
                                    [&result](User* user, const std::optional<Error>& error, bool needsCode) {
                                        result.done = true;
                                        result.user = user;
                                        result.error = error;
                                        result.needsCode2FA = needsCode;
                                    });
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    ErrorResult checkFirm(const QString& firm) {
        ErrorResult result;
        service_->checkFirmName(firm, into(result));
        EXPECT_FALSE(result.done);  // never before the call returns
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    // Waits for the answer, so a connect that a held mount keeps open would time out here. Tests
    // that hold the mount start that connect on the service directly and use this helper only
    // where an answer is due.
    ErrorResult connectDrive(const QString& token = QStringLiteral("demo-token")) {
        ErrorResult result;
        service_->connectVelloraDriveWithAuthToken(token, into(result));
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    // Needs no service object, because the drive slot is static. The flag decides what is
    // remembered: true also forgets that the drive should be connected next time, false leaves
    // that as it was.
    static ErrorResult disconnectDrive(bool intentioned) {
        ErrorResult result;
        VLUserService::disconnectVelloraDriveIntentioned(intentioned, into(result));
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    int usersInStore() const {
        return int(managedobject::vl_objectCountWithContext<User>(store_->managedObjectContext()));
    }
    // A new manager for each read shows what was really stored, not what one object still holds in
    // memory.
    std::optional<VLCredentials> launchAtLoginCredentials() { return VLAuthManager().readLaunchAtLoginCredentials(); }
    bool launchAtLoginSwitchedOn() const { return QFileInfo::exists(VLLaunchAtLogin::autostartEntryPath()); }

    void addStaff(const nlohmann::json& user) {
        portal->withState([&](portal::PortalState& state) {
            state.firm("demo")->users.push_back(user);
            return 0;
        });
    }
    // A request keeps its query apart from its path, so calls are counted whichever token they
    // carry.
    int requestsTo(const std::string& method, const std::string& path) const {
        int count = 0;
        for (const auto& r : requests())
            if (r.method == method && r.path == path) ++count;
        return count;
    }
    // shouldConnectDisk() dereferences the login item without a check, so a test that reads it has
    // to call this first.
    void rememberLogin() {
        VLAuthManager().setLoginItem(
            VLLoginItem::initWithFirm(QStringLiteral("demo"), QStringLiteral("demo@example.com")));
    }
    bool shouldConnectDisk() { return VLAuthManager().loginItem()->shouldConnectDisk; }

    PrivateConfigHome home_;
    QTemporaryDir mountPoint_;
    std::shared_ptr<platform::InMemoryKeychain> keychain_ = std::make_shared<platform::InMemoryKeychain>();
    std::shared_ptr<FakeDriveLog> drives_ = std::make_shared<FakeDriveLog>();
    QList<QUrl> opened_;
    // Members are destroyed in reverse order. The shared services and the user service were both
    // given the store's raw pointer, so they are declared after the store and go before it.
    std::unique_ptr<VLPersistenceController> store_;
    std::unique_ptr<StoreApplicationServices> storeServices_;
    std::unique_ptr<VLUserService> service_;
};

// ---- Firm check ----

TEST_F(VLUserServiceTest, FirmCheckAcceptsOnlyAListedFirm) {
    EXPECT_FALSE(checkFirm(QStringLiteral("demo")).error);
    const auto request = requests().back();
    EXPECT_EQ(request.path, "/api/v1/subdomains");
    EXPECT_EQ(request.queryValue("value_eq"), "demo");
    // Nobody is signed in at this point, so the request must go out without a token.
    EXPECT_FALSE(request.queryValue("auth_token"));

    struct Case {
        const char* name;
        std::optional<Fault> fault;
        const char* text;
    };
    // A status of 200 is not enough: an answer without a list, or with no body, counts as a firm
    // that is not listed. Only the failing status brings the server error text.
    const Case cases[] = {
        {"unknown firm", std::nullopt, "Invalid firm domain"},
        {"no list", Fault{"GET", "/api/v1/subdomains", 1, Fault::Kind::status, 200, "{}"}, "Invalid firm domain"},
        {"empty answer", Fault{"GET", "/api/v1/subdomains", 1, Fault::Kind::status, 200, ""}, "Invalid firm domain"},
        {"server error", Fault{"GET", "/api/v1/subdomains", 1, Fault::Kind::status, 500, ""},
         VLServerInternalErrorMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        if (c.fault) portal->addFault(*c.fault);
        // A row with a fault asks for the firm that exists, so its error comes from the faulty
        // answer and not from the name.
        const auto result = checkFirm(c.fault ? QStringLiteral("demo") : QStringLiteral("nosuchfirm"));
        EXPECT_EQ(textOf(result.error), QString::fromLatin1(c.text));
    }
}

// ---- Sign-in ----

TEST_F(VLUserServiceTest, PasswordSignInLoadsActorAndFirmAndRemembersTheToken) {
    const auto result = login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_FALSE(result.error) << textOf(result.error).toStdString();
    ASSERT_TRUE(result.user);
    EXPECT_FALSE(result.needsCode2FA);
    EXPECT_EQ(result.user, service_->currentlyLoggedInUser());
    // 11 is the user's id and 21 the actor's. A sign-in by stored token gets no user record and
    // takes 21 for the user instead, so the two ways give different ids for the same person.
    EXPECT_EQ(result.user->id_(), 11);
    EXPECT_EQ(result.user->authToken(), "demo-token");
    EXPECT_EQ(result.user->firmName(), "demo");
    EXPECT_EQ(result.user->username(), "demo@example.com");
    ASSERT_TRUE(result.user->actor());
    EXPECT_EQ(result.user->actor()->id_(), 21);
    ASSERT_TRUE(result.user->firm());
    EXPECT_EQ(result.user->firm()->ownerId(), 11);

    // The password went once, without code or session length; the rest with
    // the new token.
    const auto sent = requests();
    // At least the token, actor and firm requests are expected. The size is asserted because the
    // lines below index into the list.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0].path, "/api/v1/auth_tokens");
    const auto body = nlohmann::json::parse(sent[0].body);
    // The whole body is compared, so any extra field, such as an empty code or the session length,
    // fails the test.
    EXPECT_EQ(body, (nlohmann::json{{"user", {{"email", "demo@example.com"}, {"password", "demo-password"}}}}));
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].queryValue("auth_token"), "demo-token");

    // The first sign-in switches launch at login on with these credentials.
    EXPECT_TRUE(launchAtLoginSwitchedOn());
    const auto stored = launchAtLoginCredentials();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->firm(), "demo");
    EXPECT_EQ(stored->login(), "demo@example.com");
    EXPECT_EQ(stored->authToken(), "demo-token");
}

TEST_F(VLUserServiceTest, TwoStepAccountAsksForItsCodeThenSignsInWithIt) {
    // The flag means that a code is wanted, not that one was wrong. The first try sends none and
    // gets the flag along with an error; the second sends a wrong code and gets only an error.
    // Neither leaves a user in the store.
    const auto asked = login(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"));
    EXPECT_TRUE(asked.needsCode2FA);
    EXPECT_FALSE(asked.user);
    EXPECT_TRUE(textOf(asked.error).contains(QStringLiteral("Please, provide 2FA code[0].")));
    EXPECT_EQ(usersInStore(), 0);
    EXPECT_FALSE(launchAtLoginCredentials());

    const auto wrong =
        login(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), {}, QStringLiteral("000000"));
    EXPECT_FALSE(wrong.needsCode2FA);
    EXPECT_FALSE(wrong.user);
    EXPECT_TRUE(textOf(wrong.error).contains(QStringLiteral("Invalid 2FA code")));

    const auto signedIn =
        login(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), {}, QStringLiteral("246810"));
    ASSERT_FALSE(signedIn.error) << textOf(signedIn.error).toStdString();
    ASSERT_TRUE(signedIn.user);
    EXPECT_EQ(signedIn.user->authToken(), "otp-token");
    // Two more requests follow the one that carries the code, for the actor and the firm, so it is
    // the third from the end. Counting from the end skips the two earlier attempts.
    EXPECT_EQ(nlohmann::json::parse(requests()[requests().size() - 3].body)["user"]["code"], "246810");
}

TEST_F(VLUserServiceTest, StoredTokenSignsInWithoutSendingThePassword) {
    // Both a token and a password are given, and the token wins. The password is a text that
    // appears nowhere else, so searching every request body for it shows whether it was sent.
    const auto result =
        login(QStringLiteral("demo@example.com"), QStringLiteral("never-sent"), QStringLiteral("demo-token"));
    ASSERT_FALSE(result.error) << textOf(result.error).toStdString();
    ASSERT_TRUE(result.user);
    EXPECT_EQ(result.user->id_(), 21);  // the actor's id
    EXPECT_EQ(result.user->actorType(), "Employee");
    EXPECT_EQ(result.user->authToken(), "demo-token");
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 0);
    for (const auto& r : requests()) EXPECT_EQ(r.body.find("never-sent"), std::string::npos);
    EXPECT_TRUE(launchAtLoginCredentials());
}

TEST_F(VLUserServiceTest, NoTokenAndNoPasswordFailsAtOnceAndDropsTheLaunchAtLoginToken) {
    // An old token is stored first, so finding none afterwards means the failed sign-in removed
    // it.
    VLAuthManager().saveLaunchAtLoginCredentials(*VLCredentials::initWithFirm(
        QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("old-token")));
    LoginResult result;
    // Called directly because the login() helper would also accept a late answer. With neither
    // token nor password there is nothing to ask the portal, so the completion has to run inside
    // the call.
    service_->loginWithUsername(QStringLiteral("demo@example.com"), QString(), QString(), QString(), 0,
                                [&](User* user, const std::optional<Error>& error, bool needsCode) {
                                    result = {true, user, error, needsCode};
                                });
    ASSERT_TRUE(result.done);  // before the call returned
    EXPECT_FALSE(result.user);
    EXPECT_EQ(textOf(result.error), "Invalid credentials!");
    EXPECT_EQ(result.error->domain(), VLAppErrorDomain());
    EXPECT_FALSE(launchAtLoginCredentials());
    EXPECT_TRUE(requests().empty());
}

TEST_F(VLUserServiceTest, RefusedOrIncompleteSignInLeavesNoUserAndNoCredentials) {
    // This account has a valid password and token, so both client rows below are refused for its
    // actor type and not for wrong credentials.
    addStaff({{"id", 13},
              {"email", "client@example.com"},
              {"password", "client-password"},
              {"auth_token", "client-token"},
              {"actor_id", 23},
              {"actor_type", "CLIENT"}});
    const QString accessDenied =
        QStringLiteral("Access Denied. Your user permissions don't allow you to access the application");
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        const char* token;
        std::optional<Fault> fault;
        QString text;
    };
    // The rows sign in either by password or by token and spoil one step each: the credentials,
    // the account type, the token answer, the actor or the firm. Answers with a good status but a
    // missing id or owner count as invalid, so a half-filled user is never kept.
    const Case cases[] = {
        {"wrong password", "demo@example.com", "wrong-password", "", std::nullopt,
         QString::fromLatin1(VLInvalidLoginErrorMessage)},
        {"client by password", "client@example.com", "client-password", "", std::nullopt, accessDenied},
        {"client by token", "client@example.com", "", "client-token", std::nullopt, accessDenied},
        {"firm request fails", "demo@example.com", "demo-password", "",
         Fault{"GET", "/api/v1/firm", 1, Fault::Kind::status, 500, ""},
         QString::fromLatin1(VLServerInternalErrorMessage)},
        {"actor request fails", "demo@example.com", "", "demo-token",
         Fault{"GET", "/api/v1/current_actor", 1, Fault::Kind::status, 500, ""},
         QString::fromLatin1(VLServerInternalErrorMessage)},
        {"firm without owner", "demo@example.com", "demo-password", "",
         Fault{"GET", "/api/v1/firm", 1, Fault::Kind::status, 200, R"({"firm":{"balance":1}})"},
         QStringLiteral("Invalid server response.")},
        {"actor without id", "demo@example.com", "", "demo-token",
         Fault{"GET", "/api/v1/current_actor", 1, Fault::Kind::status, 200, R"({"actor_type":"Employee"})"},
         QStringLiteral("Invalid server response.")},
        {"answer without user id", "demo@example.com", "demo-password", "",
         Fault{"POST", "/api/v1/auth_tokens", 1, Fault::Kind::status, 201,
               R"({"user":{"actor_type":"Employee","auth_token":"leaked-token"}})"},
         QStringLiteral("Invalid server response.")},
        {"empty answer", "demo@example.com", "demo-password", "",
         Fault{"POST", "/api/v1/auth_tokens", 1, Fault::Kind::status, 201, ""},
         QStringLiteral("Invalid server response.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        if (c.fault) portal->addFault(*c.fault);
        const auto result =
            login(QString::fromUtf8(c.email), QString::fromUtf8(c.password), QString::fromUtf8(c.token));
        EXPECT_FALSE(result.user);
        EXPECT_EQ(textOf(result.error), c.text);
        EXPECT_FALSE(result.needsCode2FA);
        // One of the faulty answers carries a token. No part of it may turn up in the text shown
        // to the user.
        EXPECT_FALSE(textOf(result.error).contains(QStringLiteral("token")));
        EXPECT_EQ(usersInStore(), 0);
        EXPECT_FALSE(launchAtLoginCredentials());
        // Only a sign-in that succeeds may switch launch at login on. The rows share one config
        // home, so an entry left by one row would also fail those after it.
        EXPECT_FALSE(launchAtLoginSwitchedOn());
    }
}

TEST_F(VLUserServiceTest, ActorAndFirmDownloadTogetherAndReportTheFailedOne) {
    ASSERT_TRUE(login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")).user);
    portal->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::status, 500, ""});
    // The firm's answer is held back by 50 ms, so the actor's failure is normally known first. The
    // completion still brings the user with its firm, next to the error of the request that
    // failed.
    portal->addFault({"GET", "/api/v1/firm", 1, Fault::Kind::delay, 200, "", std::chrono::milliseconds(50)});
    bool done = false;
    User* user = nullptr;
    std::optional<Error> error;
    service_->downloadUserDepsWithCompletion([&](User* u, const std::optional<Error>& e) {
        done = true;
        user = u;
        error = e;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(user, service_->currentlyLoggedInUser());
    ASSERT_TRUE(user && user->firm());
    EXPECT_EQ(textOf(error), QString::fromLatin1(VLServerInternalErrorMessage));
}

TEST_F(VLUserServiceTest, BalanceRefreshUpdatesTheSignedInFirm) {
    ASSERT_TRUE(login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")).user);
    // The balance changes on the portal after the sign-in has read the firm, so 777 can reach the
    // local record only through the refresh.
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->firm["balance"] = 777;
        return 0;
    });
    ErrorResult result;
    service_->updateFirmBalanceWithCompletion(into(result));
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(service_->currentlyLoggedInUser()->firm()->balance(), 777);
}

// ---- Sign-out ----

TEST_F(VLUserServiceTest, SignOutEndsTheSessionClearsTheStoreAndForgetsTheToken) {
    ASSERT_TRUE(login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")).user);
    // Checked before signing out, so that the missing credentials afterwards are the work of the
    // sign-out.
    ASSERT_TRUE(launchAtLoginCredentials());
    ErrorResult result;
    service_->logoutWithCompletion(into(result));
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 1);
    EXPECT_EQ(usersInStore(), 0);
    EXPECT_FALSE(launchAtLoginCredentials());
    EXPECT_TRUE(launchAtLoginSwitchedOn());  // the switch stays as the user set it
}

TEST_F(VLUserServiceTest, SignOutOfAnExpiredSessionSucceedsAndAFailedOneStillClears) {
    struct Case {
        const char* name;
        int status;
        QString text;
    };
    // With 401 the portal says the session is already over, which is what a sign-out wants, so it
    // counts as success. With 500 the error is reported, yet the local user and token are removed
    // all the same.
    const Case cases[] = {
        {"expired", 401, QString()},
        {"server error", 500, QString::fromLatin1(VLServerInternalErrorMessage)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round signs in again because the sign-out before it emptied the store and dropped
        // the credentials.
        ASSERT_TRUE(login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")).user);
        portal->clearFaults();
        portal->addFault({"DELETE", "/api/v1/sessions", 1, Fault::Kind::status, c.status, ""});
        ErrorResult result;
        service_->logoutWithCompletion(into(result));
        ASSERT_TRUE(waitUntil([&] { return result.done; }));
        EXPECT_EQ(textOf(result.error), c.text);
        EXPECT_EQ(usersInStore(), 0);
        EXPECT_FALSE(launchAtLoginCredentials());
    }
}

// ---- The drive ----

TEST_F(VLUserServiceTest, ConnectMountsAtTheMountPointAndDisconnectReleasesTheDrive) {
    rememberLogin();
    EXPECT_FALSE(service_->isVelloraDriveConnected());
    const auto connected = connectDrive();
    EXPECT_FALSE(connected.error) << textOf(connected.error).toStdString();
    EXPECT_TRUE(service_->isVelloraDriveConnected());
    ASSERT_EQ(drives_->mounts.size(), 1);
    // A log line joins the mount point, the token and the firm with bars, so one comparison covers
    // all three.
    EXPECT_EQ(drives_->mounts[0], mountPoint_.path() + QStringLiteral("|demo-token|demo"));
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0], QUrl::fromLocalFile(mountPoint_.path()));
    EXPECT_TRUE(shouldConnectDisk());

    // Connected: a second connect is refused and the drive stays.
    const auto again = connectDrive();
    EXPECT_EQ(textOf(again.error), "Failed to connect Vellora Drive (-7000)");
    EXPECT_EQ(again.error->domain(), VLNetworkErrorDomain());
    // Still one drive made: the second connect was turned down before another drive was created.
    EXPECT_EQ(drives_->made, 1);

    const auto disconnected = disconnectDrive(true);
    EXPECT_FALSE(disconnected.error);
    EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
    EXPECT_FALSE(service_->isVelloraDriveConnected());
    EXPECT_FALSE(shouldConnectDisk());
    // The slot is empty as soon as the disconnect is answered, but the drive object itself may be
    // destroyed a little later, so that is waited for.
    EXPECT_TRUE(waitUntil([&] { return drives_->destroyed == 1; }));
}

TEST_F(VLUserServiceTest, ConnectMakesAMissingMountPointPrivateAndReportsOneItCannotMake) {
    QFile blocker(mountPoint_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QDir(mountPoint_.path()).mkdir(QStringLiteral("existing"));
    struct Case {
        const char* name;
        const char* folder;
        bool connects;
    };
    // Only the last folder of the path is created. A missing parent is reported as an error rather
    // than made too, and so is a parent that is a plain file.
    const Case cases[] = {
        {"missing folder", "Vellora", true},
        {"existing folder", "existing", true},
        {"under a file", "file/Vellora", false},
        {"under a missing folder", "missing/Vellora", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rememberLogin();
        const QString path = mountPoint_.filePath(QString::fromUtf8(c.folder));
        VLUserService::setVelloraDriveMountPoint(path);
        // The log runs on through all rows, so the count is taken before each connect and compared
        // with itself afterwards.
        const int made = drives_->made;
        const auto result = connectDrive();
        if (c.connects) {
            EXPECT_FALSE(result.error) << textOf(result.error).toStdString();
            EXPECT_TRUE(service_->isVelloraDriveConnected());
            ASSERT_FALSE(drives_->mounts.isEmpty());
            EXPECT_TRUE(drives_->mounts.last().startsWith(path + QLatin1Char('|')));
            const QFileInfo folder(path);
            EXPECT_TRUE(folder.isDir());
            // Only the folder the service made is checked: group and others get no rights, and the
            // owner keeps the execute bit needed to enter it. The existing folder's rights are
            // left out of the test.
            if (QString::fromUtf8(c.folder) == QStringLiteral("Vellora")) {
                EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                          QFile::Permissions());
                EXPECT_TRUE(folder.permissions() & QFile::ExeOwner);
            }
            // The drive has to go before the next row, where a connect would otherwise be refused
            // because one is already there.
            EXPECT_FALSE(disconnectDrive(true).error);
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain(), "NSPOSIXErrorDomain");
            // Only the start of the text is compared, since what follows the colon depends on why
            // the folder could not be made.
            const QString expected = QStringLiteral("The mount point %1 could not be created: ").arg(path);
            EXPECT_TRUE(textOf(result.error).startsWith(expected)) << textOf(result.error).toStdString();
            EXPECT_EQ(drives_->made, made);  // no drive tried
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_FALSE(service_->isVelloraDriveConnected());
            EXPECT_FALSE(shouldConnectDisk());
        }
    }
}

// The drive takes the actor this sign-in already read, so connecting sends
// no second current_actor; a token other than the signed-in one carries none.
TEST_F(VLUserServiceTest, TheDriveIsHandedTheActorOfThisSignIn) {
    ASSERT_TRUE(login(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")).user);
    // The sign-in has already asked for the actor, so the count is taken here and must be the same
    // after the connect.
    const int asked = requestsTo("GET", "/api/v1/current_actor");
    ASSERT_FALSE(connectDrive().error);
    ASSERT_EQ(drives_->mountActors.size(), 1u);
    EXPECT_EQ(drives_->mountActors[0], (fuse::SessionActor{21, "Employee", "Dana Demo", true, true}));
    EXPECT_EQ(requestsTo("GET", "/api/v1/current_actor"), asked);

    // The first drive has to leave before a connect with another token is accepted. That token
    // does not belong to the signed-in user, so the actor at hand must not be passed on with it.
    ASSERT_FALSE(disconnectDrive(true).error);
    ASSERT_FALSE(connectDrive(QStringLiteral("another-token")).error);
    ASSERT_EQ(drives_->mountActors.size(), 2u);
    EXPECT_EQ(drives_->mountActors[1], std::nullopt);
}

TEST_F(VLUserServiceTest, QuittingDisconnectsButKeepsTheDriveRemembered) {
    rememberLogin();
    ASSERT_FALSE(connectDrive().error);
    // False stands for a disconnect the user did not ask for, so the login item still says to
    // connect the drive next time.
    EXPECT_FALSE(disconnectDrive(false).error);
    EXPECT_TRUE(shouldConnectDisk());
}

TEST_F(VLUserServiceTest, ConnectWhileTheMountRunsIsRefusedAndTheMountingDriveSurvives) {
    // The hold leaves the fake's mount unanswered until releaseMount(), which keeps the first
    // connect open for as long as the test needs.
    drives_->holdMount = true;
    ErrorResult first;
    service_->connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"), into(first));
    ASSERT_FALSE(first.done);

    // A mount under way is refused with the same error as a finished one. It must not be replaced
    // either: still one drive made and none destroyed.
    const auto second = connectDrive();
    EXPECT_EQ(textOf(second.error), "Failed to connect Vellora Drive (-7000)");
    EXPECT_EQ(drives_->made, 1);
    EXPECT_EQ(drives_->destroyed, 0);

    // The fake answers inside this call, so the first connect is expected to be done without
    // another turn of the event loop.
    drives_->releaseMount();
    ASSERT_TRUE(first.done);
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(service_->isVelloraDriveConnected());
    EXPECT_EQ(drives_->mountsWhileRunning, 0);
}

// A disconnect (a session that ends, quit) while the mount runs: the drive
// cannot be unmounted yet, so it goes as soon as the mount answers; one that
// did not mount needs no unmount. The connect then ends cancelled, opens
// nothing and is not remembered. The other order is the plain disconnect.
TEST_F(VLUserServiceTest, ADisconnectWhileTheMountRunsUnmountsTheDriveWhicheverAnswersFirst) {
    struct Case {
        const char* name;
        bool disconnectFirst;
        bool mountFails;
    };
    const Case cases[] = {
        {"disconnect, then the mount answers", true, false},
        {"disconnect, then the mount fails", true, true},
        {"the mount answers, then disconnect", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied by assignment rather than swapped for a new one, because the
        // installed fake shares this very object and would go on writing to the old one.
        rememberLogin();
        *drives_ = FakeDriveLog();
        drives_->holdMount = true;
        if (c.mountFails)
            drives_->mountError = DriveFileSystem::errorFrom(fuse::foundationError(fuse::FuseError::changeStateFailed));
        opened_.clear();

        ErrorResult connected;
        service_->connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"), into(connected));
        ASSERT_FALSE(connected.done);
        // This query already counts a connect that is still waiting for its mount, whereas
        // isVelloraDriveConnected() is used for the finished state.
        EXPECT_TRUE(service_->isVelloraDriveConnectedOrConnecting());
        ErrorResult disconnected;
        if (c.disconnectFirst) {
            VLUserService::disconnectVelloraDriveIntentioned(false, into(disconnected));
            // It turns false at once although the mount is still running: after a disconnect the
            // drive no longer counts as connecting, even before it can be unmounted.
            EXPECT_FALSE(service_->isVelloraDriveConnectedOrConnecting());
            QCoreApplication::processEvents();
            EXPECT_FALSE(disconnected.done);  // it waits for the mount
            EXPECT_EQ(drives_->unmounts, 0);
        }
        // Releasing the mount ends the connect inside this call. After an earlier disconnect it
        // ends as cancelled, even in the row where the mount itself fails, so the drive's own
        // error does not show.
        drives_->releaseMount();
        ASSERT_TRUE(connected.done);
        if (!c.disconnectFirst) {
            EXPECT_FALSE(connected.error) << textOf(connected.error).toStdString();
            VLUserService::disconnectVelloraDriveIntentioned(false, into(disconnected));
        } else {
            ASSERT_TRUE(connected.error);
            EXPECT_TRUE(VLUserService::isCancelledConnect(*connected.error)) << textOf(connected.error).toStdString();
            EXPECT_TRUE(opened_.isEmpty());
            EXPECT_FALSE(shouldConnectDisk());
        }

        // The disconnect is waited for in every row, since it may need an unmount after the mount
        // has answered.
        ASSERT_TRUE(waitUntil([&] { return disconnected.done; }));
        EXPECT_FALSE(disconnected.error) << textOf(disconnected.error).toStdString();
        // A mount that failed leaves nothing to unmount, so the count stays at 0; in the other two
        // rows the drive is unmounted exactly once.
        EXPECT_EQ(drives_->unmounts, c.mountFails ? 0 : 1);
        EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
        EXPECT_FALSE(service_->isVelloraDriveConnected());
        EXPECT_EQ(drives_->mountsWhileRunning, 0);
        EXPECT_EQ(drives_->mounts.size(), 1);
    }
}

// A connect while the drive before is still going (the same user signing in
// again at once) mounts, with its own token, once that drive is gone; a
// disconnect before then cancels it, and nothing mounts again.
TEST_F(VLUserServiceTest, AConnectWhileTheDriveIsGoingMountsOnceItIsGoneUnlessDisconnectedToo) {
    for (const bool disconnectAgain : {false, true}) {
        SCOPED_TRACE(disconnectAgain ? "disconnected again" : "kept");
        *drives_ = FakeDriveLog();
        drives_->holdMount = true;
        ErrorResult first;
        service_->connectVelloraDriveWithAuthToken(QStringLiteral("first-token"), into(first));
        ErrorResult disconnected;
        VLUserService::disconnectVelloraDriveIntentioned(false, into(disconnected));
        // This affects only mounts that start later. The first one stays open until
        // releaseMount(), while the second drive's mount, if it comes to one, can answer by
        // itself.
        drives_->holdMount = false;

        ErrorResult second;
        service_->connectVelloraDriveWithAuthToken(QStringLiteral("second-token"), into(second));
        EXPECT_FALSE(second.done);
        EXPECT_TRUE(service_->isVelloraDriveConnectedOrConnecting());
        ErrorResult disconnectedAgain;
        if (disconnectAgain) {
            VLUserService::disconnectVelloraDriveIntentioned(false, into(disconnectedAgain));
            // The waiting connect has no drive of its own yet, so the second disconnect can cancel
            // it inside the call, without waiting for the first drive.
            ASSERT_TRUE(second.done);
            ASSERT_TRUE(second.error);
            EXPECT_TRUE(VLUserService::isCancelledConnect(*second.error));
            EXPECT_FALSE(service_->isVelloraDriveConnectedOrConnecting());
        }

        // The first mount answers, its connect ends cancelled and its drive is unmounted. Only
        // then may the second connect mount, which gives two log lines when it was kept and one
        // when it was cancelled.
        drives_->releaseMount();
        ASSERT_TRUE(first.done);
        EXPECT_TRUE(first.error && VLUserService::isCancelledConnect(*first.error));
        ASSERT_TRUE(waitUntil([&] { return disconnected.done && second.done; }));
        EXPECT_FALSE(disconnected.error);
        EXPECT_EQ(drives_->unmounts, 1);
        if (disconnectAgain) {
            // Not waited for separately: once the first disconnect is answered, the second must
            // have been answered as well.
            ASSERT_TRUE(disconnectedAgain.done);
            EXPECT_FALSE(disconnectedAgain.error);
            EXPECT_EQ(drives_->mounts.size(), 1);
            EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
            EXPECT_FALSE(service_->isVelloraDriveConnected());
        } else {
            EXPECT_FALSE(second.error) << textOf(second.error).toStdString();
            ASSERT_EQ(drives_->mounts.size(), 2);
            EXPECT_TRUE(drives_->mounts[1].contains(QStringLiteral("|second-token|")));
            EXPECT_TRUE(service_->isVelloraDriveConnected());
            // The second drive has to leave the slot before the next round starts with an empty
            // log.
            EXPECT_FALSE(disconnectDrive(false).error);
        }
        EXPECT_EQ(drives_->mountsWhileRunning, 0);
    }
}

// A drive that leaves the slot by another road than its own answer (put
// aside by setVelloraFileSystem, let go by abandonVelloraFileSystem) while
// a disconnect waits for it, with or without a connect waiting behind that:
// every completion is called exactly once, also when the drive's own answer
// comes later after all.
TEST_F(VLUserServiceTest, EveryCompletionHandedToTheDriveSlotIsCalledOnceWhicheverRoadEndsTheDrive) {
    struct Case {
        const char* name;
        bool whileMounting;  // the disconnect waits for the mount's answer, else for the unmount's
        bool abandon;        // abandonVelloraFileSystem, else setVelloraFileSystem(nullptr)
        bool connectWaits;   // a second connect waits for the drive to go
    };
    const Case cases[] = {
        {"unmount under way, replaced", false, false, false},
        {"unmount under way, let go", false, true, false},
        {"mount under way, replaced", true, false, false},
        {"mount under way, let go", true, true, false},
        {"unmount under way, replaced, a connect waiting", false, false, true},
        {"mount under way, let go, a connect waiting", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *drives_ = FakeDriveLog();
        drives_->holdMount = c.whileMounting;
        drives_->holdUnmount = true;
        // Calls are counted rather than noted in an ErrorResult, whose flag would look the same
        // after a second call.
        int connectCalls = 0;
        int disconnectCalls = 0;
        int waitingConnectCalls = 0;
        std::optional<Error> disconnectError;
        service_->connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"),
                                                   [&](const std::optional<Error>&) { ++connectCalls; });
        if (!c.whileMounting) {
            // In these rows the mount has to be finished first, so that the disconnect below waits
            // for the unmount and not for the mount.
            ASSERT_TRUE(waitUntil([&] { return connectCalls == 1; }));
        }
        VLUserService::disconnectVelloraDriveIntentioned(false, [&](const std::optional<Error>& error) {
            ++disconnectCalls;
            disconnectError = error;
        });
        if (c.connectWaits) {
            // The next drive's mount must answer by itself; the first one, if still held, stays
            // held until it is released further down.
            drives_->holdMount = false;
            service_->connectVelloraDriveWithAuthToken(QStringLiteral("next-token"),
                                                       [&](const std::optional<Error>&) { ++waitingConnectCalls; });
        }
        // Gives queued calls a chance to run, so that a disconnect answered too early would show
        // before the drive is taken away.
        QCoreApplication::processEvents();
        ASSERT_EQ(disconnectCalls, 0);

        if (c.abandon)
            VLUserService::abandonVelloraFileSystem();
        else
            VLUserService::setVelloraFileSystem(nullptr);
        EXPECT_EQ(disconnectCalls, 0);  // never inside the call that lets the drive go
        EXPECT_TRUE(waitUntil([&] { return disconnectCalls == 1; }));
        EXPECT_FALSE(disconnectError) << textOf(disconnectError).toStdString();
        // A connect whose mount was under way ends cancelled.
        EXPECT_TRUE(waitUntil([&] { return connectCalls == 1; }));
        if (c.connectWaits) {
            EXPECT_TRUE(waitUntil([&] { return waitingConnectCalls == 1; }));
            // One mount from the drive that was let go and one from the connect that waited, which
            // goes ahead although the old drive never answered.
            EXPECT_EQ(drives_->mounts.size(), 2);
        }

        // The old drive's own answers, late: nobody hears twice.
        drives_->releaseMount();
        drives_->releaseUnmount();
        // Leaves time for a second answer that was queued rather than given directly by the two
        // releases above.
        QTest::qWait(20);
        EXPECT_EQ(connectCalls, 1);
        EXPECT_EQ(disconnectCalls, 1);
        EXPECT_EQ(waitingConnectCalls, c.connectWaits ? 1 : 0);

        // In the rows with a waiting connect a mounted drive is now in the slot. The hold has to
        // be lifted before it is disconnected, or that disconnect would never be answered.
        drives_->holdUnmount = false;
        if (VLUserService::velloraFileSystem() && VLUserService::velloraFileSystem()->mounted()) {
            EXPECT_FALSE(disconnectDrive(false).error);
        }
        VLUserService::setVelloraFileSystem(nullptr);
        QCoreApplication::processEvents();
    }
}

// A connect that waits for the drive of an ended session waits at most the
// limit, then fails saying what it waited for; that drive's late answer
// mounts nothing.
TEST_F(VLUserServiceTest, AConnectWaitsForTheDriveBeforeAtMostTheLimitAndSaysWhy) {
    VLUserService::setDriveWaitLimit(std::chrono::milliseconds(2000));
    // A failed ASSERT leaves the test at once. The limit is static and would stay short for later
    // tests, so a destructor puts it back on every way out.
    struct Reset {
        ~Reset() { VLUserService::setDriveWaitLimit(std::chrono::milliseconds(30000)); }
    } reset;
    // With the unmount held, the first drive cannot leave the slot, so the second connect can end
    // only by reaching the limit.
    drives_->holdUnmount = true;
    ASSERT_FALSE(connectDrive(QStringLiteral("first-token")).error);
    ErrorResult disconnected;
    VLUserService::disconnectVelloraDriveIntentioned(false, into(disconnected));
    ErrorResult second;
    service_->connectVelloraDriveWithAuthToken(QStringLiteral("second-token"), into(second));
    QCoreApplication::processEvents();
    EXPECT_FALSE(second.done);
    ASSERT_TRUE(waitUntil([&] { return second.done; }));
    ASSERT_TRUE(second.error);
    EXPECT_EQ(textOf(second.error),
              "Vellora Drive could not be connected: the drive of the last session is still unmounting. Try again "
              "in a moment.");
    // Reaching the limit ends only the connect. The disconnect still waits for the drive's own
    // answer.
    EXPECT_FALSE(disconnected.done);

    drives_->releaseUnmount();
    ASSERT_TRUE(waitUntil([&] { return disconnected.done; }));
    QTest::qWait(20);
    // The late unmount empties the slot, but the connect that gave up is not taken up again: the
    // only mount is that of the first drive.
    EXPECT_EQ(drives_->mounts.size(), 1);
    EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
}

TEST_F(VLUserServiceTest, DriveErrorsPassUnchangedAndTheNextConnectReplacesTheDrive) {
    rememberLogin();
    // The fake now fails each mount with this error. Its domain and code have to reach the caller
    // as they are, not wrapped in one of the service's own errors.
    drives_->mountError = DriveFileSystem::errorFrom(fuse::foundationError(fuse::FuseError::osxFuseNotLoadable));
    const auto failed = connectDrive();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), "FuseErrorDomain");
    EXPECT_EQ(failed.error->code(), 200);
    EXPECT_NE(VLUserService::velloraFileSystem(), nullptr);  // kept, unmounted
    EXPECT_FALSE(service_->isVelloraDriveConnected());
    EXPECT_FALSE(shouldConnectDisk());
    EXPECT_TRUE(opened_.isEmpty());

    drives_->mountError.reset();
    EXPECT_FALSE(connectDrive().error);
    // A drive that failed to mount stays in the slot but does not block it. The next connect makes
    // a second one, and the first is destroyed.
    EXPECT_EQ(drives_->made, 2);
    EXPECT_TRUE(waitUntil([&] { return drives_->destroyed == 1; }));
    EXPECT_EQ(drives_->mountsWhileRunning, 0);
}

TEST_F(VLUserServiceTest, BusyDriveStaysConnected) {
    rememberLogin();
    ASSERT_FALSE(connectDrive().error);
    // The unmount fails as it would with files still in use. The drive then stays in the slot,
    // counts as connected and remains remembered, even though the user asked for the disconnect.
    drives_->unmountError = DriveFileSystem::errorFrom(fuse::foundationError(fuse::FuseError::unmountFailed));
    const auto busy = disconnectDrive(true);
    ASSERT_TRUE(busy.error);
    EXPECT_EQ(busy.error->code(), 211);
    EXPECT_NE(VLUserService::velloraFileSystem(), nullptr);
    EXPECT_TRUE(service_->isVelloraDriveConnected());
    EXPECT_TRUE(shouldConnectDisk());
}

TEST_F(VLUserServiceTest, AnyVolumeAtTheMountPointCountsAsConnected) {
    // On Linux /proc is itself a mount point, and no drive of ours is in the slot. The answer must
    // therefore come from what is mounted at the path, and a connect there is refused before a
    // drive is made.
    VLUserService::setVelloraDriveMountPoint(QStringLiteral("/proc"));
    EXPECT_TRUE(service_->isVelloraDriveConnected());
    const auto refused = connectDrive();
    EXPECT_EQ(textOf(refused.error), "Failed to connect Vellora Drive (-7000)");
    EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
    EXPECT_EQ(drives_->made, 0);
}

TEST_F(VLUserServiceTest, DisconnectWithoutADriveReportsTheSystemErrorAndForgetsTheDrive) {
    rememberLogin();
    // The drive is marked as connected first, so that the false at the end shows the disconnect
    // cleared it, even though the disconnect itself failed.
    VLAuthManager().onDiskConnectionChangedTo(true);
    const auto result = disconnectDrive(true);
    ASSERT_TRUE(result.error);  // nothing is mounted there
    EXPECT_EQ(result.error->domain(), "FuseErrorDomain");
    EXPECT_FALSE(shouldConnectDisk());
}

TEST(VLUserServiceMountsTest, MountPointsAreReadUnescaped) {
    // The mount point is the fifth field of a line. Blanks, tabs and backslashes inside it are
    // written as octal escapes: 040 is a space, 011 a tab and 134 a backslash. Optional fields
    // such as shared:5 come after it and do not move it, and a line with too few fields is
    // skipped.
    const QByteArray mountinfo =
        "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
        "98 29 0:52 / /home/Ann\\040Lee/Vellora rw,nosuid,nodev - fuse.vellora Vellora rw\n"
        "99 29 0:53 / /srv/back\\134slash\\011tab rw - tmpfs tmpfs rw\n"
        "short line\n";
    EXPECT_EQ(VLUserService::mountPointsIn(mountinfo),
              (QStringList{QStringLiteral("/proc"), QStringLiteral("/home/Ann Lee/Vellora"),
                           QStringLiteral("/srv/back\\slash\ttab")}));
}

}  // namespace
}  // namespace vellora::test
