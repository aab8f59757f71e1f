/*
 * Checks when the log sink starts a new file, how many files it keeps and which access rights they
 * get. Each test writes through an spdlog logger into a folder of its own and then inspects the
 * files on disk. The sink takes its time from a function the test supplies, so a change of day
 * needs no waiting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <spdlog/logger.h>

#include "foundation/LogFormatter.h"
#include "foundation/RollingFileSink.h"

namespace {

using namespace vellora::fuse;
using namespace std::chrono;
namespace fs = std::filesystem;

class RollingFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The process id and the test's name keep runs at the same time apart. The folder is
        // removed but not made, so making it is left to the sink, and its mode can be checked.
        folder_ = fs::temp_directory_path() / ("vl-log-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::shared_ptr<spdlog::logger> loggerWith(std::shared_ptr<RollingFileSink> sink) {
        sink->set_formatter(std::make_unique<SpdlogLineFormatter>());
        return std::make_shared<spdlog::logger>("rolling", sink);
    }
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
    system_clock::time_point now_ = sys_days{year{2024} / 3 / 5} + 10h;
};

TEST_F(RollingFileSinkTest, RollsAtTheSizeLimitAndKeepsSevenFiles) {
    // Each reading of the clock is a millisecond later, so files rolled in quick succession can
    // get different names.
    auto sink = std::make_shared<RollingFileSink>(folder_, 200, 7, [this] { return now_ += 1ms; });
    auto logger = loggerWith(sink);
    // The messages alone come to 1,470 characters, more than seven files of 200 bytes can hold, so
    // at least one old file has to be deleted.
    for (int i = 0; i < 40; ++i) logger->info("line number {} with some padding text", i);

    const auto names = files();
    EXPECT_EQ(names.size(), 7u);
    EXPECT_TRUE(names.count("Vellora_FUSE.log"));
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_LE(fs::file_size(folder_ / name), 200u);
        struct stat info {};
        ASSERT_EQ(::stat((folder_ / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "log files are private";
    }
    // The newest lines survive in the current file.
    EXPECT_NE(read(folder_ / "Vellora_FUSE.log").find("line number 39"), std::string::npos);
    struct stat folderInfo {};
    ASSERT_EQ(::stat(folder_.c_str(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
}

TEST_F(RollingFileSinkTest, RollsWhenTheDayChanges) {
    // A limit of 1 MiB keeps size from causing a roll, and this clock stands still until the test
    // moves it.
    auto sink = std::make_shared<RollingFileSink>(folder_, 1 << 20, 7, [this] { return now_; });
    auto logger = loggerWith(sink);
    logger->info("monday");
    now_ += 24h;
    logger->info("tuesday");

    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    const auto current = read(folder_ / "Vellora_FUSE.log");
    EXPECT_NE(current.find("tuesday"), std::string::npos);
    // The roll comes before the write: the line that meets the new day opens the new file, and the
    // older line stays in the rolled one.
    EXPECT_EQ(current.find("monday"), std::string::npos);
    const std::regex rolled(R"(Vellora_FUSE \d{4}-\d\d-\d\d--\d\d-\d\d-\d\d-\d{3}\.log)");
    for (const auto& name : names) {
        if (name != "Vellora_FUSE.log") {
            EXPECT_TRUE(std::regex_match(name, rolled)) << name;
            EXPECT_NE(read(folder_ / name).find("monday"), std::string::npos);
        }
    }
}

}  // namespace
