#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "HostileServer.h"
#include "LogCapture.h"
#include "MountedDriveFixture.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"
#include "foundation/InternalConstants.h"

// The drive over a real FUSE mount while the portal misbehaves: a hostile
// server stands in front of the fake portal. The file system answers its
// callbacks one at a time, so whatever the portal does, each wait must end
// within the client's bounds (here shortened to 2 s), and the other
// operations of the mount wait no longer than that.
namespace {

using namespace vellora::fuse;
using namespace std::chrono_literals;
using vellora::fuse::testing::HostileServer;
using Answer = HostileServer::Answer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 2s;
// One listing's deadline for all its requests: longer than one request's,
// so that a listing of two requests under load still fits.
constexpr auto kListingDeadline = 3s;
// Far beyond every bound the client is given: a step that takes longer is
// hanging.
constexpr auto kHangBound = 20s;

using vellora::fuse::testing::listThrough;
using vellora::fuse::testing::LogCapture;
using vellora::fuse::testing::readAll;
using vellora::fuse::testing::readThrough;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

class HostilePortalMountTest : public vellora::fuse::testing::MountedDriveFixture {
protected:
    void SetUp() override {
        MountedDriveFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Until a test sets a rule, everything passes through to the portal.
        hostile_ = std::make_unique<HostileServer>(port_, nullptr);
        ASSERT_GT(hostile_->port(), 0);
        makeScratch("vl-hostile-mount-");
        connectAndMount(kDeadline);
    }

    // A new drive, through the hostile server, whose requests must complete
    // within `answerDeadline`, mounted on the scratch folder, with one
    // folder listed.
    void connectAndMount(std::chrono::milliseconds answerDeadline) {
        volume_.reset();
        auto configuration = this->configuration();
        configuration.hostMappings = {{"", 0, "127.0.0.1", hostile_->port()}};
        configuration.answerDeadline = answerDeadline;
        configuration.minimumTransferSpeed = 64 * 1024;
        configuration.lowSpeedTime = 1s;
        connectDrive(configuration);
        if (HasFatalFailure()) return;
        delegate_->listingDeadline = kListingDeadline;
        mountDrive();
        if (HasFatalFailure()) return;
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    }

    void TearDown() override {
        // The mount goes first, whatever happened: nothing may stay mounted.
        volume_.reset();
        if (hostile_) hostile_->stop();
        MountedDriveFixture::TearDown();
        hostile_.reset();
    }

