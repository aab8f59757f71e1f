/*
 * Points the drive's client and delegate at a local server that answers chosen requests badly,
 * then checks what the caller gets. A test hands throughHostile a rule, which returns a bad answer
 * for the path under test and Answer::forward() for the rest, so other data still comes from the
 * fake portal. The outcome is judged by the error, the names listed, the files left in the cache
 * folder or the captured log lines. throughHostile has to run before the drive is used, because it
 * reconnects it. Two tests start no hostile server: one only builds URLs and one only rewrites
 * JSON text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "FileSystemFixture.h"
#include "HostileServer.h"
#include "LogCapture.h"
#include "foundation/DriveLog.h"
#include "rest/ApiAuthenticationProvider.h"
#include "rest/JsonReader.h"

// The drive against a portal that misbehaves: every wait ends with a clear
// error, answers cannot grow without bound, and one record the drive cannot
// read costs that record only.
namespace {

using namespace vellora::fuse;
using namespace std::chrono_literals;
using vellora::fuse::testing::HostileServer;
using Answer = HostileServer::Answer;
using vellora::fuse::testing::LogCapture;
namespace fs = std::filesystem;

class HostilePortalTest : public vellora::fuse::testing::FileSystemFixture {
protected:
    // The base class is torn down while the server still stands. Destroying the server then calls
    // its stop(), which shuts open connections down and joins the accepting thread and the
    // workers.
    void TearDown() override {
        FileSystemFixture::TearDown();
        hostile_.reset();
    }

    // Puts a hostile server in front of the fake portal and makes the
    // drive's client, catalogue and delegate talk to it.
    void throughHostile(HostileServer::Rule rule, const std::function<void(ApiClientConfiguration&)>& tune = {}) {
        // The new server is listening before the assignment destroys the old one, so a test that
        // calls this in a loop gets a fresh port and rule for each case.
        hostile_ = std::make_unique<HostileServer>(port_, std::move(rule));
        // The port stays 0 when the server could not bind or listen.
        ASSERT_GT(hostile_->port(), 0);
        auto configuration = this->configuration();
        // The empty host and the port 0 match whatever the server URL names, so the configured URL
        // can stay as it is while connections go to the hostile server.
        configuration.hostMappings = {{"", 0, "127.0.0.1", hostile_->port()}};
        // These limits are short to keep the tests quick. The expected error texts quote them as
        // "2 s" and "65536 bytes a second for 1 s", so a change here needs the same change there.
        configuration.answerDeadline = 2s;
        configuration.minimumTransferSpeed = 64 * 1024;
        configuration.lowSpeedTime = 1s;
        // Runs after the defaults above, so a test can override any of them, and before
        // connectDrive takes the configuration.
        if (tune) tune(configuration);
        connectDrive(configuration);
    }

    std::unique_ptr<HostileServer> hostile_;
};

// More than 2000 bytes, so that sending one byte every 50 ms would take over 100 s, far past the
// answer deadline of 2 s.
std::string aLongBody() {
    return "{\"user\":{\"id\":1,\"email\":\"" + std::string(2000, 'a') + "\"}}";
}

// An answer that trickles in keeps the idle time-out quiet: the deadline
// ends it, and the error says why.
TEST_F(HostilePortalTest, TrickledAnswerFailsAtTheAnswerDeadline) {
    throughHostile([](const HostileServer::Request& request) {
        return request.path == "/api/v1/current_actor" ? Answer::trickle(aLongBody(), 50ms) : Answer::forward();
    });
    ApiAuthenticationProvider provider(client_);
    // run hands the asynchronous call its `done` callback and returns what the callback was given,
    // so the test reads as if the call were synchronous.
    const auto result = run<Result<CurrentActorResponse>>([&](auto done) { provider.currentActor({}, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpError::requestTimedOut)) << result.error().description();
    EXPECT_NE(result.error().description().find("no complete answer within 2 s"), std::string::npos)
        << result.error().description();
}

// Downloads and uploads may take long, but not crawl: below the minimum
// speed for the whole window they fail, and a download leaves no copy.
TEST_F(HostilePortalTest, TransfersBelowTheMinimumSpeedFail) {
    throughHostile([](const HostileServer::Request& request) {
        // rfind with position 0 tests for a prefix. One byte every 10 ms is at most 100 bytes a
        // second against the required 65536, and the full 100000 bytes would take over 1000 s.
        if (request.path.rfind("/app/clients/", 0) == 0) return Answer::trickle(std::string(100000, 'x'), 10ms);
        // The server takes the upload in at about 1 KiB a second and sends no answer, so the
        // client is the side that has to give up.
        if (request.path == "/api/v1/blobs") return Answer::slowReader();
        return Answer::forward();
    });
    {
        SCOPED_TRACE("a trickled download");
        const auto result = run<Result<std::string>>([&](auto done) { documents_->download(10031, 101, done); });
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), HttpError::requestTimedOut)) << result.error().description();
        EXPECT_NE(result.error().description().find("less than 65536 bytes a second for 1 s"), std::string::npos)
            << result.error().description();
        // The cached copy is named after the client and then the document, the reverse of the
        // argument order of download.
        EXPECT_FALSE(fs::exists(cacheDir_ / "Vellora_101_10031"));
    }
    {
        SCOPED_TRACE("an upload the portal takes in slowly");
        const fs::path file = cacheDir_ / "upload.bin";
        fs::create_directories(cacheDir_);
        // 16 MiB is meant to be far more than the socket buffers hold. A small file could vanish
        // into them at once, and the client would not notice how slowly the other side reads.
        std::ofstream(file, std::ios::binary) << std::string(16 << 20, 'u');
        const auto result = run<Result<BackendDocument>>(
            [&](auto done) { documents_->upload(file.string(), "big.pdf", 1003, 101, done); });
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), HttpError::requestTimedOut)) << result.error().description();
    }
}

// An answer larger than the cap ends as soon as it passes it, whether it
// announces its size or streams without end.
TEST_F(HostilePortalTest, AnswersPastTheSizeCapFailWithAClearError) {
    // The two cases reach the cap by different ways: one answer has a Content-Length the client
    // can compare at once, while the chunked one has none, so only counting the received bytes can
    // stop it.
    struct Case {
        const char* what;
        bool endless;
    } cases[] = {{"a huge answer", false}, {"an endless chunked answer", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        throughHostile(
            [&](const HostileServer::Request& request) {
                if (request.path != "/api/v1/current_actor") return Answer::forward();
                // "generated" is not sent as it stands: the server takes it as the sign to send
                // the answer given to setGenerated. The endless answer consists of spaces, which
                // are legal before a JSON value, so the content alone gives no reason to stop.
                return c.endless ? Answer::endless(std::string(4096, ' ')) : Answer::raw("generated");
            },
            [](ApiClientConfiguration& configuration) { configuration.maximumAnswerSize = 1 << 20; });
        // Has to follow throughHostile, since each call makes a new server with nothing to
        // generate. The prefix takes 9 bytes and the suffix 3, which leaves 8388596 of the 8 MiB.
        // That is an even number, so the two-byte items fit whole and the body is well-formed
        // JSON: only its size can be the reason for the error.
        hostile_->setGenerated({"{\"user\":[", "1,", "1]}", 8u << 20});
        ApiAuthenticationProvider provider(client_);
        const auto result = run<Result<CurrentActorResponse>>([&](auto done) { provider.currentActor({}, done); });
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(isHttpError(result.error(), HttpError::answerTooLarge)) << result.error().description();
        EXPECT_NE(result.error().description().find("larger than 1 MiB"), std::string::npos)
            << result.error().description();
    }
}

// Plain http carries the token in the clear: it may only go to an address
// of this computer, read as an address, never guessed from a name.
TEST_F(HostilePortalTest, PlainHttpGoesOnlyToParsedLoopbackAddresses) {
    struct Case {
        const char* what;
        std::string serverUrl;
        // Goes in front of the host as a sub-domain, so the check has to look at the joined name.
        // A firm `127` yields a host that begins with `127.` but is no address, and `demo` before
        // `[::1]` is no longer an address either.
        std::string firm;
        std::vector<HostMapping> mappings;
        // Whether apiUrl gives a URL at all. No request is sent in this test.
        bool built;
    } cases[] = {
        {"a name that begins with 127.", "http://127.attacker.example", "", {}, false},
        {"a firm named 127", "http://attacker.example", "127", {}, false},
        {"localhost, kept on loopback", "http://localhost:8080", "", {}, true},
        {"the firm's sub-domain of localhost", "http://localhost:8080", "demo", {}, true},
        {"a name that ends like localhost", "http://evillocalhost:8080", "", {}, false},
        {"localhost as a sub-domain elsewhere", "http://localhost.attacker.example", "", {}, false},
        {"localhost mapped to another computer", "http://localhost:8080", "demo", {{"", 0, "10.0.0.1", 9}}, false},
        {"IPv6 loopback with a firm", "http://[::1]:8080", "demo", {}, false},
        {"a loopback address", "http://127.0.0.1:8080", "", {}, true},
        {"another loopback address", "http://127.1.2.3:8080", "", {}, true},
        {"IPv6 loopback", "http://[::1]:8080", "", {}, true},
        {"an address outside loopback", "http://128.0.0.1:8080", "", {}, false},
        {"mapped to a loopback address", "http://portal.test:8080", "demo", {{"", 0, "127.0.0.1", 9}}, true},
        {"mapped to a name that begins with 127.", "http://portal.test:8080", "demo", {{"", 0, "127.evil", 9}}, false},
        {"mapped, but for another host", "http://portal.test:8080", "demo", {{"other.test", 0, "127.0.0.1", 9}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = this->configuration();
        configuration.serverUrl = c.serverUrl;
        configuration.hostMappings = c.mappings;
        auto client = ApiClient::create(configuration);
        auto store = std::make_shared<InMemorySessionStore>();
        client->authenticationController().setDataStack(store);
        // The firm comes from the signed-in user, so it has to be in the store before apiUrl
        // builds the host. Cases without a firm leave the store without a user.
        if (!c.firm.empty()) store->replaceUser("t", c.firm);
        EXPECT_EQ(client->apiUrl("/api/v1/clients").has_value(), c.built);
    }
}

// One record the drive cannot read is left out, with a log line naming its
// id and field; the rest of the listing shows.
TEST_F(HostilePortalTest, UnreadableRecordsAreSkippedAndLoggedTheRestShows) {
    // A readable document record that goes into each of the document listings below, in front of
    // the bad one, to show that its neighbour does not take it down.
    const std::string good = R"({"id":10031,"name":"Receipts.txt","uploaded_at":"2024-03-01T10:00:00.000Z",)"
                             R"("doc_dir_id":1003,"file_size":5})";
    struct Case {
        const char* what;
        std::string path;     // what the rule answers
        std::string body;     // its answer
        std::string listed;   // the folder listed
        std::string skipped;  // the name that must not show
        std::string shown;    // a name that must
        std::string logged;   // what the log line names
    } cases[] = {
        {"a client with a garbage created_at", "/api/v1/clients",
         R"({"clients":[{"id":101,"account_name":"Alice Smith","created_at":"2024-01-01T00:00:00.000Z"},)"
         R"({"id":102,"account_name":"Garbage Co","created_at":"yesterday-ish"}],)"
         R"("meta":{"total_pages":1,"total_count":2}})",
         "/", "Garbage Co", "Alice Smith", "102 created_at"},
        {"a document with an invalid UTF-8 byte in its name", "/api/v1/clients/101/directories/1003",
         R"({"directory":{"id":1003,"name":"Source Documents","parent_id":null,"kind":"source"},"documents":[)" + good +
             R"(,{"id":10099,"name":"Bad )" + std::string("\xff") +
             R"(.txt","uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,"file_size":5}]})",
         "/Alice Smith/Source Documents", "Bad", "Receipts.txt", "10099 name"},
        {"a document whose name escapes half a surrogate pair", "/api/v1/clients/101/directories/1003",
         R"({"directory":{"id":1003,"name":"Source Documents","parent_id":null,"kind":"source"},"documents":[)" + good +
             R"(,{"id":10097,"name":"Half \ud800 pair.txt","uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,)"
             R"("file_size":5}]})",
         "/Alice Smith/Source Documents", "Half", "Receipts.txt", "10097 name"},
        {"a document with a far-future date", "/api/v1/clients/101/directories/1003",
         R"({"directory":{"id":1003,"name":"Source Documents","parent_id":null,"kind":"source"},"documents":[)" + good +
             R"(,{"id":10098,"name":"Later.txt","uploaded_at":"275760-09-13T00:00:00.000Z","doc_dir_id":1003,)"
             R"("file_size":5}]})",
         "/Alice Smith/Source Documents", "Later.txt", "Receipts.txt", "10098 uploaded_at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        throughHostile([&](const HostileServer::Request& request) {
            // The target includes the query and the path does not. A folder's path can be
            // requested with different queries, and only the one that mentions documents gets the
            // bad listing; other requests for the folder go on to the portal.
            const bool documents = request.target.find("documents") != std::string::npos;
            // The client list has no such distinction, so there the path alone is enough.
            const bool meant = request.path == c.path && (c.path.find("/1003") == std::string::npos || documents);
            return meant ? Answer::json(c.body) : Answer::forward();
        });
        // A new capture for each case, so that a line logged for an earlier record cannot satisfy
        // the check.
        LogCapture log;
        if (c.listed != "/") {
            // The parents are listed from the top down first, and each must succeed, so a failure
            // shows at which level it arose.
            ASSERT_TRUE(delegate_->contentsOfDirectory("/").value);
            ASSERT_TRUE(delegate_->contentsOfDirectory("/Alice Smith").value);
        }
        const auto names = delegate_->contentsOfDirectory(c.listed);
        ASSERT_TRUE(names.value) << "errno " << names.error;
        std::string all;
        // Joining the names lets one search cover the whole listing and gives a failing check the
        // full list to print.
        for (const auto& name : *names.value) all += name + "|";
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
        EXPECT_EQ(all.find(c.skipped), std::string::npos) << all;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

// A download writes what its answer announced and no more, and no more
// than the size the portal lists plus the margin; a refused download
// leaves no copy in the cache.
TEST_F(HostilePortalTest, DownloadsWriteNoMoreThanAnnouncedOrListed) {
    // 256 KiB serves both as surplus after a complete body and as the chunk of the endless answer.
    const std::string tail(256 * 1024, 'x');
    struct Case {
        const char* what;
        Answer answer;
        // The size the portal lists, from which the limit follows: twice the size plus 1 MiB. For
        // 3 bytes that is 6 + 1048576 = 1048582, so a body of that length is kept and one of
        // 1048583 is refused. The endless answer comes in chunks of 262144 bytes: four make
        // 1048576, still within the limit, and the fifth passes it.
        std::int64_t listedSize;
        std::optional<std::string> copy;  // none: refused as too large
    } cases[] = {
        {"bytes past the Content-Length",
         Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc" + tail), 3, "abc"},
        {"an endless answer", Answer::endless(tail), 3, std::nullopt},
        {"twice the listed size plus 1 MiB is still read",
         Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((1 << 20) + 6) +
                     "\r\nConnection: close\r\n\r\n" + std::string((1 << 20) + 6, 'y')),
         3, std::string((1 << 20) + 6, 'y')},
        {"one byte more is not",
         Answer::raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((1 << 20) + 7) +
                     "\r\nConnection: close\r\n\r\n" + std::string((1 << 20) + 7, 'y')),
         3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        throughHostile([&](const HostileServer::Request& request) {
            return request.path.rfind("/app/clients/", 0) == 0 ? c.answer : Answer::forward();
        });
        // The fourth argument is the listed size. The download test above leaves it out and so
        // exercises the speed limit alone.
        const auto result =
            run<Result<std::string>>([&](auto done) { documents_->download(5004, 101, done, c.listedSize); });
        if (c.copy) {
            ASSERT_TRUE(result.ok()) << result.error().description();
            // The result is the path of the cached copy. It is read back in binary and compared
            // whole, which for the first case proves that the surplus after the three announced
            // bytes was not written.
            std::ifstream in(result.value(), std::ios::binary);
            std::stringstream read;
            read << in.rdbuf();
            EXPECT_EQ(read.str(), *c.copy);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(isHttpError(result.error(), HttpError::answerTooLarge)) << result.error().description();
            EXPECT_NE(result.error().description().find("far more than the portal lists"), std::string::npos)
                << result.error().description();
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(cacheDir_)) {
            const auto name = entry.path().filename().string();
            // A name with the leading dot counts as a leftover in each case, whereas a finished
            // copy counts only where the download should have been refused.
            if (name.rfind(".Vellora_", 0) == 0 || (!c.copy && name.rfind("Vellora_", 0) == 0)) left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "no partial copy";
        // Each case downloads the same document, so the copy has to go before the next one;
        // otherwise a refused download would seem to have left it. Removing a file that is not
        // there is no error.
        fs::remove(cacheDir_ / "Vellora_101_5004");
    }
}

// Only escapes of half a surrogate pair are marked; whole pairs, escaped
// backslashes and text outside strings stay as they are.
TEST_F(HostilePortalTest, OnlyLoneSurrogateEscapesAreMarked) {
    struct Case {
        const char* what;
        std::string json;
        std::optional<std::string> marked;
    } cases[] = {
        {"a whole pair", R"({"n":"\ud83d\ude00"})", std::nullopt},
        {"an escaped backslash before u", R"({"n":"a\\ud800"})", std::nullopt},
        {"a lone high half", R"({"n":"a\ud800b"})", R"({"n":"a\ufdd0b"})"},
        {"a lone low half", R"({"n":"\udc00"})", R"({"n":"\ufdd0"})"},
        {"a high half before another high half", R"({"n":"\ud800\ud83d\ude00"})", R"({"n":"\ufdd0\ud83d\ude00"})"},
        {"a plain escape", R"({"n":"\u00e9\""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares optionals, so an unchanged text returned in place of nullopt would fail as
        // well.
        EXPECT_EQ(markedLoneSurrogates(c.json), c.marked);
    }
}

// A folder listing with an unreadable folder record: the other folders show.
TEST_F(HostilePortalTest, UnreadableFolderRecordIsSkippedTheOtherFoldersShow) {
    // Both subfolders are well-formed JSON and differ in what matters here only by the date: the
    // year 99999 is out of the range the drive accepts, so that record goes and `2022` stays.
    throughHostile([](const HostileServer::Request& request) {
        if (request.path != "/api/v1/clients/101/directories/1001") return Answer::forward();
        return Answer::json(
            R"({"directory":{"id":1001,"name":"Tax Returns","parent_id":null,"kind":"we_prepared"},"subtree":[)"
            R"({"id":1002,"name":"2022","parent_id":1001,"kind":"we_prepared","created_at":"2024-01-01T00:00:00.000Z"},)"
            R"({"id":1098,"name":"Far Future","parent_id":1001,"kind":"we_prepared",)"
            R"("created_at":"99999-01-01T00:00:00.000Z"}],"documents":[]})");
    });
    LogCapture log;
    ASSERT_TRUE(delegate_->contentsOfDirectory("/").value);
    ASSERT_TRUE(delegate_->contentsOfDirectory("/Alice Smith").value);
    const auto names = delegate_->contentsOfDirectory("/Alice Smith/Tax Returns");
    ASSERT_TRUE(names.value) << "errno " << names.error;
    std::string all;
    for (const auto& name : *names.value) all += name + "|";
    // The `|` after the name makes sure that it ends there, so a longer name beginning with 2022
    // would not pass.
    EXPECT_NE(all.find("2022|"), std::string::npos) << all << log.text();
    EXPECT_EQ(all.find("Far Future"), std::string::npos) << all;
    EXPECT_NE(log.text().find("1098 created_at"), std::string::npos) << log.text();
}

// Entries with a negative portal id are not shown, and the log says so.
TEST_F(HostilePortalTest, NegativePortalIdsAreDroppedWithALogLine) {
    // Apart from its id, the second record has the same form and values of the same kind as the
    // first, so the negative id is what must keep it out.
    throughHostile([](const HostileServer::Request& request) {
        const bool documents = request.target.find("documents") != std::string::npos;
        if (request.path != "/api/v1/clients/101/directories/1003" || !documents) return Answer::forward();
        return Answer::json(
            R"({"directory":{"id":1003,"name":"Source Documents","parent_id":null,"kind":"source"},"documents":[)"
            R"({"id":10031,"name":"Receipts.txt","uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,"file_size":5},)"
            R"({"id":-7,"name":"Minus.txt","uploaded_at":"2024-03-01T10:00:00.000Z","doc_dir_id":1003,"file_size":5}]})");
    });
    LogCapture log;
    ASSERT_TRUE(delegate_->contentsOfDirectory("/").value);
    ASSERT_TRUE(delegate_->contentsOfDirectory("/Alice Smith").value);
    const auto names = delegate_->contentsOfDirectory("/Alice Smith/Source Documents");
    ASSERT_TRUE(names.value);
    std::string all;
    for (const auto& name : *names.value) all += name + "|";
    EXPECT_NE(all.find("Receipts.txt"), std::string::npos) << all;
    EXPECT_EQ(all.find("Minus.txt"), std::string::npos) << all;
    EXPECT_NE(log.text().find("-7"), std::string::npos) << log.text();
}

// A client list whose page count is absurd is read up to the cap, and a
// pass whose pages repeat stops at the first repeat; both are logged and
// the clients read so far show.
TEST_F(HostilePortalTest, ClientPassesStopAtThePageCapAndAtRepeatedPages) {
    struct Case {
        const char* what;
        bool fresh;  // every page brings new clients
        // Pages hold 100 clients and the limit is set to 500, so fresh pages end after 500 / 100 =
        // 5 requests. With repeated pages the second request is needed to notice the repeat, and
        // it is the last.
        int expectedRequests;
        const char* logged;
    } cases[] = {{"the same page again and again", false, 2, "repeat"},
                 {"new clients on every page", true, 5, "at most 5 pages"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Atomic because the rule runs on the server's worker threads while the test reads the
        // count on its own.
        std::atomic<int> pages{0};
        throughHostile([&](const HostileServer::Request& request) {
            if (request.path != "/api/v1/clients") return Answer::forward();
            const int page = ++pages;
            // With fresh pages the first one has ids 1100 to 1199 and the fifth 1500 to 1599,
            // without overlap. Otherwise each page has the ids 1000 to 1099 again.
            const int first = c.fresh ? page * 100 : 0;
            std::string clients;
            for (int i = 0; i < 100; ++i) {
                if (i) clients += ",";
                clients += R"({"id":)" + std::to_string(1000 + first + i) + R"(,"account_name":"Client )" +
                           std::to_string(first + i) + "\"}";
            }
            // The page count is 2^62. It fits a signed 64-bit integer, but multiplied by the page
            // size it would not, so the pass must be bounded without relying on such a product.
            return Answer::json(R"({"clients":[)" + clients +
                                R"(],"meta":{"total_pages":4611686018427387904,"total_count":461168601842738790}})");
        });
        clients_->setMaximumClients(500);
        LogCapture log;
        const auto names = delegate_->contentsOfDirectory("/");
        ASSERT_TRUE(names.value) << "errno " << names.error;
        EXPECT_EQ(pages.load(), c.expectedRequests);
        // The root shows one folder for each client read: 500 from five different pages, or 100
        // when the second page brought nothing new.
        EXPECT_EQ(names.value->size(), static_cast<std::size_t>(c.fresh ? 500 : 100));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

}  // namespace
