/*
 * Checks that text written to the process's standard output and error lands in the drive log while
 * a ConsoleCapture hold exists, and that the console comes back when the last hold goes. The text
 * reaches the file through a reader thread, so the tests poll for it before they go on. The
 * fixture gives the log a folder of its own and removes it afterwards. The rule that spots a busy
 * unmount is tested apart, on plain strings.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/ConsoleCapture.h"
#include "foundation/DriveLog.h"

// These tests redirect the process's own standard output and error; they run
// in a program of their own so that nothing else is caught in between.
namespace {

using vellora::fuse::ConsoleCapture;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so logShows() can start polling before the log
// exists.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walking the folder opens a descriptor that is counted too. It is there in every count, so two
// counts can still be compared.
int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Waits until the log file holds `text` (the reader thread writes it).
bool logShows(const fs::path& file, const std::string& text) {
    // Gives up after 500 tries 10 ms apart, about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (readAll(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ConsoleCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; the removal clears what an earlier process
        // with the same id may have left.
        folder_ = fs::temp_directory_path() / ("vl-capture-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path logFile() const { return folder_ / "Vellora_FUSE.log"; }
    fs::path folder_;
};

TEST(ConsoleCaptureRule, BusyUnmountText) {
    // The text must start with lower-case "umount", while "resource busy" may follow in any case.
    // The fusermount3 line has the second part but not the first.
    struct Case {
        const char* text;
        bool busy;
    } cases[] = {
        {"umount(/Volumes/Vellora): Resource busy -- try 'diskutil unmount'", true},
        {"umount: RESOURCE BUSY", true},
        {"umount: resource busy\n", true},
        {"fusermount3: failed to unmount /x: Device or resource busy", false},
        {"Umount: resource busy", false},
        {"error: umount: resource busy", false},
        {"umount: permission denied", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleCapture::isBusyUnmountText(c.text), c.busy) << c.text;
    }
}

TEST_F(ConsoleCaptureTest, CapturesBothStreamsIntoTheLogAndPutsThemBack) {
    const int before = openDescriptors();
    int busyCalls = 0;
    {
        auto hold = ConsoleCapture::acquire(folder_, [&busyCalls] { ++busyCalls; });
        vellora::fuse::driveLog(spdlog::level::info, "test", "a line of our own");
        std::fprintf(stdout, "hello from stdout");
        // Standard output may be buffered, and without a newline the text could stay in the
        // process; standard error needs no flush.
        std::fflush(stdout);
        ASSERT_TRUE(logShows(logFile(), "[redirectConsoleLog()]: stdout: hello from stdout"));
        std::fprintf(stderr, "umount: Resource busy");
        // Waiting here also keeps this text and the raw bytes below from being read as one piece.
        ASSERT_TRUE(logShows(logFile(), "[redirectConsoleLog()]: stderr: umount: Resource busy"));
        const char invalid[] = "\xff\xfe\xfd";
        // Bytes that are not valid UTF-8 are logged as a count. The length is given as 3 because
        // the array also holds a terminator.
        ASSERT_EQ(::write(STDERR_FILENO, invalid, 3), 3);
        ASSERT_TRUE(logShows(logFile(), "[redirectConsoleLog()]: stderr data: 3 bytes"));
    }
    EXPECT_EQ(busyCalls, 1);
    EXPECT_FALSE(ConsoleCapture::active());
    EXPECT_NE(readAll(logFile()).find("[test]: a line of our own"), std::string::npos);
    EXPECT_EQ(readAll(logFile()).find("Logging to"), std::string::npos) << "that line goes to the console only";

    // The console is ours again, and nothing was left open.
    std::fprintf(stdout, "after the capture");
    std::fflush(stdout);
    EXPECT_EQ(readAll(logFile()).find("after the capture"), std::string::npos);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ConsoleCaptureTest, OneHolderGoingKeepsTheOthersLog) {
    auto first = ConsoleCapture::acquire(folder_);
    auto second = ConsoleCapture::acquire(folder_);
    // The hold that started the capture goes first, which shows that the capture belongs to all
    // holders and not to the first.
    first.reset();
    EXPECT_TRUE(ConsoleCapture::active());
    std::fprintf(stdout, "still captured");
    std::fflush(stdout);
    EXPECT_TRUE(logShows(logFile(), "stdout: still captured"));
    vellora::fuse::driveLog(spdlog::level::info, "test", "still logged");
    // Looked for once, with no polling: driveLog() must have written its line to the file by the
    // time it returns.
    EXPECT_NE(readAll(logFile()).find("still logged"), std::string::npos);
    second.reset();
    EXPECT_FALSE(ConsoleCapture::active());
}

}  // namespace
