#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "HostileServer.h"
#include "MountedDriveFixture.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"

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
// Far beyond every bound the client is given: a step that takes longer is
// hanging.
constexpr auto kHangBound = 20s;

using vellora::fuse::testing::listThrough;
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
        auto configuration = this->configuration();
        configuration.hostMappings = {{"", 0, "127.0.0.1", hostile_->port()}};
        configuration.answerDeadline = kDeadline;
        configuration.minimumTransferSpeed = 64 * 1024;
        configuration.lowSpeedTime = 1s;
        connectDrive(configuration);
        if (HasFatalFailure()) return;

        makeScratch("vl-hostile-mount-");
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
