#pragma once

// The drive's delegate (FileSystemFixture) mounted over a real FUSE mount in
// a scratch folder of the test's own, with the file helpers the tests over
// the mount read and write with. Where FUSE cannot be used the test skips.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "FileSystemFixture.h"
#include "filesystem/UserFileSystem.h"

namespace vellora::fuse::testing {

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeAll(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The errno of listing a folder to its end (0 when it worked).
inline int listThrough(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return errno;
    errno = 0;
    while (::readdir(dir)) {
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// The errno of the first failing step of open + read to the end (0 when
// none failed), with what was read.
inline std::pair<int, std::string> readThrough(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {errno, {}};
    std::string content;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(got));
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    return {error, content};
}

class MountedDriveFixture : public FileSystemFixture {
protected:
    // Skips where FUSE is not usable; a subclass returns when IsSkipped().
    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability()) {
            GTEST_SKIP() << "FUSE is not usable here: " << message(*problem);
        }
        FileSystemFixture::SetUp();
    }

    void TearDown() override {
        // The mount goes first, whatever happened: nothing may stay mounted.
        volume_.reset();
        if (delegate_) FileSystemFixture::TearDown();
        if (!mount_.empty()) {
            EXPECT_FALSE(UserFileSystem::isMountPoint(mount_.string()));
            std::filesystem::remove_all(root_);
        }
    }

    // A fresh scratch folder named after `prefix`, the process and the test,
    // with the mount point "mnt" in it.
    void makeScratch(const std::string& prefix) {
        // One folder, even for a parameterised test ("Name/0"), so that
        // removing it at the end leaves nothing behind.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : test)
            if (c == '/') c = '-';
        root_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + test);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(mount_ = root_ / "mnt");
    }

    // Mounts the delegate on the scratch folder's mount point.
    void mountDrive() {
        volume_ = std::make_unique<UserFileSystem>(delegate_, UserFileSystem::Handlers{});
        volume_->mount(mount_.string());
        ASSERT_TRUE(volume_->isRunning());
    }

    // Unmounts and mounts the drive again, the delegate and its catalogue
    // kept, so that a setting changed meanwhile is read by the new loop.
    void remount(const std::function<void()>& meanwhile) {
        volume_->unmount();
        volume_->waitForLoopEnd();
        meanwhile();
        volume_->mount(mount_.string());
        ASSERT_TRUE(volume_->isRunning());
    }

    std::filesystem::path at(const std::string& relative) const { return mount_ / relative; }

    std::filesystem::path root_, mount_;
    std::unique_ptr<UserFileSystem> volume_;
};

}  // namespace vellora::fuse::testing
