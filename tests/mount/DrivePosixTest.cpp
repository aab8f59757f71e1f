#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "MountedDriveFixture.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"

// What programs expect of any file system, checked on the drive over a real
// FUSE mount against the fake portal: open files outlive their names, long
// names are refused as too long, and exclusive creation means it.
namespace {

using namespace vellora::fuse;
namespace fs = std::filesystem;

constexpr std::int64_t aliceSource = 1003;
const std::string kFolder = "Alice Smith/Source Documents/";

using vellora::fuse::testing::readAll;
using vellora::fuse::testing::writeAll;

class DrivePosixTest : public vellora::fuse::testing::MountedDriveFixture {
protected:
    void SetUp() override {
        MountedDriveFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        makeScratch("vl-drive-posix-");
        mountDrive();
        if (HasFatalFailure()) return;
        // Listing the levels once loads the catalogue, as a file manager does.
        ASSERT_TRUE(fs::is_directory(at(kFolder)));
        for (const auto& entry : fs::directory_iterator(at(kFolder))) (void)entry;
    }

    // The names the drive shows in a folder, hidden ones too, sorted.
    std::vector<std::string> namesIn(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at(relative))) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string portalContent(const std::string& name) {
        const auto docs = documentsIn(aliceSource);
        const auto found = docs.find(name);
        return found == docs.end() ? std::string("<none>") : found->second;
    }
};

// An open descriptor goes on reading, writing, answering fstat and closing
// cleanly whatever happens to the file's name meanwhile.
struct OpenFileCase {
    const char* what;
    bool newFile;        // a file made by this open, else the portal document "Receipts.txt"
    bool writable;       // opened for reading and writing, else for reading only
    const char* change;  // "unlink", "rename over" (another file saved over the name), "rename away"
};

void PrintTo(const OpenFileCase& c, std::ostream* out) {
    *out << c.what;
}

class OpenFileOutlivesItsNameTest : public DrivePosixTest, public ::testing::WithParamInterface<OpenFileCase> {};

TEST_P(OpenFileOutlivesItsNameTest, ReadsWritesStatsAndClosesAfterTheNameChanges) {
    const auto& c = GetParam();
    const std::string name = c.newFile ? "fresh.txt" : "Receipts.txt";
    const auto path = at(kFolder + name);
    std::string content = c.newFile ? "fresh content" : portalContent(name);
    ASSERT_NE(content, "<none>");
    // What replaces the name in "rename over": a document already on the
    // portal, as an editor's temporary file is once it was written.
    writeAll(at(kFolder + "replacement.txt"), "replacement");
    ASSERT_EQ(portalContent("replacement.txt"), "replacement");

    const int flags = c.newFile ? O_CREAT | O_EXCL | O_RDWR : (c.writable ? O_RDWR : O_RDONLY);
    const int fd = ::open(path.c_str(), flags, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    if (c.newFile) {
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    } else if (c.writable) {
        ASSERT_EQ(::pwrite(fd, "EDIT", 4, 0), 4);
        content.replace(0, 4, "EDIT");
    }

    const std::string change = c.change;
    if (change == "unlink") {
        ASSERT_EQ(::unlink(path.c_str()), 0) << std::strerror(errno);
    } else if (change == "rename over") {
        ASSERT_EQ(::rename(at(kFolder + "replacement.txt").c_str(), path.c_str()), 0) << std::strerror(errno);
    } else {
        ASSERT_EQ(::rename(path.c_str(), at(kFolder + "moved.txt").c_str()), 0) << std::strerror(errno);
    }

    std::string buffer(content.size() + 16, '\0');
    errno = 0;
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(content.size()))
        << std::strerror(errno);
    EXPECT_EQ(buffer.substr(0, content.size()), content);
    if (c.writable) {
        errno = 0;
        EXPECT_EQ(::pwrite(fd, "+more", 5, static_cast<off_t>(content.size())), 5) << std::strerror(errno);
        content += "+more";
        EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(content.size()));
        EXPECT_EQ(buffer.substr(0, content.size()), content);
    }
    struct stat info {};
    errno = 0;
    EXPECT_EQ(::fstat(fd, &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_size, static_cast<off_t>(content.size()));
    errno = 0;
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);

    // Afterwards: a removed file stays removed, whatever the descriptor
    // wrote; a name saved over holds the replacement; a moved file holds
    // what its descriptor wrote, under its new name.
    std::vector<std::string> names{"W-2 2023.pdf"};
    if (c.newFile) names.push_back("Receipts.txt");
    if (change == "unlink") {
        // A document leaves the portal once its removal's wait for a new
        // file of its name is over.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (portalContent(name) != "<none>" && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(portalContent(name), "<none>");
        names.push_back("replacement.txt");
    } else if (change == "rename over") {
        EXPECT_EQ(portalContent(name), "replacement");
        EXPECT_EQ(readAll(path), "replacement");
        names.push_back(name);
    } else {
        EXPECT_EQ(portalContent(name), "<none>");
        EXPECT_EQ(portalContent("moved.txt"), content);
        EXPECT_EQ(readAll(at(kFolder + "moved.txt")), content);
        names.push_back("moved.txt");
        names.push_back("replacement.txt");
    }
    if (!c.newFile && change != "rename over") {
        // The portal document stays where the change put it; its old name
        // is free.
        EXPECT_FALSE(fs::exists(path));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(namesIn(kFolder), names) << "nothing of the open file is left behind";
    EXPECT_EQ(documentsIn(aliceSource).size(), names.size());
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "nothing is left waiting to be sent";
}

