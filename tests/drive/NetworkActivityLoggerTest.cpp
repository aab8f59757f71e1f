#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <thread>

#include "DrivePortalFixture.h"
#include "foundation/LogFormatter.h"
#include "rest/ApiAuthenticationProvider.h"
#include "rest/NetworkActivityLogger.h"

namespace vellora::fuse::testing {
namespace {

using Level = NetworkActivityLoggerLevel;

// A logger of its own, writing drive log lines into a string.
class LogCapture {
public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_formatter(std::make_unique<SpdlogLineFormatter>());
        logger_ = std::make_shared<spdlog::logger>("network-test", sink);
        logger_->set_level(spdlog::level::trace);
        networkLogger_.setLogger(logger_);
        networkLogger_.startLogging();
    }

    NetworkActivityLogger& logger() { return networkLogger_; }

    // The messages written so far, without their time stamps.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& line : stampedLines()) {
            // Continuation lines of a multi-line message have no prefix.
            const auto bracket = line.find(" [");
            const bool prefixed = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
            out.push_back(prefixed && bracket != std::string::npos ? line.substr(bracket + 1) : line);
        }
        return out;
    }

    // The lines written so far, as written.
    std::vector<std::string> stampedLines() {
        networkLogger_.waitUntilIdle();
        logger_->flush();
        std::vector<std::string> out;
        std::istringstream in(stream_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        stream_.str("");
        return out;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> logger_;
    NetworkActivityLogger networkLogger_;
};

NetworkRequestInfo request(const std::string& url = "https://demo.portal.test/api/v1/clients?auth_token=abc") {
    NetworkRequestInfo info;
    info.id = 1;
    info.method = "GET";
    info.url = url;
    return info;
}

NetworkRequestInfo answered(long status, std::optional<std::string> body = std::nullopt) {
    auto info = request();
    info.statusCode = status;
    info.responseBody = std::move(body);
    info.elapsedSeconds = 0.5;
    return info;
}

NetworkRequestInfo failed() {
    auto info = request();
    info.errorDescription = "The request timed out";
    info.elapsedSeconds = 12.34567;
    return info;
}

TEST(NetworkActivityLogger, MasksTheWholeTokenValue) {
    struct Case {
        const char* url;
        const char* masked;
    } cases[] = {
        {"https://a.test/x?auth_token=ABCdef123", "https://a.test/x?auth_token=******"},
        {"https://a.test/x?auth_token=abc-def_ghi.jk%2Blm~n&page=2", "https://a.test/x?auth_token=******&page=2"},
        {"https://a.test/x?page=2&auth_token=abc#frag", "https://a.test/x?page=2&auth_token=******#frag"},
        {"https://a.test/x?auth_token=", "https://a.test/x?auth_token=******"},
        {"https://a.test/x?AUTH_TOKEN=secret", "https://a.test/x?auth_token=******"},
        {"https://a.test/x?x_auth_token=secret&y=1", "https://a.test/x?x_auth_token=******&y=1"},
        {"https://a.test/x?page=1", "https://a.test/x?page=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkActivityLogger::maskedUrl(c.url), c.masked) << c.url;
}

TEST(NetworkActivityLogger, WhatEachLevelWrites) {
    struct Case {
        Level level;
        std::size_t start, success, error;
    } cases[] = {
        {Level::off, 0, 0, 0},   {Level::info, 1, 1, 2},  {Level::warn, 0, 0, 2},
        {Level::error, 0, 0, 2}, {Level::fatal, 0, 0, 0},
    };
    LogCapture capture;
    auto& center = RequestNotificationCenter::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        capture.logger().setLevel(c.level);
        center.postDidResume(request());
        EXPECT_EQ(capture.lines().size(), c.start);
        center.postDidFinish(answered(500, "{}"));
        EXPECT_EQ(capture.lines().size(), c.success);
        center.postDidFinish(failed());
        EXPECT_EQ(capture.lines().size(), c.error);
    }
}

TEST(NetworkActivityLogger, InfoLines) {
    LogCapture capture;
    auto& center = RequestNotificationCenter::shared();
    center.postDidResume(request());
    center.postDidFinish(answered(404));
    center.postDidFinish(failed());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "[requestDidStart(notification:)]: GET 'https://demo.portal.test/api/v1/clients?auth_token=******'",
                  "[requestDidFinish(notification:)]: 404 'https://demo.portal.test/api/v1/clients?auth_token=******' "
                  "[0.5000 s]",
                  "[requestDidFinish(notification:)]: [Error] GET "
                  "'https://demo.portal.test/api/v1/clients?auth_token=******' "
                  "[12.3457 s]:",
                  "[requestDidFinish(notification:)]: The request timed out",
              }));
}

