#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "MemoryDelegate.h"
#include "filesystem/UserFileSystem.h"

// The FUSE adapter over a real mount, with an in-memory volume behind it.
namespace {

using namespace vellora::fuse;
using vellora::fuse::testing::MemoryDelegate;
namespace fs = std::filesystem;

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects the adapter's outcomes for the test thread to wait on.
struct Outcomes {
    std::mutex mutex;
    std::condition_variable changed;
    int mounts = 0;
    int unmounts = 0;
    std::vector<std::optional<Error>> unmountErrors;
    std::optional<Error> mountError;

    UserFileSystem::Handlers handlers() {
        return {
            [this] {
                std::lock_guard lock(mutex);
                ++mounts;
                changed.notify_all();
            },
            [this](const Error& error) {
                std::lock_guard lock(mutex);
                mountError = error;
                changed.notify_all();
            },
            [this](const std::optional<Error>& error, const std::string&) {
                std::lock_guard lock(mutex);
                unmountErrors.push_back(error);
                if (!error) ++unmounts;
                changed.notify_all();
            },
        };
    }
    bool waitForUnmount() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return unmounts > 0; });
    }
};

class UserFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability()) {
            GTEST_SKIP() << "FUSE is not usable here: " << message(*problem);
        }
        mountPoint_ = fs::temp_directory_path() / ("vl-mount-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mountPoint_);
        delegate_ = std::make_shared<MemoryDelegate>();
        delegate_->nodes["/hello.txt"] = {false, "hello, drive\n"};
        delegate_->nodes["/Folder"] = {true, {}};
        volume_ = std::make_unique<UserFileSystem>(delegate_, outcomes_.handlers());
        volume_->mount(mountPoint_.string(), mountOptions());
        ASSERT_FALSE(outcomes_.mountError) << outcomes_.mountError->description();
        ASSERT_EQ(outcomes_.mounts, 1);
    }
    void TearDown() override {
        volume_.reset();
        if (!mountPoint_.empty()) {
            EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint_.string()));
            fs::remove_all(mountPoint_);
        }
    }
    virtual std::vector<std::string> mountOptions() const { return {}; }
    fs::path at(const std::string& name) const { return mountPoint_ / name; }

    fs::path mountPoint_;
    std::shared_ptr<MemoryDelegate> delegate_;
    Outcomes outcomes_;
    std::unique_ptr<UserFileSystem> volume_;
};