INSTANTIATE_TEST_SUITE_P(NewAndPortalFiles, OpenFileOutlivesItsNameTest,
                         ::testing::Values(OpenFileCase{"NewFileUnlinked", true, true, "unlink"},
                                           OpenFileCase{"NewFileRenamedOver", true, true, "rename over"},
                                           OpenFileCase{"NewFileRenamedAway", true, true, "rename away"},
                                           OpenFileCase{"DocumentUnlinked", false, true, "unlink"},
                                           OpenFileCase{"DocumentRenamedOver", false, true, "rename over"},
                                           OpenFileCase{"DocumentRenamedAway", false, true, "rename away"},
                                           OpenFileCase{"DocumentBeingReadUnlinked", false, false, "unlink"},
                                           OpenFileCase{"DocumentBeingReadRenamedOver", false, false, "rename over"}),
                         [](const ::testing::TestParamInfo<OpenFileCase>& info) {
                             return std::string(info.param.what);
                         });

// As GIO programs save (a temporary file renamed over the original) while
// another program is reading the document.
TEST_F(DrivePosixTest, AReaderOfADocumentSavedOverByAnEditorReadsTheOldContentAndClosesCleanly) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
    const auto path = at(kFolder + "Receipts.txt");
    const std::string old = portalContent("Receipts.txt");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    char first[4];
    ASSERT_EQ(::read(fd, first, sizeof first), 4);

    const std::string command = "printf 'saved by gio' | gio save '" + path.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(portalContent("Receipts.txt"), "saved by gio");

    std::string rest(old.size() + 16, '\0');
    errno = 0;
    const ssize_t got = ::read(fd, rest.data(), rest.size());
    EXPECT_EQ(got, static_cast<ssize_t>(old.size() - 4)) << std::strerror(errno);
    EXPECT_EQ(std::string(first, 4) + rest.substr(0, std::max<ssize_t>(got, 0)), old);
    errno = 0;
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    EXPECT_EQ(readAll(path), "saved by gio");
    EXPECT_EQ(namesIn(kFolder), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(documentsIn(aliceSource).size(), 2u);
}

