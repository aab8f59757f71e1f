/*
 * Drives a fake web portal over real HTTP with libcurl and checks its answers, its request log and
 * the faults it can be told to produce. A fixture starts one in-process portal per test on a free
 * port, and a shared helper sends each request by firm host name while the connection goes to
 * 127.0.0.1. Fault tests first register a fault, then compare curl's transfer code, status,
 * headers and body with what that fault should cause. One test makes its own portals so that it
 * can stop them in mid-answer, and the last runs the portal as a child process and reads its port
 * from the line it prints.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakePortal.h"

namespace {

using vellora::portal::FakePortal;
using vellora::portal::Fault;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// What the client saw of one exchange. `code` tells how the transfer ended and `status` what the
// server answered; they are separate because a cut-off body can still come with status 200, and
// status stays 0 when no response arrived.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;    // lower case
    int pieces = 0;         // write callbacks: how many pieces the body came in
    std::size_t limit = 0;  // when set, the client stops reading past this many bytes
};

// One request as a client would send it: to `<host>:<port>` by name, with the
// connection sent to 127.0.0.1 without asking name resolution.
Reply fetch(int port, const std::string& host, const std::string& pathAndQuery, const std::string& method = "GET",
            long timeoutSeconds = 10, std::size_t limit = 0) {
    Reply reply;
    reply.limit = limit;
    CURL* curl = curl_easy_init();
    const std::string url = "http://" + host + ":" + std::to_string(port) + pathAndQuery;
    const std::string connectTo = "::127.0.0.1:" + std::to_string(port);
    // curl keeps the pointer to this list, so it is freed after the transfer has run.
    curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    // Keeps curl from using signals for its time-outs, as fetch also runs on threads other than
    // the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The plus turns the captureless lambda into a plain function pointer; curl_easy_setopt is
    // variadic and would otherwise be passed the closure object.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
            auto* into = static_cast<Reply*>(out);
            into->body.append(data, size * count);
            ++into->pieces;
            // A count other than the one handed in makes curl abort with CURLE_WRITE_ERROR. The
            // piece is appended before the check, so the body ends up larger than the limit, not
            // cut to it.
            if (into->limit && into->body.size() > into->limit) return 0;
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            auto* headers = static_cast<std::string*>(out);
            // Lower case lets the tests look for a header with a plain find, however the server
            // spells it. The cast to unsigned char is needed because tolower is undefined for
            // negative char values.
            for (size_t i = 0; i < size * count; ++i)
                headers->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(data[i]))));
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
    return reply;
}

// googletest makes a new fixture object for each test, so recorded requests and faults do not
// carry over from one test to the next.
class FakePortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        portal_ = FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port_ = portal_->start();
        // start() returns -1 when it cannot bind; a fatal failure here makes googletest skip the
        // test body.
        ASSERT_GT(port_, 0);
    }
    // Asks for the signed-in user with the policy included; %5B%5D is the encoded "[]". The token
    // goes into the URL as it is, so it must need no escaping. The timeout is in seconds.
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
    // Compares the whole object, so an additional permission in the answer fails too.
    EXPECT_EQ(body["policy"], (Json{{"can_create_document", true}, {"can_create_directory", true}}));

    const auto requests = portal_->requests();
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/current_actor");
    EXPECT_EQ(request.host, "demo.portal.test");
    EXPECT_EQ(request.firm, "demo");
    // The raw query keeps %5B%5D as sent, while the decoded lookup below finds the same parameter
    // under "includes[]".
    EXPECT_EQ(request.rawQuery, "auth_token=demo-token&includes%5B%5D=policy");
    EXPECT_EQ(request.queryValue("auth_token"), "demo-token");
    EXPECT_EQ(request.queryValues("includes[]"), std::vector<std::string>{"policy"});
    // curl sends this Accept header by itself; it is looked up in lower case, as the portal
    // records header names that way.
    EXPECT_EQ(request.header("accept"), "*/*");
}