TEST_F(UserFileSystemTest, ShellToolsSeeAndChangeTheVolume) {
    EXPECT_TRUE(UserFileSystem::isMountPoint(mountPoint_.string()));
    EXPECT_EQ(shell("ls -a " + mountPoint_.string()), ".\n..\nFolder\nhello.txt\n");
    EXPECT_EQ(readFile(at("hello.txt")), "hello, drive\n");

    struct stat info {};
    ASSERT_EQ(::stat(at("hello.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_gid, ::getgid());
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(at("Folder").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_nlink, 2u);

    EXPECT_EQ(shell("echo new > " + at("hello.txt").string()), "");
    EXPECT_EQ(delegate_->nodes["/hello.txt"].data, "new\n") << "O_TRUNC empties the file first";
    EXPECT_EQ(shell("truncate -s 2 " + at("hello.txt").string()), "");
    EXPECT_EQ(readFile(at("hello.txt")), "ne");
    EXPECT_EQ(shell("mkdir " + at("Folder/Sub").string()), "");
    EXPECT_EQ(shell("cp " + at("hello.txt").string() + " " + at("Folder/Sub/copy.txt").string()), "");
    EXPECT_EQ(delegate_->nodes["/Folder/Sub/copy.txt"].data, "ne");
    EXPECT_EQ(shell("mv " + at("Folder/Sub/copy.txt").string() + " " + at("moved.txt").string()), "");
    EXPECT_TRUE(delegate_->nodes.count("/moved.txt"));
    EXPECT_NE(shell("rmdir " + at("Folder").string()), "") << "a folder with children stays";
    EXPECT_EQ(shell("rm " + at("moved.txt").string() + " && rmdir " + at("Folder/Sub").string()), "");
    EXPECT_FALSE(delegate_->nodes.count("/Folder/Sub"));
    EXPECT_TRUE(delegate_->allReleasedWithin()) << "every open file was released";
}

TEST_F(UserFileSystemTest, RewindingAnOpenFolderListsItAfresh) {
    DIR* folder = ::opendir(mountPoint_.c_str());
    ASSERT_NE(folder, nullptr);
    const auto names = [&] {
        std::set<std::string> seen;
        while (const dirent* entry = ::readdir(folder)) seen.insert(entry->d_name);
        return seen;
    };
    EXPECT_EQ(names(), (std::set<std::string>{".", "..", "Folder", "hello.txt"}));
    {
        std::lock_guard lock(delegate_->mutex);
        delegate_->nodes["/later.txt"] = {false, "x"};
    }
    ::rewinddir(folder);
    EXPECT_EQ(names(), (std::set<std::string>{".", "..", "Folder", "hello.txt", "later.txt"}));
    ::closedir(folder);
    EXPECT_EQ(delegate_->listings, 2);
}

// The kernel keeps what it learns for an hour here, so that what it asks of
// the volume does not depend on how fast the test runs.
class UserFileSystemListingTest : public UserFileSystemTest {
protected:
    std::vector<std::string> mountOptions() const override { return {"entry_timeout=3600", "attr_timeout=3600"}; }
};

TEST_F(UserFileSystemListingTest, ALongListingAnswersAttributesWithoutALookUpPerEntry) {
    // Enough entries for the kernel to read the folder in several pieces.
    constexpr int documents = 400;
    {
        std::lock_guard lock(delegate_->mutex);
        delegate_->nodes["/Many"] = {true, {}};
        delegate_->nodes["/Many/Sub"] = {true, {}};
        for (int i = 0; i < documents; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/Many/doc-%03d.txt", i);
            delegate_->nodes[name] = {false, std::string(static_cast<std::size_t>(i), 'x')};
        }
    }
    delegate_->lookUps = 0;
    delegate_->listings = 0;
    const auto requestsBefore = volume_->requestCount();

    std::istringstream listing(shell("LC_ALL=C ls -l " + at("Many").string()));
    const auto requests = volume_->requestCount() - requestsBefore;
    std::map<std::string, std::string> typeAndSize;
    std::string line;
    std::getline(listing, line);
    EXPECT_EQ(line.rfind("total ", 0), 0u) << line;
    while (std::getline(listing, line)) {
        std::istringstream fields(line);
        std::string mode, links, user, group, size, month, day, time, name;
        fields >> mode >> links >> user >> group >> size >> month >> day >> time >> name;
        EXPECT_TRUE(typeAndSize.emplace(name, mode.substr(0, 1) + size).second) << name << " listed twice";
    }
    ASSERT_EQ(typeAndSize.size(), documents + 1u);
    EXPECT_EQ(typeAndSize["Sub"].front(), 'd');
    for (int i = 0; i < documents; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "doc-%03d.txt", i);
        EXPECT_EQ(typeAndSize[name], "-" + std::to_string(i)) << name;
    }
    EXPECT_EQ(delegate_->listings, 1);
    // The folder itself is looked up; its entries came with the listing.
    EXPECT_LE(delegate_->lookUps, 2) << "entries were looked up one by one";
    // The kernel asked for the listing in pieces of many entries each.
    EXPECT_GT(requests, 0u);
    EXPECT_LT(requests, documents / 4u);
}

TEST_F(UserFileSystemListingTest, AFolderOfThousandsIsReadInAFewLargePieces) {
    // The C library reads a folder into a buffer of the folder's block size,
    // and the kernel asks for pieces of that size: at 64 KiB these 5,000
    // entries with their attributes (nearly a megabyte) took fifteen
    // round trips to the drive.
    constexpr int documents = 5000;
    {
        std::lock_guard lock(delegate_->mutex);
        delegate_->nodes["/Thousands"] = {true, {}};
        for (int i = 0; i < documents; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "/Thousands/document-%04d.pdf", i);
            delegate_->nodes[name] = {false, "x"};
        }
    }
    struct stat folder {};
    ASSERT_EQ(::stat(at("Thousands").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_blksize, 1 << 20);
    const auto requestsBefore = volume_->requestCount();
    std::istringstream listing(shell("LC_ALL=C ls -l " + at("Thousands").string()));
    const auto requests = volume_->requestCount() - requestsBefore;
    std::size_t lines = 0;
    for (std::string line; std::getline(listing, line);) ++lines;
    EXPECT_EQ(lines, documents + 1u);  // "total" first
    // Opening and closing the folder, and its listing in two pieces and
    // the empty one that ends it.
    EXPECT_LE(requests, 6u);
}

TEST_F(UserFileSystemTest, AFailedOpenFreesItsContainer) {
    delegate_->openError = EACCES;
    EXPECT_EQ(::open(at("hello.txt").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(delegate_->liveHandles, 0);
}

TEST_F(UserFileSystemTest, RefusalsAndNominalAnswers) {
    // Swapping two names is not something the portal can do.
    EXPECT_EQ(::renameat2(AT_FDCWD, at("hello.txt").c_str(), AT_FDCWD, at("Folder").c_str(), RENAME_EXCHANGE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::renameat2(AT_FDCWD, at("hello.txt").c_str(), AT_FDCWD, at("Folder").c_str(), RENAME_NOREPLACE), -1);
    EXPECT_EQ(errno, EEXIST);

    // The volume has no extended attributes, and the kernel says so itself.
    const std::string file = at("hello.txt").string();
    char value[16];
    const struct {
        const char* call;
        std::function<ssize_t()> run;
    } attributeCalls[] = {
        {"getxattr", [&] { return ::getxattr(file.c_str(), "user.comment", value, sizeof value); }},
        {"listxattr", [&] { return ::listxattr(file.c_str(), value, sizeof value); }},
        {"setxattr", [&] { return static_cast<ssize_t>(::setxattr(file.c_str(), "user.comment", "x", 1, 0)); }},
        {"removexattr", [&] { return static_cast<ssize_t>(::removexattr(file.c_str(), "user.comment")); }},
        {"getxattr again", [&] { return ::getxattr(file.c_str(), "security.selinux", value, sizeof value); }},
    };
    for (const auto& c : attributeCalls) {
        SCOPED_TRACE(c.call);
        errno = 0;
        EXPECT_EQ(c.run(), -1);
        EXPECT_EQ(errno, EOPNOTSUPP);
    }

    struct statvfs volume {};
    ASSERT_EQ(::statvfs(mountPoint_.c_str(), &volume), 0);
    EXPECT_GT(volume.f_bavail, 0u) << "file managers refuse to copy onto a full volume";
    EXPECT_EQ(volume.f_namemax, 255u);

    EXPECT_EQ(::chmod(at("hello.txt").c_str(), 0644), 0) << "accepted and ignored";
}

TEST_F(UserFileSystemTest, BusyUnmountIsRefusedThenSucceeds) {
    const int fd = ::open(at("hello.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    volume_->unmount();
    {
        std::lock_guard lock(outcomes_.mutex);
        ASSERT_EQ(outcomes_.unmountErrors.size(), 1u);
        ASSERT_TRUE(outcomes_.unmountErrors[0].has_value());
        EXPECT_TRUE(outcomes_.unmountErrors[0]->is(FuseError::unmountFailed));
    }
    EXPECT_TRUE(volume_->isRunning());
    ::close(fd);
    volume_->unmount();
    EXPECT_TRUE(outcomes_.waitForUnmount());
    volume_->waitForLoopEnd();
    EXPECT_FALSE(volume_->isRunning());
}

TEST_F(UserFileSystemTest, AnUnmountFromOutsideEndsTheLoop) {
    EXPECT_EQ(shell("fusermount3 -u " + mountPoint_.string()), "");
    EXPECT_TRUE(outcomes_.waitForUnmount());
    volume_->waitForLoopEnd();
    EXPECT_FALSE(volume_->isRunning());
}

TEST_F(UserFileSystemTest, AVolumeDestroyedWhileMountedAndBusyTellsNoOneAndGoes) {
    const int fd = ::open(at("hello.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A busy volume is detached, and its loop ends once the last open file
    // is closed: the destruction goes on while this thread closes it.
    std::thread destroying([this] { volume_.reset(); });
    ::close(fd);
    destroying.join();
    {
        std::lock_guard lock(outcomes_.mutex);
        EXPECT_EQ(outcomes_.unmounts, 0);
        EXPECT_TRUE(outcomes_.unmountErrors.empty()) << "its owner is going away and hears of nothing";
    }
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint_.string()));
}

TEST(UserFileSystemRecovery, ADeadMountLeftByACrashIsCleared) {
    if (auto problem = UserFileSystem::checkAvailability()) GTEST_SKIP() << message(*problem);
    const auto mountPoint = fs::temp_directory_path() / ("vl-dead-" + std::to_string(::getpid()));
    fs::create_directories(mountPoint);

    // A child mounts and dies without unmounting.
    const pid_t child = ::fork();
    if (child == 0) {
        auto delegate = std::make_shared<MemoryDelegate>();
        auto* volume = new UserFileSystem(delegate, {});
        volume->mount(mountPoint.string());
        ::_exit(volume->isRunning() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat info {};
    ASSERT_EQ(::stat(mountPoint.c_str(), &info), -1);
    ASSERT_EQ(errno, ENOTCONN) << "the crash leaves a dead mount behind";

    Outcomes outcomes;
    {
        UserFileSystem volume(std::make_shared<MemoryDelegate>(), outcomes.handlers());
        volume.mount(mountPoint.string());
        EXPECT_FALSE(outcomes.mountError) << outcomes.mountError->description();
        EXPECT_EQ(::stat(mountPoint.c_str(), &info), 0);
    }
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint.string()));
    fs::remove_all(mountPoint);
}

}  // namespace

namespace {

// Where the mount point is missing (a fresh home has no ~/Vellora) it is
// made, private to the user; a path that is not a folder is still refused.
TEST(UserFileSystemMountPoint, AMissingFolderIsMadeAndANonFolderIsRefused) {
    if (auto problem = UserFileSystem::checkAvailability()) GTEST_SKIP() << message(*problem);
    const auto root = fs::temp_directory_path() / ("vl-mount-point-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "file") << "not a folder";
    struct Case {
        const char* what;
        fs::path mountPoint;
        std::vector<fs::path> made;  // folders the mount makes, each with mode 0700
        bool mounts;
    } cases[] = {
        {"a missing folder", root / "Vellora", {root / "Vellora"}, true},
        {"missing parents too",
         root / "home" / "user" / "Vellora",
         {root / "home", root / "home" / "user", root / "home" / "user" / "Vellora"},
         true},
        {"a regular file", root / "file", {}, false},
        {"a path under a regular file", root / "file" / "Vellora", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcomes outcomes;
        {
            UserFileSystem volume(std::make_shared<MemoryDelegate>(), outcomes.handlers());
            volume.mount(c.mountPoint.string());
            EXPECT_EQ(volume.isRunning(), c.mounts);
            EXPECT_EQ(outcomes.mounts, c.mounts ? 1 : 0);
            EXPECT_EQ(outcomes.mountError.has_value(), !c.mounts);
            EXPECT_EQ(UserFileSystem::isMountPoint(c.mountPoint.string()), c.mounts);
            if (outcomes.mountError) {
                EXPECT_NE(outcomes.mountError->description().find(c.mountPoint.string()), std::string::npos)
                    << outcomes.mountError->description();
            }
        }
        EXPECT_FALSE(UserFileSystem::isMountPoint(c.mountPoint.string()));
        for (const auto& folder : c.made) {
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
        }
    }
    EXPECT_EQ(readFile(root / "file"), "not a folder") << "a file in the way is left alone";
    fs::remove_all(root);
}

}  // namespace
