#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "FakePortal.h"

namespace {

using vellora::portal::FakePortal;
using vellora::portal::Fault;
using Json = nlohmann::json;

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// One request as a client would send it: to `<host>:<port>` by name, with the
// connection sent to 127.0.0.1 without asking name resolution.
Reply fetch(int port, const std::string& host, const std::string& pathAndQuery, const std::string& method = "GET",
            long timeoutSeconds = 10) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://" + host + ":" + std::to_string(port) + pathAndQuery;
    const std::string connectTo = "::127.0.0.1:" + std::to_string(port);
    curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
    return reply;
}

class FakePortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        portal_ = FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port_ = portal_->start();
        ASSERT_GT(port_, 0);
    }
    Reply actor(const std::string& token = "demo-token", long timeout = 10) {
        return fetch(port_, "demo.portal.test", "/api/v1/current_actor?auth_token=" + token + "&includes%5B%5D=policy",
                     "GET", timeout);
    }
    std::unique_ptr<FakePortal> portal_;
    int port_ = 0;
};

TEST_F(FakePortalTest, ServesCurrentActorOnTheFirmSubdomainAndRecordsIt) {
    const auto reply = actor();
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    const auto body = Json::parse(reply.body);
    EXPECT_EQ(body["actor_id"], 21);
    EXPECT_EQ(body["actor_type"], "Employee");
    EXPECT_EQ(body["full_name"], "Dana Demo");
    EXPECT_EQ(body["policy"], (Json{{"can_create_document", true}, {"can_create_directory", true}}));

    const auto requests = portal_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/current_actor");
    EXPECT_EQ(request.host, "demo.portal.test");
    EXPECT_EQ(request.firm, "demo");
    EXPECT_EQ(request.rawQuery, "auth_token=demo-token&includes%5B%5D=policy");
    EXPECT_EQ(request.queryValue("auth_token"), "demo-token");
    EXPECT_EQ(request.queryValues("includes[]"), std::vector<std::string>{"policy"});
    EXPECT_EQ(request.header("accept"), "*/*");
}

TEST_F(FakePortalTest, PolicyOnlyWhenAskedFor) {
    const auto reply = fetch(port_, "demo.portal.test", "/api/v1/current_actor?auth_token=demo-token");
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(Json::parse(reply.body).contains("policy"));
}

TEST_F(FakePortalTest, RefusesUnknownTokensAndHosts) {
    struct Case {
        const char* what;
        std::string host;
        std::string token;
        long status;
    } cases[] = {
        {"unknown token", "demo.portal.test", "nope", 401},
        {"no token", "demo.portal.test", "", 401},
        {"unknown firm", "other.portal.test", "demo-token", 421},
        {"foreign host", "demo.example.com", "demo-token", 421},
        {"nested sub-domain", "x.demo.portal.test", "demo-token", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = fetch(port_, c.host, "/api/v1/current_actor?auth_token=" + c.token);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 401) {
            const auto body = Json::parse(reply.body);
            ASSERT_TRUE(body["errors"]["general"].is_array());
            EXPECT_EQ(body["errors"]["general"][0]["code"], 401);
        }
    }
    EXPECT_EQ(portal_->requests().size(), std::size(cases)) << "refused requests are recorded too";
}

TEST_F(FakePortalTest, FaultsHitTheNthMatchingRequestOnly) {
    portal_->addFault({"GET", "/api/v1/current_actor", 2, Fault::Kind::status, 503, R"({"error":"maintenance"})"});
    EXPECT_EQ(actor().status, 200);
    const auto second = actor();
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.body, R"({"error":"maintenance"})");
    EXPECT_EQ(actor().status, 200);
}

TEST_F(FakePortalTest, FaultKinds) {
    struct Case {
        const char* what;
        Fault fault;
        CURLcode code;
        long status;
    } cases[] = {
        {"delay answers normally",
         {"GET", "/api/v1/*", 1, Fault::Kind::delay, 0, "", std::chrono::milliseconds(50)},
         CURLE_OK,
         200},
        {"stall outlasts the client's time-out",
         {"GET", "/api/v1/current_actor", 1, Fault::Kind::stall, 0, ""},
         CURLE_OPERATION_TIMEDOUT,
         0},
        {"drop closes after the headers",
         {"GET", "/api/v1/current_actor", 1, Fault::Kind::drop, 200, ""},
         CURLE_PARTIAL_FILE,
         200},
        {"truncate cuts the body",
         {"GET", "/api/v1/current_actor", 1, Fault::Kind::truncate, 0, ""},
         CURLE_PARTIAL_FILE,
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal_->clearFaults();
        portal_->addFault(c.fault);
        const auto reply = actor("demo-token", 1);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        if (c.status) {
            EXPECT_EQ(reply.status, c.status);
        }
        // The next request is served again.
        EXPECT_EQ(actor().status, 200);
    }
}

TEST_F(FakePortalTest, ControlRoutesAnswerOnTheBareHostOnly) {
    actor();
    const auto listed = fetch(port_, "portal.test", "/__portal/requests");
    ASSERT_EQ(listed.status, 200);
    const auto list = Json::parse(listed.body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], "/api/v1/current_actor");
    EXPECT_EQ(fetch(port_, "demo.portal.test", "/__portal/requests").status, 404);
}

// The program prints where it listens, serves the fixture under the server
// host it is given (portal.test unless --host names another), refuses every
// other host, and stops on SIGTERM.
TEST(FakePortalProgram, ListensOnAFreePortAndServesTheFixture) {
    struct Case {
        const char* what;
        std::vector<std::string> hostArguments;
        std::vector<std::pair<std::string, long>> statusByHost;
    } cases[] = {
        {"default host", {}, {{"demo.portal.test", 200}, {"demo.other.test", 421}}},
        {"--host", {"--host", "other.test"}, {{"demo.other.test", 200}, {"demo.portal.test", 421}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = {VL_PORTAL_PROGRAM, "--port", "0", "--fixture",
                                              VL_PORTAL_FIXTURES "/demo.json"};
        arguments.insert(arguments.end(), c.hostArguments.begin(), c.hostArguments.end());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execv(VL_PORTAL_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* stream = ::fdopen(out[0], "r");
        char line[256] = {};
        const bool printed = std::fgets(line, sizeof line, stream) != nullptr;
        std::smatch match;
        const std::string first = line;
        const bool listening =
            printed && std::regex_match(first, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)\n)"));
        EXPECT_TRUE(listening) << first;
        if (listening) {
            const int port = std::stoi(match[1]);
            for (const auto& [host, status] : c.statusByHost) {
                const auto reply = fetch(port, host, "/api/v1/current_actor?auth_token=demo-token");
                EXPECT_EQ(reply.status, status) << host;
                if (status == 200) {
                    EXPECT_EQ(Json::parse(reply.body)["full_name"], "Dana Demo") << host;
                }
            }
        }

        ::kill(child, SIGTERM);
        int exit = 0;
        ::waitpid(child, &exit, 0);
        EXPECT_TRUE(WIFEXITED(exit));
        EXPECT_EQ(WEXITSTATUS(exit), 0);
        std::fclose(stream);
    }
}

}  // namespace