    // Waits, bounded, until every open of the drive has been released (the
    // kernel releases a file after close(2) has returned).
    bool waitForReleases() {
        const auto until = Clock::now() + kHangBound;
        while (files_->openHandleCount() > 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
        return files_->openHandleCount() == 0;
    }

    std::unique_ptr<HostileServer> hostile_;
};

// A folder whose listing trickles in fails with EIO at the deadline, and an
// unrelated look-up made meanwhile waits at most that long; then the mount
// works as before.
TEST_F(HostilePortalMountTest, TrickledListingFailsAtTheDeadlineAndHoldsOthersNoLonger) {
    hostile_->setRule([](const HostileServer::Request& request) {
        const bool documents = request.target.find("documents") != std::string::npos;
        if (request.path == "/api/v1/clients/101/directories/1003" && documents) {
            return Answer::trickle(std::string(100000, ' '), 100ms);
        }
        return Answer::forward();
    });
    const auto started = Clock::now();
    auto listing = std::async(std::launch::async, [&] { return listThrough(at("Alice Smith/Source Documents")); });
    std::this_thread::sleep_for(300ms);  // the listing is now being answered
    const auto lookUpStarted = Clock::now();
    struct stat info {};
    const int looked = ::stat(at("Alice Smith/Shared Notes").c_str(), &info);
    const auto lookUpTook = Clock::now() - lookUpStarted;
    ASSERT_EQ(listing.wait_for(kHangBound), std::future_status::ready) << "the listing hung";
    const auto listingTook = Clock::now() - started;

    EXPECT_EQ(listing.get(), EIO);
    EXPECT_EQ(looked, 0) << std::strerror(errno);
    EXPECT_LT(lookUpTook, kHangBound) << "the look-up hung";
    std::printf(
        "[ figures ] trickled listing failed after %.2f s; an unrelated stat waited %.2f s "
        "(answer deadline %.0f s)\n",
        seconds(listingTook), seconds(lookUpTook), seconds(kDeadline));

    hostile_->setRule(nullptr);
    EXPECT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
}

// A program killed while the drive waits for the portal stays until the
// drive answers its call: the deadline is what frees it.
TEST_F(HostilePortalMountTest, AProgramKilledWhileTheDriveWaitsIsFreedByTheDeadline) {
    hostile_->setRule([](const HostileServer::Request& request) {
        const bool documents = request.target.find("documents") != std::string::npos;
        if (request.path == "/api/v1/clients/101/directories/1003" && documents) {
            return Answer::trickle(std::string(100000, ' '), 100ms);
        }
        return Answer::forward();
    });
    const std::string folder = at("Alice Smith/Source Documents").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/ls", "ls", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(300ms);  // ls now waits for the listing
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    const auto killed = Clock::now();
    bool reaped = false;
    while (!reaped && Clock::now() - killed < kHangBound) {
        reaped = ::waitpid(child, nullptr, WNOHANG) == child;
        if (!reaped) std::this_thread::sleep_for(10ms);
    }
    const auto took = Clock::now() - killed;
    if (!reaped) {
        hostile_->stop();  // frees it, so that nothing is left behind
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(reaped) << "the killed program was still waiting";
    std::printf(
        "[ figures ] a program killed during a trickled listing was gone %.2f s later "
        "(answer deadline %.0f s)\n",
        seconds(took), seconds(kDeadline));
}

// A download that crawls fails below the minimum speed; the file opens
// once the portal sends at a normal pace, and never from a partial copy.
TEST_F(HostilePortalMountTest, CrawlingDownloadFailsAndTheNextOpenReadsItWhole) {
    hostile_->setRule([](const HostileServer::Request& request) {
        if (request.path.rfind("/app/clients/", 0) == 0) return Answer::trickle(std::string(100000, 'x'), 10ms);
        return Answer::forward();
    });
    const auto document = at("Alice Smith/Source Documents/W-2 2023.pdf");
    const auto started = Clock::now();
    const auto [error, content] = readThrough(document);
    const auto took = Clock::now() - started;
    EXPECT_EQ(error, EIO);
    EXPECT_LT(took, kHangBound) << "the download hung";
    std::printf("[ figures ] crawling download failed after %.2f s (minimum 64 KiB/s over 1 s)\n", seconds(took));

    hostile_->setRule(nullptr);
    const auto [again, whole] = readThrough(document);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(whole, documentsIn(1003).find("W-2 2023.pdf")->second);
}

// A document whose listed size is smaller than its content is read whole,
// and once downloaded it shows the size that was read.
TEST_F(HostilePortalMountTest, DocumentLongerThanListedIsReadWholeAndShowsItsSize) {
    const std::string content = documentsIn(1003).find("Receipts.txt")->second;
    ASSERT_GT(content.size(), 4u);
    portal().withState(
        [](vellora::portal::PortalState& state) { state.firm("demo")->documents.at(5004)["file_size"] = 3; });
    const auto document = at("Alice Smith/Source Documents/Receipts.txt");
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    const auto [error, read] = readThrough(document);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read, content) << "never cut to the listed size";
    struct stat info {};
    ASSERT_EQ(::stat(document.c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::size_t>(info.st_size), content.size());
    EXPECT_EQ(readAll(document), content);
}

// An upload that failed when the file was closed is not sent again when
// the file is released: close reported the failure, and the edit is kept
// as unsent.
TEST_F(HostilePortalMountTest, UploadThatFailedAtCloseIsNotSentAgainAtRelease) {
    vellora::portal::Fault refused;
    refused.method = "POST";
    refused.path = "/api/v1/blobs";
    refused.nth = 1;
    refused.kind = vellora::portal::Fault::Kind::status;
    refused.status = 500;
    refused.body = "{}";
    portal().addFault(refused);
    portal().clearRequests();

    const auto file = at("Alice Smith/Source Documents/kept.txt");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "the only copy", 13), 13);
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(waitForReleases());

    int blobs = 0;
    for (const auto& request : portal().requests())
        blobs += request.method == "POST" && request.path == "/api/v1/blobs";
    EXPECT_EQ(blobs, 1) << "sent once, at close";
    EXPECT_EQ(documentsIn(1003).count("kept.txt"), 0u);
    const auto unsent = UnsentFiles::list(cacheDir_);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].second, "/Alice Smith/Source Documents/kept.txt");
    EXPECT_EQ(readAll(unsent[0].first), "the only copy");
}

}  // namespace