TEST(NetworkActivityLogger, DebugLinesCarryHeadersAndBodies) {
    LogCapture capture;
    capture.logger().setLevel(Level::debug);
    auto& center = RequestNotificationCenter::shared();

    auto start = request();
    start.method = "POST";
    start.requestHeaders = HeaderList{{"Accept", "application/json"}};
    start.requestBody = R"({"a":1})";
    center.postDidResume(start);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              "[requestDidStart(notification:)]: POST 'https://demo.portal.test/api/v1/clients?auth_token=******':");
    EXPECT_EQ(lines[1], "[logHeaders(headers:)]: Headers: [");
    EXPECT_EQ(lines[2], "[logHeaders(headers:)]:   Accept : application/json");
    EXPECT_EQ(lines[3], "[logHeaders(headers:)]: ]");
    EXPECT_EQ(lines[4], R"([requestDidStart(notification:)]: {"a":1})");

    center.postDidResume(request());
    EXPECT_EQ(capture.lines().size(), 1u) << "no header list, no headers block";

    struct Case {
        const char* what;
        NetworkRequestInfo info;
        std::vector<std::string> bodyLines;  // after the finish line and the headers block
    };
    auto download = answered(200, "file bytes");
    download.collectsBody = false;
    std::vector<Case> cases = {
        {"JSON pretty-printed",
         answered(200, R"({"a":[1]})"),
         {"[requestDidFinish(notification:)]: {", "    \"a\": [", "        1", "    ]", "}"}},
        {"not JSON as text", answered(200, "plain text"), {"[requestDidFinish(notification:)]: plain text"}},
        {"a bare JSON number as text", answered(200, "42"), {"[requestDidFinish(notification:)]: 42"}},
        {"not UTF-8: no body", answered(200, std::string("\xff\xfe", 2)), {}},
        {"a download: no body", download, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        center.postDidFinish(c.info);
        lines = capture.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0],
                  "[requestDidFinish(notification:)]: 200 'https://demo.portal.test/api/v1/clients?auth_token=******' "
                  "[0.5000 s]:");
        EXPECT_EQ(lines[1], "[logHeaders(headers:)]: Headers: [");
        EXPECT_EQ(lines[2], "[logHeaders(headers:)]: ]");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.bodyLines);
    }
}

TEST(NetworkActivityLogger, FilterStartAndStop) {
    LogCapture capture;
    auto& center = RequestNotificationCenter::shared();
    capture.logger().setFilterPredicate([](const NetworkRequestInfo& info) { return info.method == "GET"; });
    center.postDidResume(request());
    center.postDidFinish(failed());
    EXPECT_TRUE(capture.lines().empty());
    capture.logger().setFilterPredicate(nullptr);

    capture.logger().startLogging();
    capture.logger().startLogging();
    center.postDidResume(request());
    EXPECT_EQ(capture.lines().size(), 1u) << "started twice, written once";
    capture.logger().stopLogging();
    center.postDidResume(request());
    EXPECT_TRUE(capture.lines().empty());
}

// Events are gathered and written together: a burst posted from several
// threads at once is written in full, each line once, each thread's in the
// order it posted them.
TEST(NetworkActivityLogger, ABurstFromSeveralThreadsIsWrittenInFullAndInOrder) {
    constexpr int threads = 4, perThread = 200;
    LogCapture capture;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([t] {
            for (int k = 0; k < perThread; ++k) {
                RequestNotificationCenter::shared().postDidResume(request(
                    "https://demo.portal.test/api/v1/clients?n=" + std::to_string(t) + "-" + std::to_string(k)));
            }
        });
    }
    for (auto& poster : posters) poster.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const auto& line : lines) {
        const auto at = line.find("?n=");
        ASSERT_NE(at, std::string::npos) << line;
        const int t = std::stoi(line.substr(at + 3));
        const int k = std::stoi(line.substr(line.find('-', at) + 1));
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        EXPECT_EQ(k, next[t]++) << line;
    }
}

// A line tells when its request started or ended, not when the log thread
// came to write it.
TEST(NetworkActivityLogger, EachLineCarriesTheTimeOfItsEvent) {
    LogCapture capture;
    const auto before = LogFormatter::formatTimestamp(std::chrono::system_clock::now());
    RequestNotificationCenter::shared().postDidResume(request());
    // Later than the event by a few milliseconds, and before the log
    // thread writes the line: it waits out the gathering time, or a flush.
    std::this_thread::sleep_for(NetworkActivityLogger::gatheringTime / 5);
    const auto after = LogFormatter::formatTimestamp(std::chrono::system_clock::now());
    const auto lines = capture.stampedLines();
    ASSERT_EQ(lines.size(), 1u);
    const auto stamp = lines[0].substr(0, lines[0].find(" ["));
    EXPECT_EQ(stamp.size(), before.size()) << lines[0];
    EXPECT_GE(stamp, before) << lines[0];
    EXPECT_LT(stamp, after) << lines[0];
}

class NetworkLogOfRealRequests : public DrivePortalFixture {};

// Tokens with "-", "_", "." or "%" never show, not even their tail, in any
// line of a real request's log, at any level; nor in an error's text.
TEST_F(NetworkLogOfRealRequests, NoTokenAppearsInAnyLine) {
    const std::string token = "s3cr-et_to.ken%x";
    portal_->withState([&](portal::PortalState& state) {
        state.firm("demo")->users[0]["auth_token"] = token;
        return 0;
    });
    signIn(token, "demo");
    LogCapture capture;
    capture.logger().setLevel(Level::debug);
    ApiAuthenticationProvider provider(client_);
    const auto ok = run<Result<CurrentActorResponse>>(
        [&](auto done) { provider.currentActor({{CurrentActorRequest::Include::policy}}, done); });
    ASSERT_TRUE(ok.ok()) << ok.error().description();

    auto timeoutClient = makeClient(std::chrono::milliseconds(200));
    ApiAuthenticationProvider slow(timeoutClient);
    portal_->addFault({"GET", "/api/v1/current_actor", 2, portal::Fault::Kind::stall, 0, ""});
    const auto timedOut = run<Result<CurrentActorResponse>>([&](auto done) { slow.currentActor({}, done); });
    ASSERT_FALSE(timedOut.ok());

    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 6u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
        EXPECT_EQ(line.find("et_to"), std::string::npos) << line;
        EXPECT_EQ(line.find("ken%x"), std::string::npos) << line;
    }
    EXPECT_EQ(timedOut.error().description().find("s3cr"), std::string::npos);
    EXPECT_EQ(lines[0].rfind("[requestDidStart(notification:)]: GET 'http://demo.portal.test:", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace vellora::fuse::testing