TEST_F(FakePortalTest, PolicyOnlyWhenAskedFor) {
    const auto reply = fetch(port_, "demo.portal.test", "/api/v1/current_actor?auth_token=demo-token");
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(Json::parse(reply.body).contains("policy"));
}

// The 421 cases carry a token that is valid for the demo firm, so the host alone must cause the
// refusal; the 401 cases use the right host with a bad or empty token.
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
        // The JSON error shape is checked for the refused tokens; for a refused host the status is
        // enough.
        if (c.status == 401) {
            const auto body = Json::parse(reply.body);
            ASSERT_TRUE(body["errors"]["general"].is_array());
            EXPECT_EQ(body["errors"]["general"][0]["code"], 401);
        }
    }
    EXPECT_EQ(portal_->requests().size(), std::size(cases)) << "refused requests are recorded too";
}

TEST_F(FakePortalTest, FaultsHitTheNthMatchingRequestOnly) {
    // The third value is nth = 2, so the first request passes, the second gets the 503, and the
    // third passes again because the fault matches one position and not all later ones.
    portal_->addFault({"GET", "/api/v1/current_actor", 2, Fault::Kind::status, 503, R"({"error":"maintenance"})"});
    EXPECT_EQ(actor().status, 200);
    const auto second = actor();
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(second.body, R"({"error":"maintenance"})");
    EXPECT_EQ(actor().status, 200);
}

// Each case expects a pair of transfer code and status: drop and truncate deliver a 200 and then
// end short of the announced length, which curl reports as a partial file.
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
        // Removes the fault of the case before, so that one fault at a time is in play.
        portal_->clearFaults();
        portal_->addFault(c.fault);
        // One second keeps the stall case short and still leaves ample room for the 50 ms delay.
        const auto reply = actor("demo-token", 1);
        EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        // A status of 0 marks the stall case, where no response arrives and the transfer code says
        // it all.
        if (c.status) {
            EXPECT_EQ(reply.status, c.status);
        }
        // The next request is served again.
        EXPECT_EQ(actor().status, 200);
    }
}

TEST_F(FakePortalTest, HugeBodyGrowsAtTheMarkerToItsSizeWithOrWithoutALength) {
    // The size of the whole body, text around the marker included, not of the filler alone.
    constexpr std::uint64_t size = 5 * 1024 * 1024;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a Content-Length");
        portal_->clearFaults();
        const std::string made = R"({"full_name": "{{fill}}", "actor_id": 21})";
        Fault fault{"GET", "/api/v1/current_actor", 1, Fault::Kind::huge, 200, made};
        fault.size = size;
        fault.chunked = chunked;
        portal_->addFault(fault);
        const auto reply = actor();
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, 200);
        ASSERT_EQ(reply.body.size(), size);
        const auto body = Json::parse(reply.body);
        EXPECT_EQ(body["actor_id"], 21);
        // The marker's 8 characters are replaced, so the filler is the size less the rest of the
        // template: the template has 41 characters, 33 without the marker, which leaves 5242880 -
        // 33 = 5242847 times 'x'.
        EXPECT_EQ(body["full_name"].get<std::string>(), std::string(size - (made.size() - 8), 'x'));
        // The two checks together demand one way of framing the body: chunked without this
        // Content-Length, or the length without chunking.
        EXPECT_EQ(reply.headers.find("transfer-encoding: chunked") != std::string::npos, chunked);
        EXPECT_EQ(reply.headers.find("content-length: " + std::to_string(size)) != std::string::npos, !chunked);
        EXPECT_EQ(actor().status, 200) << "the next request is served again";
    }
}

TEST_F(FakePortalTest, EndlessBodyGoesOnUntilTheClientStopsReading) {
    // The JSON is left open after the marker, since an endless body has no place for a closing
    // part.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::endless, 200, R"({"full_name": "{{fill}})"});
    constexpr std::size_t limit = 16 * 1024 * 1024;
    const auto reply =
        fetch(port_, "demo.portal.test", "/api/v1/current_actor?auth_token=demo-token", "GET", 30, limit);
    // The write callback refused a piece once past the limit. A time-out here would mean that the
    // 16 MiB did not arrive within 30 seconds.
    EXPECT_EQ(reply.code, CURLE_WRITE_ERROR) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 200);
    EXPECT_GT(reply.body.size(), limit);
    // The text before the marker has 15 characters, so the 16th is the first filler character.
    EXPECT_EQ(reply.body.substr(0, 16), R"({"full_name": "x)");
    EXPECT_NE(reply.headers.find("transfer-encoding: chunked"), std::string::npos);
    EXPECT_EQ(actor().status, 200) << "the next request is served again";
}