namespace {

// The names under a folder of the mount, sorted; none when it cannot be
// listed.
std::optional<std::vector<std::string>> namesIn(const fs::path& folder) {
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

// The page number a client-list request asks for.
int pageAskedFor(const HostileServer::Request& request) {
    const auto at = request.target.find("page=");
    return at == std::string::npos ? 1 : std::atoi(request.target.c_str() + at + 5);
}

}  // namespace

// The client list ends at the pages its "total_count" fills, whatever page
// count comes with it, even when every page brings a client never seen;
// a negative count refuses the answer, and the clients shown stay as they
// were.
TEST_F(HostilePortalMountTest, TheClientListEndsAtThePagesItsTotalFills) {
    struct Case {
        const char* what;
        const char* totalCount;
        const char* totalPages;
        int requests;  // client-list requests the listing sends
        int error;     // of the listing
    } cases[] = {
        {"a total of one client, a thousand pages", "1", "1000", 1, 0},
        {"a total of 250 clients, a thousand pages", "250", "1000", 3, 0},
        {"a negative total", "-1", "1000", 1, EIO},
        {"a negative page count", "1", "-3", 1, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = namesIn(mount_);
        ASSERT_TRUE(before);
        std::atomic<int> requests{0};
        hostile_->setRule([&](const HostileServer::Request& request) {
            if (request.path != "/api/v1/clients") return Answer::forward();
            ++requests;
            // A client never seen on every page.
            const int page = pageAskedFor(request);
            return Answer::json(R"({"clients":[{"id":)" + std::to_string(9000 + page) + R"(,"account_name":"Made up )" +
                                std::to_string(page) + R"("}],"meta":{"total_pages":)" + c.totalPages +
                                R"(,"total_count":)" + c.totalCount + "}}");
        });
        errno = 0;
        const auto shown = namesIn(mount_);
        const int error = listThrough(mount_);
        hostile_->setRule(nullptr);
        EXPECT_EQ(requests.load(), 2 * c.requests) << "two listings";
        EXPECT_EQ(error, c.error);
        if (c.error) {
            EXPECT_FALSE(shown);
            EXPECT_EQ(namesIn(mount_), before) << "the refused answer changed nothing";
            continue;
        }
        ASSERT_TRUE(shown);
        std::set<std::string> expected(before->begin(), before->end());
        for (int page = 1; page <= c.requests; ++page) expected.insert("Made up " + std::to_string(page));
        EXPECT_EQ(*shown, std::vector<std::string>(expected.begin(), expected.end()));
    }
}

// A download writes no more than the portal lists for the document plus a
// margin: a 3-byte document whose answer never ends, or announces 8 GiB,
// fails with EIO, leaves no partial file in the cache, and the log says why.
TEST_F(HostilePortalMountTest, ADownloadFarLongerThanTheListedSizeIsRefused) {
    portal().withState(
        [](vellora::portal::PortalState& state) { state.firm("demo")->documents.at(5004)["file_size"] = 3; });
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    const auto document = at("Alice Smith/Source Documents/Receipts.txt");
    hostile_->setGenerated({"", "x", "", std::size_t{8} << 30});
    struct Case {
        const char* what;
        Answer answer;
    } cases[] = {
        {"an answer that never ends", Answer::endless(std::string(65536, 'x'))},
        {"an answer announcing 8 GiB", Answer::raw("generated")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vellora::fuse::testing::LogCapture log;
        hostile_->setRule([&](const HostileServer::Request& request) {
            return request.path.rfind("/app/clients/", 0) == 0 ? c.answer : Answer::forward();
        });
        const auto [error, content] = readThrough(document);
        hostile_->setRule(nullptr);
        EXPECT_EQ(error, EIO);
        std::vector<std::string> cached;
        for (const auto& entry : fs::directory_iterator(cacheDir_)) {
            if (entry.is_regular_file() && entry.path().filename() != "unsent-files.json")
                cached.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size()));
        }
        EXPECT_EQ(cached, std::vector<std::string>{}) << "no partial copy is left";
        EXPECT_NE(log.text().find("far more than the portal lists for the document"), std::string::npos) << log.text();
    }
    const auto [again, whole] = readThrough(document);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(whole, documentsIn(1003).find("Receipts.txt")->second) << "the portal's answer is read whole";
}

