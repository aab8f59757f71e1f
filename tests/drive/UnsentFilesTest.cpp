#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/UnsentFiles.h"

// The list of unsent files and the recovery folder, on real disks: a full
// one is a small tmpfs mounted in a private mount namespace of a child
// process, so that nothing of it is seen outside the test, and it goes with
// the child.
namespace {

using namespace vellora::fuse;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

constexpr int kNoNamespace = 77;

// Runs `body` in a child process that has a mount namespace of its own (in
// a user namespace of its own, so that it needs no privilege) and answers
// what the body wrote to `report`, with its exit status; -1 when the child
// did not end within a generous bound (it is then killed).
struct ChildOutcome {
    int status = -1;
    std::string report;
};
ChildOutcome inPrivateMountNamespace(const std::function<int(std::ostream& report)>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(kNoNamespace);
        }
        std::ostringstream report;
        const int code = body(report);
        const std::string text = report.str();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t put = ::write(pipeFds[1], text.data() + done, text.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    ChildOutcome outcome;
    if (child < 0) {
        ::close(pipeFds[0]);
        return outcome;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, 200) > 0) {
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got > 0) {
                outcome.report.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) break;
        }
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (std::chrono::steady_clock::now() <= until && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

// Every regular file under `folder`, hidden ones too, with its size.
void listFiles(const fs::path& folder, std::ostream& report) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            report << "file " << fs::relative(it->path(), folder).string() << " " << it->file_size(error) << "\n";
        }
    }
}

// Every folder under `folder`, with its path.
void listFolders(const fs::path& folder, std::ostream& report) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_directory(error)) report << "folder " << fs::relative(it->path(), folder).string() << "\n";
    }
}

class UnsentFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vl-unsent-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "cache");
        fs::create_directories(root_ / "disk");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

// A move into the recovery folder on a full disk (another file system than
// the cache's, so the file is copied) leaves nothing there, attempt after
// attempt: no empty or cut copy under the document's name, no partial file
// under another; the edit stays in the cache, listed, and each attempt
// tells where it is kept. Once the disk has room, the folder gets one
// whole copy, byte for byte, and the cache lets the edit go.
TEST_F(UnsentFilesTest, TheRecoveryFolderOnlyEverHoldsWholeCopies) {
    const auto cache = root_ / "cache", disk = root_ / "disk";
    std::string edit;
    for (int i = 0; edit.size() < 150000; ++i) edit += "line " + std::to_string(i) + " of the only copy of an edit\n";
    { std::ofstream(cache / "edit", std::ios::binary) << edit; }
    const auto outcome = inPrivateMountNamespace([&](std::ostream& report) {
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return kNoNamespace;
        UnsentFiles::addKeptObserver(&report, [&](const UnsentFiles::KeptFile& kept) {
            report << "kept " << kept.volumePath << " at " << kept.keptAt.string() << " recovered " << kept.recovered
                   << "\n";
        });
        UnsentFiles::markUnsent(cache, cache / "edit", "/Alice Smith/Notes/plan.txt");
        const auto start = std::chrono::system_clock::now();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const auto moved = UnsentFiles::preserve(cache, disk / "Recovered", start + std::chrono::seconds(attempt));
            report << "attempt " << attempt << " moved " << moved.size() << "\n";
            listFiles(disk, report);
            // The folders made for the copy go with it.
            listFolders(disk / "Recovered", report);
            report << "listed " << UnsentFiles::list(cache).size() << " in cache " << fs::exists(cache / "edit")
                   << "\n";
        }
        if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT, "size=1m,mode=0700") != 0) return 3;
        const auto moved = UnsentFiles::preserve(cache, disk / "Recovered", start + std::chrono::seconds(10));
        report << "room moved " << moved.size() << "\n";
        listFiles(disk, report);
        report << "listed " << UnsentFiles::list(cache).size() << " in cache " << fs::exists(cache / "edit") << "\n";
        if (moved.size() == 1) report << "whole " << (readAll(moved.front()) == edit) << "\n";
        UnsentFiles::removeKeptObserver(&report);
        return 0;
    });
    if (outcome.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(outcome.status, 0) << outcome.report;

    std::vector<std::string> lines;
    std::istringstream in(outcome.report);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::string keptInCache = "kept /Alice Smith/Notes/plan.txt at " + (cache / "edit").string() + " recovered 0";
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        expected.push_back(keptInCache);
        expected.push_back("attempt " + std::to_string(attempt) + " moved 0");
        expected.push_back("listed 1 in cache 1");
    }
    ASSERT_GE(lines.size(), 1u);
    // The kept copy's folder is named after the time of the move.
    std::string keptAt;
    for (const auto& line : lines) {
        if (line.rfind("file Recovered/", 0) == 0) keptAt = line.substr(5, line.rfind(' ') - 5);
    }
    ASSERT_NE(keptAt, "") << outcome.report;
    EXPECT_EQ(fs::path(keptAt).parent_path().parent_path().parent_path().parent_path(), "Recovered");
    EXPECT_TRUE(keptAt.size() > 14 && keptAt.compare(keptAt.size() - 14, 14, "Notes/plan.txt") == 0) << keptAt;
    expected.push_back("kept /Alice Smith/Notes/plan.txt at " + (disk / keptAt).string() + " recovered 1");
    expected.push_back("room moved 1");
    expected.push_back("file " + keptAt + " " + std::to_string(edit.size()));
    expected.push_back("listed 0 in cache 0");
    expected.push_back("whole 1");
    EXPECT_EQ(lines, expected) << outcome.report;
    EXPECT_EQ(readAll(cache / UnsentFiles::listFileName), "{}") << "the list on disk lets the edit go";
}