TEST_F(FakePortalTest, TrickleSendsTheAnswerPieceByPiece) {
    // Taken before any fault is set, as the reference for the trickled real answer.
    const auto plain = actor();
    ASSERT_EQ(plain.status, 200);
    struct Case {
        const char* what;
        Fault fault;
        long status;
        // The fault's empty body asks for the real answer, so its status 0 is not used and 200 is
        // expected; a given body comes with its own status, 201.
        std::string body;
    } cases[] = {
        {"the real answer", {"GET", "/api/v1/current_actor", 1, Fault::Kind::trickle, 0, ""}, 200, plain.body},
        {"a given answer",
         {"GET", "/api/v1/current_actor", 1, Fault::Kind::trickle, 201, R"({"a":1})"},
         201,
         R"({"a":1})"},
    };
    // Not const, because the pace and the framing are set on the case's own fault for each round.
    for (auto& c : cases) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (chunked ? ", chunked" : ""));
            portal_->clearFaults();
            c.fault.bytesPerSecond = 400;
            c.fault.chunked = chunked;
            portal_->addFault(c.fault);
            const auto reply = actor();
            ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            // Even the 7 bytes of {"a":1}, about 18 ms at 400 bytes a second, must reach the
            // client in more than one write callback.
            EXPECT_GT(reply.pieces, 1);
        }
    }
}

TEST_F(FakePortalTest, PatchChangesValuesOfTheRealAnswer) {
    // The 0 applies the patch to every matching request. The path is given without a query, yet it
    // must match the request below, which has one.
    portal_->addFault({"GET", "/api/v1/clients", 0, Fault::Kind::patch, 0,
                       R"({"meta": {"total_pages": 4611686018427387904, "total_count": 1e30}})"});
    const auto reply = fetch(port_, "demo.portal.test", "/api/v1/clients?auth_token=demo-token&per=2&page=2");
    ASSERT_EQ(reply.status, 200);
    const auto body = Json::parse(reply.body);
    // Merge-patching leaves keys it does not name alone, so the real second page survives: with
    // two per page it holds one client.
    ASSERT_EQ(body["clients"].size(), 1u);
    EXPECT_EQ(body["clients"][0]["id"], 103);
    // This is 2^62, which still fits a signed 64-bit integer; 1e30 does not, so that one is
    // compared as a floating-point number.
    EXPECT_EQ(body["meta"]["total_pages"], 4611686018427387904LL);
    EXPECT_EQ(body["meta"]["total_count"], 1e30);
}

TEST_F(FakePortalTest, StreamedFaultsComeFromTheControlRoute) {
    // Posts a fault as JSON to the control route and returns the status, which stays 0 when no
    // response arrives.
    const auto added = [&](const Json& fault) {
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/__portal/faults";
        const std::string body = fault.dump();
        curl_slist* headers = curl_slist_append(nullptr, "Host: portal.test");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // This also makes the request a POST. curl does not copy the string, so `body` must live
        // until the transfer is done.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        // Drops the answer's body, which curl would otherwise write to standard output.
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return status;
    };
    EXPECT_EQ(added({{"method", "GET"}, {"path", "/api/v1/current_actor"}, {"kind", "trickle"}}), 400)
        << "a trickle needs its pace";
    EXPECT_EQ(added({{"method", "GET"}, {"path", "/api/v1/clients"}, {"kind", "patch"}, {"body", "[1]"}}), 400)
        << "a patch is a JSON object";
    ASSERT_EQ(added({{"method", "GET"},
                     {"path", "/api/v1/current_actor"},
                     {"kind", "huge"},
                     {"status", 200},
                     {"body", "[\"{{fill}}\"]"},
                     {"size", 1000},
                     {"chunked", true}}),
              204);
    const auto reply = actor();
    EXPECT_EQ(reply.code, CURLE_OK);
    // The brackets and quotes take 4 of the 1000 bytes, leaving 996 for the filler. The refused
    // trickle named the same path, so this body also shows that it was not applied.
    EXPECT_EQ(reply.body, "[\"" + std::string(996, 'x') + "\"]");
    EXPECT_NE(reply.headers.find("transfer-encoding: chunked"), std::string::npos);
}