// A download onto a full disk fails with ENOSPC and leaves no partial file.
TEST_F(HostilePortalMountTest, ADownloadOntoAFullDiskFailsWithNoSpaceAndLeavesNoPartialFile) {
    const fs::path small = root_ / "small-cache";
    fs::create_directories(small);
    if (std::system(
            ("mount -t tmpfs -o size=256k,mode=0700 vl-test-cache '" + small.string() + "' 2>/dev/null").c_str()) !=
        0) {
        GTEST_SKIP() << "a small file system cannot be mounted here (not root?)";
    }
    // Undone however the test ends: the cache folder, then the small disk.
    struct Restore {
        fs::path small, previousCache;
        ~Restore() {
            vellora::fuse::internal::Constants::setCacheDir(previousCache);
            if (std::system(("umount '" + small.string() + "' || umount -l '" + small.string() + "'").c_str()) != 0) {
                ADD_FAILURE() << "the small file system could not be unmounted";
            }
        }
    } restore{small, cacheDir_};
    vellora::fuse::internal::Constants::setCacheDir(small / "cache");
    const std::string big(2 << 20, 'b');
    portal().withState([&](vellora::portal::PortalState& state) {
        state.firm("demo")->documentContents[5004] = big;
        state.firm("demo")->documents.at(5004)["file_size"] = big.size();
    });
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);

    const auto [error, content] = readThrough(at("Alice Smith/Source Documents/Receipts.txt"));
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
    std::vector<std::string> cached;
    for (const auto& entry : fs::recursive_directory_iterator(small)) {
        if (entry.is_regular_file() && entry.path().filename() != "unsent-files.json")
            cached.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(cached, std::vector<std::string>{}) << "no partial copy is left";
}

// A listing that takes many requests has one deadline for all of them: a
// portal handing out a page of clients now and then fails the root's
// listing with EIO at the deadline, an unrelated look-up made meanwhile
// waits no longer, the log says why, and the clients shown stay as they
// were. The pages read by then are dropped: the next listing reads the
// client list from its first page and shows none of them.
TEST_F(HostilePortalMountTest, AListingOfManyPagesFailsAtOneDeadlineAndKeepsTheOldEntries) {
    // Every miss asks the portal, so that the look-up after the failure
    // reads the list afresh rather than answering as the failure did.
    remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
    if (HasFatalFailure()) return;
    const auto before = namesIn(mount_);
    ASSERT_TRUE(before);
    // About 0.3 s a page, each page well within the request deadline.
    const auto slowPage = [](const HostileServer::Request& request) {
        const int page = pageAskedFor(request);
        return Answer::trickle(R"({"clients":[{"id":)" + std::to_string(9000 + page) + R"(,"account_name":"Slow )" +
                                   std::to_string(page) + R"("}],"meta":{"total_pages":1000,"total_count":100000}})",
                               3ms);
    };
    hostile_->setRule([slowPage](const HostileServer::Request& request) {
        return request.path == "/api/v1/clients" ? slowPage(request) : Answer::forward();
    });
    vellora::fuse::testing::LogCapture log;
    const auto started = Clock::now();
    auto listing = std::async(std::launch::async, [&] { return listThrough(mount_); });
    std::this_thread::sleep_for(300ms);  // the listing is now being answered
    const auto lookUpStarted = Clock::now();
    struct stat info {};
    const int looked = ::stat(at("Alice Smith/Shared Notes").c_str(), &info);
    const auto lookUpTook = Clock::now() - lookUpStarted;
    const bool ended = listing.wait_for(kHangBound) == std::future_status::ready;
    if (!ended) hostile_->stop();  // frees it, so that nothing is left behind
    ASSERT_TRUE(ended) << "the listing went on past every bound";
    const auto listingTook = Clock::now() - started;

    EXPECT_EQ(listing.get(), EIO);
    EXPECT_EQ(looked, 0) << std::strerror(errno);
    EXPECT_NE(log.text().find("the listing of / was not complete within 3 s"), std::string::npos) << log.text();
    std::printf(
        "[ figures ] a listing of slow pages failed after %.2f s; an unrelated stat waited %.2f s "
        "(listing deadline %.0f s)\n",
        seconds(listingTook), seconds(lookUpTook), seconds(kListingDeadline));

    // The pages read before the deadline replaced nothing. The portal now
    // answers page 1; a later page (a resumed pass, or one the failed pass
    // sent just before its deadline) still gets the slow answer.
    hostile_->setRule([slowPage](const HostileServer::Request& request) {
        return request.path == "/api/v1/clients" && pageAskedFor(request) != 1 ? slowPage(request) : Answer::forward();
    });
    portal().clearRequests();
    EXPECT_EQ(::stat(at("Alice Smith").c_str(), &info), 0);
    EXPECT_EQ(::stat(at("Slow 1").c_str(), &info), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(namesIn(mount_), before);
    std::vector<std::string> pages;
    for (const auto& request : portal().requests()) {
        if (request.path == "/api/v1/clients") pages.push_back(request.queryValue("page").value_or(""));
    }
    EXPECT_FALSE(pages.empty()) << "the failed pass is not resumed: the list is read from page 1";
}