// An editor saves over a document another program has open, and the portal
// refuses the new content: the save fails and the document stays, on the
// portal and for its reader, until a later save goes through.
TEST_F(DrivePosixTest, ASaveOverAnOpenDocumentThatCannotBeSentLeavesTheDocument) {
    const auto path = at(kFolder + "Receipts.txt");
    const auto saved = at(kFolder + ".tmp-save");
    const std::string old = portalContent("Receipts.txt");
    writeAll(saved, "new receipts");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    vellora::portal::Fault refused;
    refused.method = "POST";
    refused.path = "/api/v1/blobs";
    refused.nth = 0;
    refused.status = 500;
    refused.body = "{}";
    portal().addFault(refused);
    errno = 0;
    EXPECT_EQ(::rename(saved.c_str(), path.c_str()), -1);
    EXPECT_EQ(errno, EPERM) << std::strerror(errno);
    EXPECT_EQ(portalContent("Receipts.txt"), old) << "the document is still on the portal";
    std::string buffer(old.size() + 16, '\0');
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), static_cast<ssize_t>(old.size()));
    EXPECT_EQ(buffer.substr(0, old.size()), old);
    errno = 0;
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    EXPECT_EQ(portalContent("Receipts.txt"), old) << "and stays once its reader has closed it";
    EXPECT_EQ(namesIn(kFolder), (std::vector<std::string>{".tmp-save", "Receipts.txt", "W-2 2023.pdf"}));

    portal().clearFaults();
    ASSERT_EQ(::rename(saved.c_str(), path.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(portalContent("Receipts.txt"), "new receipts");
    EXPECT_EQ(readAll(path), "new receipts");
    EXPECT_EQ(namesIn(kFolder), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(documentsIn(aliceSource).size(), 2u);
}

// The drive reports names of at most 255 bytes; longer ones are refused as
// too long by every call that takes a name, and the portal is never asked.
TEST_F(DrivePosixTest, NamesLongerThan255BytesAreRefusedAsTooLong) {
    const std::string longName = std::string(292, 'n') + ".txt";  // 296 bytes
    ASSERT_EQ(longName.size(), 296u);
    const auto longFile = at(kFolder + longName);
    const auto receipts = at(kFolder + "Receipts.txt");
    const auto before = documentsIn(aliceSource);
    portal().clearRequests();
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"open with O_CREAT", [&] { return ::open(longFile.c_str(), O_CREAT | O_WRONLY, 0644); }},
        {"open", [&] { return ::open(longFile.c_str(), O_RDONLY); }},
        {"stat",
         [&] {
             struct stat info {};
             return ::stat(longFile.c_str(), &info);
         }},
        {"mkdir", [&] { return ::mkdir(at(kFolder + longName).c_str(), 0755); }},
        {"rename to", [&] { return ::rename(receipts.c_str(), longFile.c_str()); }},
        {"rename from", [&] { return ::rename(longFile.c_str(), at(kFolder + "short.txt").c_str()); }},
        {"unlink", [&] { return ::unlink(longFile.c_str()); }},
        {"rmdir", [&] { return ::rmdir(longFile.c_str()); }},
        {"truncate", [&] { return ::truncate(longFile.c_str(), 0); }},
        {"a long folder on the way",
         [&] { return ::open(at(kFolder + longName + "/inner.txt").c_str(), O_CREAT | O_WRONLY, 0644); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, ENAMETOOLONG) << std::strerror(errno);
    }
    EXPECT_TRUE(portal().requests().empty()) << "the portal was asked about a name the drive cannot show";
    EXPECT_EQ(documentsIn(aliceSource), before);
    EXPECT_EQ(readAll(receipts), before.find("Receipts.txt")->second);

    // 255 bytes is still a name.
    const std::string longest = std::string(251, 'm') + ".txt";
    writeAll(at(kFolder + longest), "fits");
    EXPECT_EQ(portalContent(longest), "fits");
    EXPECT_EQ(readAll(at(kFolder + longest)), "fits");
}

// Creating exclusively under another spelling of a document's portal name
// ("Tax%3A 2024.txt" for the document "Tax: 2024.txt") finds the document
// there and fails, leaving it whole; a plain create still saves into it.
TEST_F(DrivePosixTest, AnExclusiveCreateUnderAnotherSpellingOfADocumentsNameFailsAsExisting) {
    writeAll(at(kFolder + "Tax: 2024.txt"), "the return");
    ASSERT_EQ(portalContent("Tax: 2024.txt"), "the return");
    const auto otherSpelling = at(kFolder + "Tax%3A 2024.txt");
    errno = 0;
    const int fd = ::open(otherSpelling.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EEXIST) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(portalContent("Tax: 2024.txt"), "the return");
    EXPECT_EQ(readAll(at(kFolder + "Tax: 2024.txt")), "the return");
    EXPECT_EQ(namesIn(kFolder), (std::vector<std::string>{"Receipts.txt", "Tax: 2024.txt", "W-2 2023.pdf"}));

    writeAll(otherSpelling, "amended");
    EXPECT_EQ(portalContent("Tax: 2024.txt"), "amended");
    EXPECT_EQ(documentsIn(aliceSource).size(), 3u);
}

}  // namespace