TEST_F(FakePortalTest, StoppingEndsAnswersStillBeingSent) {
    for (const auto kind : {Fault::Kind::trickle, Fault::Kind::endless}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Its own portal, as the test stops it while the fixture's keeps running.
        auto portal = FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        const int port = portal->start();
        ASSERT_GT(port, 0);
        Fault fault{"GET", "/api/v1/current_actor", 1, kind, 200, "[\"{{fill}}\"]"};
        // At one byte a second the 12-byte trickle takes about twelve seconds, so it is still
        // under way when stop() is called.
        fault.bytesPerSecond = 1;
        portal->addFault(fault);
        // The transfer blocks, so it runs on its own thread; its 20 seconds outlast the wait for
        // stop() below.
        auto pending = std::async(std::launch::async, [port] {
            return fetch(port, "demo.portal.test", "/api/v1/current_actor?auth_token=demo-token", "GET", 20);
        });
        // Waits up to 5 seconds (500 times 10 ms) for the request to be recorded; a stop before
        // that might find no answer to cut off.
        for (int i = 0; i < 500 && portal->requests().empty(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(portal->requests().size(), 1u);
        // Runs on another thread so that a stop that hangs can be noticed after 10 seconds.
        auto stopped = std::async(std::launch::async, [&portal] { portal->stop(); });
        if (stopped.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the portal did not stop while an answer was being sent";
            // The destructor of a future from std::async waits for its task, so leaving the test
            // normally would hang along with stop(); this ends the process at once.
            std::_Exit(1);
        }
        const auto reply = pending.get();
        EXPECT_NE(reply.code, CURLE_OK) << "the answer was cut off, never completed";
        EXPECT_NE(reply.code, CURLE_OPERATION_TIMEDOUT) << "the connection was closed, not left hanging";
    }
}

TEST_F(FakePortalTest, ControlRoutesAnswerOnTheBareHostOnly) {
    actor();
    const auto listed = fetch(port_, "portal.test", "/__portal/requests");
    ASSERT_EQ(listed.status, 200);
    const auto list = Json::parse(listed.body);
    // One entry, from actor(): the request for the list does not appear in its own answer.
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
        // argv points into the strings of `arguments`, which must not change or grow from here
        // until execv; the null pointer added below ends the list as execv requires.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes its standard output the pipe and becomes the program. _exit ends it
        // without running the test process's exit handlers if execv fails.
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execv(VL_PORTAL_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end, so fgets sees end of file instead of waiting
        // forever when the child ends without printing.
        FILE* stream = ::fdopen(out[0], "r");
        char line[256] = {};
        const bool printed = std::fgets(line, sizeof line, stream) != nullptr;
        std::smatch match;
        const std::string first = line;
        // The whole line must match, newline included; the group captures the port the system
        // chose for --port 0.
        const bool listening =
            printed && std::regex_match(first, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)\n)"));
        // Not fatal, so that the child is still stopped and reaped when the line is wrong.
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
        // True when the program ended by itself after SIGTERM rather than being killed by it; the
        // exit code below has a meaning only then.
        EXPECT_TRUE(WIFEXITED(exit));
        EXPECT_EQ(WEXITSTATUS(exit), 0);
        // Closes the pipe's read end too, after the child has ended, so the child cannot hit a
        // closed pipe while it shuts down.
        std::fclose(stream);
    }
}

}  // namespace