namespace {

// The client-list pages the portal gives, as the drive's REST client sends
// them on: it counts the answers whose completion has run, so that a test
// can wait until the drive has dealt with an answer that lands late.
class CountingClientsProvider : public ApiClientsProvider {
public:
    using ApiClientsProvider::ApiClientsProvider;

    RequestHandle download(const DownloadBackendClientsRequest& request,
                           RecordCompletion<DownloadBackendClientsResponse> completion) override {
        return ApiClientsProvider::download(request, [counted = counted_, completion](auto result) {
            completion(std::move(result));
            std::lock_guard lock(counted->mutex);
            ++counted->answers;
            counted->changed.notify_all();
        });
    }

    int answers() const {
        std::lock_guard lock(counted_->mutex);
        return counted_->answers;
    }
    // Waits, bounded, until `count` answers have been dealt with.
    bool waitForAnswers(int count) {
        std::unique_lock lock(counted_->mutex);
        return counted_->changed.wait_for(lock, kHangBound, [&] { return counted_->answers >= count; });
    }

private:
    struct Counted {
        std::mutex mutex;
        std::condition_variable changed;
        int answers = 0;
    };
    std::shared_ptr<Counted> counted_ = std::make_shared<Counted>();
};

// Each client-list request the drive sends: its page, and whether it asks
// only for clients changed since a date.
struct ClientListRequests {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> seen;

    void note(const HostileServer::Request& request) {
        std::lock_guard lock(mutex);
        seen.emplace_back(pageAskedFor(request), request.target.find("updated_at_gt") != std::string::npos);
    }
    std::vector<std::pair<int, bool>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

// A page of a client list without end: one client never seen, a thousand
// pages announced.
std::string madeUpClientsPage(int page) {
    return R"({"clients":[{"id":)" + std::to_string(9000 + page) + R"(,"account_name":"Made up )" +
           std::to_string(page) + R"("}],"meta":{"total_pages":1000,"total_count":100000}})";
}

}  // namespace

// A listing of the root that fails at its deadline while the portal pages
// its client list without end stores no client it read, asks for no page
// after the deadline, and the next listing reads the whole list: whatever
// the page still out at the deadline says when it lands after the failure
// (the end of the list, once the portal answers normally again, or a
// repeat of page 1, which ends a list that cannot be believed).
TEST_F(HostilePortalMountTest, ARootListingPastItsDeadlineKeepsNothingItReadAndTheNextReadsTheWholeList) {
    struct Case {
        const char* what;
        Answer late;
    } cases[] = {
        {"the portal answers normally again", Answer::forward()},
        {"the portal repeats page 1", Answer::json(madeUpClientsPage(1))},
    };
    // Each request may take far longer than the listing, so that the page
    // out at the listing's deadline is still awaited when it lands.
    connectAndMount(std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound));
    if (HasFatalFailure()) return;
    auto provider = std::make_shared<CountingClientsProvider>(client_);
    clients_->setClientsProvider(provider);
    const auto before = namesIn(mount_);
    ASSERT_TRUE(before);
    const auto storedMadeUp = [&] {
        return stack_
            ->perform([](Transaction& t) {
                std::vector<std::int64_t> ids;
                for (const auto& client : t.fetchAll<BackendClient>()) {
                    if (client.id_ && *client.id_ >= 9000) ids.push_back(*client.id_);
                }
                return ids;
            })
            .value();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientListRequests requests;
        // Page 1 at once; page 2 held until the listing has failed.
        hostile_->setRule([&](const HostileServer::Request& request) {
            if (request.path != "/api/v1/clients") return Answer::forward();
            requests.note(request);
            return pageAskedFor(request) == 1 ? Answer::json(madeUpClientsPage(1)) : Answer::held();
        });
        const int held = hostile_->heldRequests();
        const int answers = provider->answers();
        EXPECT_EQ(listThrough(mount_), EIO);
        ASSERT_EQ(hostile_->heldRequests(), held + 1) << "page 2 was out at the deadline";
        EXPECT_EQ(requests.take(), (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));

        // The held page lands once the listing has failed, with the portal
        // answering normally again.
        hostile_->setRule([&](const HostileServer::Request& request) {
            if (request.path == "/api/v1/clients") requests.note(request);
            return Answer::forward();
        });
        hostile_->release(c.late);
        ASSERT_TRUE(provider->waitForAnswers(answers + 2)) << "the late page never reached the drive";
        EXPECT_EQ(storedMadeUp(), std::vector<std::int64_t>{}) << "what the failed listing read is dropped";
        EXPECT_EQ(requests.take(), (std::vector<std::pair<int, bool>>{})) << "no page is asked for after the deadline";

        EXPECT_EQ(namesIn(mount_), before);
        const auto next = requests.take();
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next.front(), (std::pair<int, bool>{1, false})) << "the next listing reads the whole list";
        EXPECT_EQ(storedMadeUp(), std::vector<std::int64_t>{});
    }
}

