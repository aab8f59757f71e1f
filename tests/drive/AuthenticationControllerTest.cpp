#include <gtest/gtest.h>

#include "DrivePortalFixture.h"

namespace vellora::fuse::testing {
namespace {

using portal::Fault;
using namespace std::chrono_literals;

// A store whose writes fail.
class BrokenStore final : public SessionStore {
public:
    std::optional<SessionUser> currentUser() override { return std::nullopt; }
    Result<SessionUser> replaceUser(const std::string&, const std::string&) override { return FuseError::diskError; }
    Result<Unit> removeUsers() override { return FuseError::diskError; }
    Result<SessionUser> storeActor(std::uint64_t, const SessionActor&) override { return FuseError::diskError; }
};

class AuthenticationControllerTest : public DrivePortalFixture {
protected:
    void SetUp() override {
        DrivePortalFixture::SetUp();
        ASSERT_TRUE(store_->removeUsers());
    }

    std::shared_ptr<AuthenticationController> makeController(std::shared_ptr<SessionStore> store) {
        auto controller = std::make_shared<AuthenticationController>(client_);
        controller->setDataStack(std::move(store));
        return controller;
    }

    Result<SessionUser> login(AuthenticationController& controller, const std::string& token, const std::string& firm) {
        return run<Result<SessionUser>>([&](auto done) { controller.login(token, firm, done); });
    }
};

TEST_F(AuthenticationControllerTest, LoginStoresTheSessionThenTheActor) {
    auto controller = makeController(store_);
    EXPECT_EQ(controller->currentUser(), std::nullopt);
    EXPECT_FALSE(controller->isLoggedIn());

    const auto user = login(*controller, "demo-token", "demo");
    ASSERT_TRUE(user.ok()) << user.error().description();
    EXPECT_EQ(user.value().authToken, "demo-token");
    EXPECT_EQ(user.value().firmName, "demo");
    EXPECT_EQ(user.value().actor, (SessionActor{21, "Employee", "Dana Demo", true, true}));
    EXPECT_EQ(store_->currentUser(), user.value());
    // The actor request already carried the new session.
    EXPECT_EQ(lastRequest().firm, "demo");
    EXPECT_EQ(lastRequest().rawQuery, "auth_token=demo-token&includes%5B%5D=policy");

    const auto second = login(*controller, "demo-token", "demo");
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.value().rowId, user.value().rowId);
    EXPECT_EQ(store_->currentUser()->actor->id, 21);
}

// The app hands over the actor it read at its own sign-in: stored as
// given, and the portal is not asked a second time; a store that cannot be
// written still fails.
TEST_F(AuthenticationControllerTest, AKnownActorIsStoredWithoutAsking) {
    auto controller = makeController(store_);
    const SessionActor known{21, "Employee", "Dana Demo", false, true};
    const auto user =
        run<Result<SessionUser>>([&](auto done) { controller->login("demo-token", "demo", known, done); });
    ASSERT_TRUE(user.ok()) << user.error().description();
    EXPECT_EQ(user.value().actor, known);
    EXPECT_EQ(store_->currentUser(), user.value());
    EXPECT_TRUE(portal_->requests().empty());

    const auto broken = run<Result<SessionUser>>(
        [&](auto done) { makeController(std::make_shared<BrokenStore>())->login("demo-token", "demo", known, done); });
    EXPECT_TRUE(broken.error().is(FuseError::coreDataItemNotFound));
}

TEST_F(AuthenticationControllerTest, TheNewSessionAppliesBeforeThePortalAnswers) {
    auto controller = makeController(store_);
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 0, "", 200ms});
    auto promise = std::make_shared<std::promise<Result<SessionUser>>>();
    auto future = promise->get_future();
    controller->login("demo-token", "demo", [promise](Result<SessionUser> user) { promise->set_value(user); });
    EXPECT_EQ(controller->authToken(), "demo-token");
    EXPECT_EQ(controller->firm(), "demo");
    EXPECT_TRUE(controller->isLoggedIn());
    EXPECT_TRUE(await(future).ok());

    signIn("", "demo");
    EXPECT_EQ(controller->authToken(), "");
    EXPECT_FALSE(controller->isLoggedIn()) << "an empty token is no session";
}

TEST_F(AuthenticationControllerTest, AFailedActorRequestKeepsTheSession) {
    auto controller = makeController(store_);
    const auto user = login(*controller, "stale-token", "demo");
    ASSERT_FALSE(user.ok());
    EXPECT_NE(user.error().description().find("HTTP status 401"), std::string::npos);
    EXPECT_TRUE(controller->isLoggedIn());
    EXPECT_EQ(store_->currentUser()->actor, std::nullopt);
}