// The copy in the making has a short name of its own: a document whose
// name is as long as names go (255 bytes) is kept all the same.
TEST_F(UnsentFilesTest, ADocumentWhoseNameIsAsLongAsNamesGoIsKept) {
    const auto cache = root_ / "cache", disk = root_ / "disk";
    const std::string name = std::string(251, 'n') + ".txt";
    { std::ofstream(cache / "edit", std::ios::binary) << "an edit under a long name"; }
    const auto outcome = inPrivateMountNamespace([&](std::ostream& report) {
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return kNoNamespace;
        UnsentFiles::markUnsent(cache, cache / "edit", "/Alice Smith/Notes/" + name);
        const auto moved = UnsentFiles::preserve(cache, disk / "Recovered", std::chrono::system_clock::now());
        report << "moved " << moved.size() << "\n";
        for (const auto& file : moved) report << "whole " << (readAll(file) == "an edit under a long name") << "\n";
        listFiles(disk, report);
        return 0;
    });
    if (outcome.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report.substr(0, outcome.report.find("file ")), "moved 1\nwhole 1\n") << outcome.report;
    EXPECT_NE(outcome.report.find("/Alice Smith/Notes/" + name + " 25\n"), std::string::npos) << outcome.report;
    EXPECT_EQ(std::count(outcome.report.begin(), outcome.report.end(), '\n'), 3) << "one file, nothing else";
}

// The list keeps, for each edit, the portal document it started from, on
// the disk as a member of its own that a list written before it lacks and
// that a reader of the file members alone passes over: a list read afresh
// (the next start of the drive) still knows it, a list without it reads as
// before, and no document is ever taken for a listed file.
TEST_F(UnsentFilesTest, TheDocumentAnEditStartedFromIsReadBackFromTheDisk) {
    const auto cache = root_ / "cache";
    const auto edit = (cache / "Vellora_101_5004").string(), fresh = (cache / "Vellora_new").string();
    std::ofstream(cache / UnsentFiles::listFileName)
        << "{\"" << edit << "\": \"/Alice Smith/Notes/a.txt\", \"" << fresh
        << "\": \"/Alice Smith/Notes/b.txt\", \"startedFrom\": {\"" << edit << "\": 5004}}";
    EXPECT_EQ(UnsentFiles::startedFrom(cache, edit), 5004);
    EXPECT_EQ(UnsentFiles::startedFrom(cache, fresh), std::nullopt);
    const auto listed = UnsentFiles::list(cache);
    ASSERT_EQ(listed.size(), 2u) << "the member names no file";

    // Written back by a mark: the other members stay what they were.
    UnsentFiles::markUnsent(cache, fresh, "/Alice Smith/Notes/b.txt", 7001);
    const auto written = readAll(cache / UnsentFiles::listFileName);
    EXPECT_NE(written.find("\"" + edit + "\":\"/Alice Smith/Notes/a.txt\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"startedFrom\":{"), std::string::npos) << written;
    EXPECT_EQ(UnsentFiles::startedFrom(cache, fresh), 7001);
    UnsentFiles::markSent(cache, edit);
    EXPECT_EQ(UnsentFiles::startedFrom(cache, edit), std::nullopt) << "sent: forgotten with the file";
}

}  // namespace