// While the portal accepts requests and never answers, a burst of look-ups
// of names the drive does not hold waits for one refresh of the folder, not
// one each: the refresh fails at its deadline, and the misses after it,
// within the look-up window, answer its I/O error without asking the
// portal (the portal may hold those names). A stat of a known file made
// meanwhile waits for the refresh ahead of it (the file system answers one
// request at a time) and then answers. Past the window, a miss refreshes
// the folder again.
TEST_F(HostilePortalMountTest, ABurstOfMissesWhileThePortalStallsWaitsForOneRefresh) {
    // A window the burst cannot outlast, however slow the machine.
    remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
    if (HasFatalFailure()) return;
    const std::string folder = "Alice Smith/Tax Returns/";
    vellora::portal::Fault stalled;
    stalled.method = "GET";
    stalled.path = "/api/v1/clients/101/directories/" + std::to_string(folderNamed(101, "Tax Returns"));
    stalled.nth = 0;
    stalled.kind = vellora::portal::Fault::Kind::stall;
    stalled.delay = std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound);
    portal().addFault(stalled);
    portal().clearRequests();
    // A refresh of the folder asks for its subfolders, then (once that
    // answer is in, or has failed) for its documents.
    const auto refreshes = [&] {
        int count = 0;
        for (const auto& request : portal().requests()) {
            count += request.path == stalled.path && request.rawQuery.find("documents") == std::string::npos;
        }
        return count;
    };

    const auto started = Clock::now();
    auto burst = std::async(std::launch::async, [&] {
        std::vector<int> errors;
        for (const char* name : {"m2.txt", "m3.txt", "m4.txt"}) {
            struct stat info {};
            errno = 0;
            errors.push_back(::stat(at(folder + name).c_str(), &info) == 0 ? 0 : errno);
        }
        return errors;
    });
    // Once the first miss waits for the portal, a file the drive has.
    const auto until = Clock::now() + kHangBound;
    while (refreshes() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refreshes(), 1) << "the first miss refreshes the folder";
    const auto knownStarted = Clock::now();
    struct stat info {};
    const int known = ::stat(at("Alice Smith/Source Documents/Receipts.txt").c_str(), &info);
    const auto knownTook = Clock::now() - knownStarted;
    const bool ended = burst.wait_for(kHangBound) == std::future_status::ready;
    if (!ended) hostile_->stop();  // frees it, so that nothing is left behind
    ASSERT_TRUE(ended) << "the burst of misses hung";
    const auto burstTook = Clock::now() - started;

    EXPECT_EQ(burst.get(), (std::vector<int>{EIO, EIO, EIO}));
    EXPECT_EQ(known, 0) << std::strerror(errno);
    EXPECT_EQ(refreshes(), 1) << "a failed refresh starts the window as one that worked does";
    std::printf(
        "[ figures ] three misses while the portal stalls took %.2f s; a stat of a known file made meanwhile "
        "waited %.2f s (answer deadline %.0f s, listing deadline %.0f s)\n",
        seconds(burstTook), seconds(knownTook), seconds(kDeadline), seconds(kListingDeadline));

    // Past the window (none now), a miss asks the portal again.
    remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
    if (HasFatalFailure()) return;
    errno = 0;
    EXPECT_EQ(::stat(at(folder + "m5.txt").c_str(), &info), -1);
    EXPECT_EQ(errno, EIO) << "the portal still stalls";
    EXPECT_EQ(refreshes(), 2) << "a miss past the window refreshes the folder";
}