TEST_F(AuthenticationControllerTest, AStoreThatCannotBeWrittenFailsAtOnce) {
    auto controller = makeController(std::make_shared<BrokenStore>());
    std::optional<Result<SessionUser>> outcome;
    controller->login("demo-token", "demo", [&](Result<SessionUser> user) { outcome = user; });
    ASSERT_TRUE(outcome) << "on the calling thread, before login returns";
    EXPECT_TRUE(outcome->error().is(FuseError::coreDataItemNotFound));
    EXPECT_TRUE(portal_->requests().empty());
}

TEST_F(AuthenticationControllerTest, LogoutCompletesAtOnceWithoutError) {
    auto controller = makeController(store_);
    signIn("demo-token", "demo");
    for (int i = 0; i < 2; ++i) {
        std::optional<std::optional<Error>> outcome;
        controller->logout([&](std::optional<Error> error) { outcome = error; });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, std::nullopt);
        EXPECT_EQ(controller->currentUser(), std::nullopt);
    }
    std::optional<std::optional<Error>> broken;
    makeController(std::make_shared<BrokenStore>())->logout([&](std::optional<Error> error) { broken = error; });
    ASSERT_TRUE(broken);
    EXPECT_EQ(*broken, std::nullopt);
}

TEST_F(AuthenticationControllerTest, AReleasedControllerReportsDeinitialized) {
    auto controller = makeController(store_);
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 0, "", 200ms});
    auto promise = std::make_shared<std::promise<Result<SessionUser>>>();
    auto future = promise->get_future();
    controller->login("demo-token", "demo", [promise](Result<SessionUser> user) { promise->set_value(user); });
    controller.reset();
    const auto user = await(future);
    ASSERT_FALSE(user.ok());
    EXPECT_TRUE(user.error().is(FuseError::dataControllerDeinitialized));
    EXPECT_EQ(user.error().code(), 203);
}

// Each mount installs a new store; the client's controller, made once per
// process, must follow it rather than keep the first one (else a reconnect
// finds no session).
TEST_F(AuthenticationControllerTest, TheCurrentStoreIsReadOnEveryAccess) {
    auto configuration = this->configuration();
    auto client = ApiClient::create(configuration);  // its controller is not pinned
    auto first = std::make_shared<InMemorySessionStore>();
    SessionStore::setCurrent(first);
    const auto signedIn = run<Result<SessionUser>>(
        [&](auto done) { client->authenticateSession("demo-token", "demo", std::nullopt, done); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.error().description();
    EXPECT_TRUE(client->isAuthenticated());

    auto second = std::make_shared<InMemorySessionStore>();
    SessionStore::setCurrent(second);
    EXPECT_FALSE(client->isAuthenticated()) << "the new mount's store has no session yet";
    EXPECT_EQ(client->apiUrl("/x"), "http://portal.test:" + std::to_string(port_) + "/x");
    const auto again = run<Result<SessionUser>>(
        [&](auto done) { client->authenticateSession("demo-token", "demo", std::nullopt, done); });
    ASSERT_TRUE(again.ok()) << again.error().description();
    EXPECT_TRUE(second->currentUser()->actor);

    std::optional<Error> reset = Error(FuseError::diskError);
    client->resetSession([&](std::optional<Error> error) { reset = error; });
    EXPECT_EQ(reset, std::nullopt);
    EXPECT_FALSE(client->isAuthenticated());
    EXPECT_TRUE(first->currentUser()) << "the old store is left alone";
    SessionStore::setCurrent(nullptr);
}

// An answer that arrives after the session changed does not attach its
// actor to the new session.
TEST_F(AuthenticationControllerTest, AnAnswerForAReplacedSessionIsNotStored) {
    auto controller = makeController(store_);
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 0, "", 200ms});
    auto promise = std::make_shared<std::promise<Result<SessionUser>>>();
    auto future = promise->get_future();
    controller->login("demo-token", "demo", [promise](Result<SessionUser> user) { promise->set_value(user); });
    signIn("other-token", "demo");
    const auto user = await(future);
    EXPECT_FALSE(user.ok());
    EXPECT_EQ(store_->currentUser()->actor, std::nullopt);
    EXPECT_EQ(store_->currentUser()->authToken, "other-token");
}

}  // namespace
}  // namespace vellora::fuse::testing
