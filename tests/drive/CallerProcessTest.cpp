#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "filesystem/CallerProcess.h"

namespace {

using namespace vellora::fuse;

TEST(CallerProcess, PreviewersAndThumbnailersAreRecognisedInAnyCase) {
    struct Case {
        const char* path;
        bool preview;
    } cases[] = {
        {"/System/Library/Frameworks/QuickLook.framework/quicklookd", true},
        {"/usr/bin/QUICKLOOK-helper", true},
        {"/usr/bin/gdk-pixbuf-thumbnailer", true},
        {"/usr/bin/ffmpegthumbnailer", true},
        {"/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd", true},
        {"/usr/bin/evince", false},
        {"/usr/bin/cat", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPreviewExecutable(c.path), c.preview) << c.path;
}

TEST(CallerProcess, ReadsTheExecutableOfALiveProcessOnly) {
    const auto self = executablePathOf(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_NE(self->find("DriveFoundationTest"), std::string::npos) << *self;
    EXPECT_FALSE(isPreviewProcess(::getpid()));
    EXPECT_EQ(executablePathOf(-1), std::nullopt);
    EXPECT_EQ(executablePathOf(0), std::nullopt);
}

// A descriptor onto a file counts by the file's inode number, access mode
// and append flag, whatever name it was opened under; one outside the
// folder given, or with another access, does not.
TEST(CallerProcess, ADescriptorCountsByItsFileAccessAndAppendFlagUnderAnyName) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/caller-process-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = fs::canonical(pattern);
    const std::string prefix = folder.string() + "/";
    const auto file = folder / "co:lon.txt";
    const auto otherName = folder / "co%3Alon.txt";  // a second name of the same file
    const auto other = folder / "other.txt";
    {
        const int made = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(made, 0);
        ::close(made);
    }
    ASSERT_EQ(::link(file.c_str(), otherName.c_str()), 0);
    {
        const int made = ::open(other.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(made, 0);
        ::close(made);
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const auto inode = static_cast<std::uint64_t>(info.st_ino);
    struct Case {
        const char* what;
        fs::path opened;
        int openFlags;
        std::string under;
        int askedFlags;
        bool held;
    } cases[] = {
        {"the same name and access", file, O_WRONLY | O_TRUNC, prefix, O_WRONLY, true},
        {"the other name of the file", otherName, O_WRONLY, prefix, O_WRONLY | O_CREAT | O_TRUNC, true},
        {"read and write", file, O_RDWR, prefix, O_RDWR, true},
        {"open for reading, asked for writing", file, O_RDONLY, prefix, O_WRONLY, false},
        {"open for appending, asked for writing", file, O_WRONLY | O_APPEND, prefix, O_WRONLY, false},
        {"open for appending, asked for appending", otherName, O_WRONLY | O_APPEND, prefix, O_WRONLY | O_APPEND, true},
        {"another file", other, O_WRONLY, prefix, O_WRONLY, false},
        {"outside the folder asked about", file, O_WRONLY, "/nowhere/", O_WRONLY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = ::open(c.opened.c_str(), c.openFlags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(holdsDescriptorLike(::getpid(), c.under, inode, c.askedFlags), c.held);
        ::close(fd);
        EXPECT_FALSE(holdsDescriptorLike(::getpid(), c.under, inode, c.askedFlags)) << "once closed";
    }
    EXPECT_FALSE(holdsDescriptorLike(-1, prefix, inode, O_WRONLY));
    fs::remove_all(folder);
}

TEST(CallerProcess, ThreadsOfOneProcessAreOneProcessAndAChildIsAnother) {
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t thread = 0;
    bool fromThread = false;
    std::thread([&] {
        thread = static_cast<pid_t>(::syscall(SYS_gettid));
        fromThread = sameProcess(thread, self) && sameProcess(self, thread);
    }).join();
    EXPECT_TRUE(fromThread);
    EXPECT_TRUE(sameProcess(self, self));
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        ::close(gate[1]);
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    EXPECT_FALSE(sameProcess(self, child));
    EXPECT_FALSE(sameProcess(child, self));
    ::close(gate[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(sameProcess(self, child)) << "once the child has gone";
    EXPECT_FALSE(sameProcess(self, 0));
}

}  // namespace