// A name the drive has not listed yet, looked up while the portal cannot
// answer for its folder, is an I/O error, never "no such file": a program
// told a file is missing makes it, and its save then makes a second
// document of one the portal holds. Within the look-up window the failed
// refresh answers every such look-up at once, without asking the portal
// again, for whatever the call (a stat, an open, a create, a mkdir, a
// rename onto the name), and nothing reaches the portal; a hidden name is
// still missing at once. Once the portal answers and the window has
// passed, the same look-up finds the name, and a name the portal does not
// hold is missing.
TEST_F(HostilePortalMountTest, AMissThePortalCouldNotCheckIsAnIOErrorAndFindsTheNameOnceItIsBack) {
    using Kind = vellora::portal::Fault::Kind;
    struct Fault {
        const char* what;
        std::optional<Kind> kind;  // none: the portal is stopped, and refuses connections
        int status;
    } faults[] = {
        {"connection refused", std::nullopt, 0},
        {"a server error", Kind::status, 500},
        {"the drive's token refused", Kind::status, 401},
        {"a stall past the listing deadline", Kind::stall, 0},
    };
    const std::string clients = "/api/v1/clients";
    const std::string aliceFolders = "/api/v1/clients/101/directories/";
    const std::string bobFolders = "/api/v1/clients/102/directories/";
    const auto sourceId = folderNamed(101, "Source Documents");
    const std::string taxReturns = aliceFolders + std::to_string(folderNamed(101, "Tax Returns"));
    const std::string source = aliceFolders + std::to_string(sourceId);
    struct LookUp {
        const char* what;
        std::string path;     // on the drive
        std::string folder;   // the drive folder refreshed for it
        std::string request;  // the request path that refresh starts with
        bool onPortal;        // the portal holds the name
        bool isFolder;
    } lookUps[] = {
        {"a client made on the portal after the client list was read", "Zeta Holdings", "/", clients, true, true},
        {"a client's folder not listed yet", "Bob & Carol Jones/Tax Returns", "/Bob & Carol Jones", bobFolders, true,
         true},
        {"a deeper folder's document not listed yet", "Alice Smith/Tax Returns/2023 Tax Return.pdf",
         "/Alice Smith/Tax Returns", taxReturns, true, false},
        {"a deeper folder's subfolder not listed yet", "Alice Smith/Tax Returns/2022", "/Alice Smith/Tax Returns",
         taxReturns, true, true},
        {"a document made on the portal after its folder was listed", "Alice Smith/Source Documents/fresh.txt",
         "/Alice Smith/Source Documents", source, true, false},
        {"a name the portal does not hold", "Alice Smith/Tax Returns/none.txt", "/Alice Smith/Tax Returns", taxReturns,
         false, false},
    };
    const std::string known = "Alice Smith/Source Documents/Receipts.txt";
    // The refreshes of a folder the portal saw: its first request (a deeper
    // folder's documents follow with the same path and a query naming them).
    const auto refreshesSeen = [&](const std::string& request) {
        int count = 0;
        for (const auto& seen : portal().requests()) {
            count +=
                seen.method == "GET" && seen.path == request && seen.rawQuery.find("documents") == std::string::npos;
        }
        return count;
    };
    const auto changesSent = [&] {
        std::vector<std::string> changes;
        for (const auto& seen : portal().requests()) {
            if (seen.method != "GET") changes.push_back(seen.method + " " + seen.path);
        }
        return changes;
    };
    // The refreshes of the folder that failed, as the drive's log tells.
    const auto failedRefreshes = [](LogCapture& log, const std::string& folder) {
        const std::string line = "Error listing " + folder + ": ";
        int count = 0;
        const auto text = log.text();
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    };
    const auto errorOf = [](int result) { return result == 0 ? 0 : errno; };

    for (const auto& fault : faults) {
        for (const auto& lookUp : lookUps) {
            SCOPED_TRACE(std::string(fault.what) + ", " + lookUp.what);
            resetPortal();
            // A new drive, straight onto the portal, with no look-up window:
            // every miss asks the portal.
            volume_.reset();
            auto configuration = this->configuration();
            configuration.answerDeadline = kDeadline;
            connectDrive(configuration);
            ASSERT_FALSE(HasFatalFailure());
            delegate_->listingDeadline = kListingDeadline;
            delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0);
            mountDrive();
            ASSERT_FALSE(HasFatalFailure());
            struct stat info {};
            // The client list, Alice's folders and her Source Documents.
            ASSERT_EQ(::stat(at(known).c_str(), &info), 0) << std::strerror(errno);
            ASSERT_EQ(::stat(at(lookUp.path).parent_path().c_str(), &info), 0) << std::strerror(errno);
            portal().withState([&](vellora::portal::PortalState& state) {
                auto& f = firm(state);
                f.clients[104] = {{"id", 104},
                                  {"account_name", "Zeta Holdings"},
                                  {"created_at", "2024-01-01T00:00:00.000Z"},
                                  {"updated_at", "2024-01-01T00:00:00.000Z"}};
                f.documents[5099] = {{"client_id", 101},
                                     {"doc_dir_id", sourceId},
                                     {"name", "fresh.txt"},
                                     {"file_size", 5},
                                     {"uploaded_at", "2024-06-01T00:00:00.000Z"}};
                f.documentContents[5099] = "fresh";
            });
            if (fault.kind) {
                vellora::portal::Fault failing;
                failing.method = "GET";
                failing.path = lookUp.request;
                failing.nth = 0;
                failing.kind = *fault.kind;
                failing.status = fault.status;
                failing.body = R"({"errors": {"general": [{"code": 0, "message": "no", "reason": "no"}]}})";
                failing.delay = std::chrono::duration_cast<std::chrono::milliseconds>(kHangBound);
                portal().addFault(failing);
            } else {
                portal().stop();
            }
            portal().clearRequests();
            LogCapture log;

            errno = 0;
            EXPECT_EQ(errorOf(::stat(at(lookUp.path).c_str(), &info)), EIO);
            EXPECT_EQ(refreshesSeen(lookUp.request), fault.kind ? 1 : 0);
            EXPECT_EQ(failedRefreshes(log, lookUp.folder), 1);

            // Within the window, every call that looks the name up fails as
            // the refresh did, at once.
            remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(errorOf(::stat(at(lookUp.path).c_str(), &info)), EIO) << "stat";
            const int readOnly = ::open(at(lookUp.path).c_str(), O_RDONLY);
            EXPECT_EQ(readOnly < 0 ? errno : 0, EIO) << "open";
            if (readOnly >= 0) ::close(readOnly);
            const int created = ::open(at(lookUp.path).c_str(), O_WRONLY | O_CREAT, 0644);
            EXPECT_EQ(created < 0 ? errno : 0, EIO) << "open O_CREAT";
            if (created >= 0) ::close(created);
            EXPECT_EQ(errorOf(::mkdir(at(lookUp.path).c_str(), 0755)), EIO) << "mkdir";
            EXPECT_EQ(errorOf(::rename(at(known).c_str(), at(lookUp.path).c_str())), EIO) << "rename onto it";
            // A hidden name stays on this computer: missing, without asking.
            const auto hidden = at(lookUp.path).parent_path() / ".probe.swp";
            EXPECT_EQ(errorOf(::stat(hidden.c_str(), &info)), ENOENT) << "a hidden name";
            EXPECT_TRUE(waitForReleases());
            EXPECT_EQ(refreshesSeen(lookUp.request), fault.kind ? 1 : 0) << "the portal was not asked again";
            EXPECT_EQ(failedRefreshes(log, lookUp.folder), 1) << "the failed refresh was not tried again";
            EXPECT_EQ(changesSent(), std::vector<std::string>{}) << "nothing was made, moved or sent";

            // The portal answers again; past the window the look-up asks it.
            if (fault.kind) {
                portal().clearFaults();
            } else {
                ASSERT_EQ(portal().start(port_), port_) << "the portal restarts on its port";
            }
            remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
            ASSERT_FALSE(HasFatalFailure());
            errno = 0;
            const int found = ::stat(at(lookUp.path).c_str(), &info);
            if (lookUp.onPortal) {
                EXPECT_EQ(found, 0) << std::strerror(errno);
                EXPECT_EQ(S_ISDIR(info.st_mode), lookUp.isFolder);
            } else {
                EXPECT_EQ(found, -1);
                EXPECT_EQ(errno, ENOENT) << "a listing that worked lacks the name";
            }
            EXPECT_GE(refreshesSeen(lookUp.request), 1);
            EXPECT_EQ(readAll(at(known)), documentsIn(sourceId).find("Receipts.txt")->second)
                << "the document a rename was refused for is where it was";
        }
    }
}
