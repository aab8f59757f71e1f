#pragma once

// A fake portal on 127.0.0.1 and a REST client pointed at it: the client
// believes it talks to http://<firm>.portal.test:PORT and its connections go
// to 127.0.0.1 through curl's connect-to, without name resolution.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "FakePortal.h"
#include "catalogue/AuthenticationController.h"
#include "foundation/InternalConstants.h"
#include "rest/ApiClient.h"
#include "rest/InMemorySessionStore.h"

namespace vellora::fuse::testing {

// A canned portal answer and whether the caller should see success.
struct AnswerCase {
    const char* what;
    int status;
    std::string body;
    bool ok;
};

class DrivePortalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        portal_ = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port_ = portal_->start();
        ASSERT_GT(port_, 0);
        cacheDir_ = std::filesystem::path(::testing::TempDir()) /
                    ("drive-cache-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(cacheDir_);
        internal::Constants::setCacheDir(cacheDir_);
        client_ = makeClient(clientIdleTimeout_);
        signIn("demo-token", "demo");
    }

    void TearDown() override {
        client_.reset();
        portal_->stop();
        std::filesystem::remove_all(cacheDir_);
    }

    ApiClientConfiguration configuration(std::chrono::milliseconds idleTimeout = std::chrono::seconds(20)) const {
        ApiClientConfiguration configuration = ApiClientConfiguration::defaults();
        configuration.serverUrl = "http://portal.test:" + std::to_string(port_);
        configuration.hostMappings = {{"", 0, "127.0.0.1", 0}};
        configuration.idleTimeout = idleTimeout;
        return configuration;
    }

    std::shared_ptr<ApiClient> makeClient(std::chrono::milliseconds idleTimeout = std::chrono::seconds(20)) {
        auto client = ApiClient::create(configuration(idleTimeout));
        client->authenticationController().setDataStack(store_);
        return client;
    }

    // Stores a session directly, without asking the portal.
    void signIn(const std::string& token, const std::string& firm) { ASSERT_TRUE(store_->replaceUser(token, firm)); }

    // Waits for the value a completion delivers; fails the test after 20 s
    // rather than hanging it.
    template <typename T>
    static T await(std::future<T>& future) {
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion within 20 s";
            std::abort();
        }
        return future.get();
    }

    // Runs `start` with a completion that fulfils a promise, and waits.
    template <typename T, typename Start>
    static T run(Start start) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        start([promise](T value) { promise->set_value(std::move(value)); });
        return await(future);
    }

    portal::RecordedRequest lastRequest() const {
        const auto requests = portal_->requests();
        if (requests.empty()) {
            ADD_FAILURE() << "the portal received no request";
            return {};
        }
        return requests.back();
    }

    static int& counter() {
        static int value = 0;
        return value;
    }

    // The idle time-out of the fixture's client; a fixture that provokes
    // stalls shortens it before SetUp.
    std::chrono::milliseconds clientIdleTimeout_ = std::chrono::seconds(20);
    std::unique_ptr<portal::FakePortal> portal_;
    int port_ = 0;
    std::filesystem::path cacheDir_;
    std::shared_ptr<InMemorySessionStore> store_ = std::make_shared<InMemorySessionStore>();
    std::shared_ptr<ApiClient> client_;
};

}  // namespace vellora::fuse::testing
