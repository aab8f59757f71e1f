#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/support/VLZip.h"

namespace vellora::test {
namespace {

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
    // Unix mode bits stored as the entry's external attributes; none when 0.
    std::uint32_t unixMode = 0;
};

// Writes an archive with exactly these entry names (libzip keeps them raw).
void writeZip(const QString& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
            ASSERT_GE(index, 0) << entry.name;
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            ASSERT_GE(index, 0) << entry.name;
        }
        const std::uint32_t mode = entry.symlink ? (S_IFLNK | 0777) : entry.unixMode;
        if (mode != 0) {
            ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                       static_cast<zip_uint32_t>(mode) << 16),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// Every path below `root`, relative to it.
QStringList everythingBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

class VLZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        archive = sandbox.filePath(QStringLiteral("input.zip"));
        destination = sandbox.filePath(QStringLiteral("deep/a/b/out"));
    }
    QTemporaryDir sandbox;
    QString archive;
    QString destination;
};

TEST_F(VLZipTest, UnpacksFoldersAndFilesReplacingFilesOfTheSameName) {
    writeZip(archive, {{"Client A/", ""},
                       {"Client A/w2.pdf", "W-2"},
                       {"Client A/2023/return.pdf", "return"},
                       {"./notes.txt", "notes"}});
    ASSERT_TRUE(QDir().mkpath(destination + QStringLiteral("/Client A")));
    QFile old(destination + QStringLiteral("/Client A/w2.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older and longer W-2");
    old.close();

    VLZip zip;
    ASSERT_TRUE(zip.unzipFileByURL(archive, destination)) << zip.lastError()->localizedDescription().toStdString();
    EXPECT_EQ(everythingBelow(destination),
              (QStringList{"Client A", "Client A/2023", "Client A/2023/return.pdf", "Client A/w2.pdf", "notes.txt"}));
    QFile replaced(destination + QStringLiteral("/Client A/w2.pdf"));
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("W-2"));
    EXPECT_EQ(QFileInfo(destination).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(VLZipTest, RefusesHostileArchivesAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        VLZip::Limits limits;
        const char* says;
    } cases[] = {
        {"parent entry", {{"fine.txt", "ok"}, {"../escaped.txt", "x"}}, {}, "points outside its folder"},
        {"parent inside", {{"a/../../escaped.txt", "x"}}, {}, "points outside its folder"},
        {"backslash parent", {{"a\\..\\..\\escaped.txt", "x"}}, {}, "points outside its folder"},
        {"absolute entry", {{"/tmp/escaped.txt", "x"}}, {}, "points outside its folder"},
        {"drive letter", {{"C:\\escaped.txt", "x"}}, {}, "points outside its folder"},
        {"symlink", {{"link", "/etc/passwd", true}, {"link/passwd", "x"}}, {}, "holds a link"},
        {"too large",
         {{"a.bin", std::string(4096, 'a')}, {"b.bin", std::string(4096, 'b')}},
         {6000, 100},
         "unpacks to more than"},
        {"too many", {{"1", ""}, {"2", ""}, {"3", ""}}, {1 << 20, 2}, "holds more than 2 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeZip(archive, c.entries);
        VLZip zip(c.limits);
        EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
        ASSERT_TRUE(zip.lastError());
        EXPECT_TRUE(zip.lastError()->localizedDescription().contains(QLatin1String(c.says)))
            << zip.lastError()->localizedDescription().toStdString();
        EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
    }
}

// Some tools (Python's zipfile.writestr among them) store only the
// permission bits of an entry, without the bits that say what kind of file
// it is: such entries are ordinary files and folders.
TEST_F(VLZipTest, UnpacksEntriesWhosePermissionsCarryNoFileType) {
    writeZip(archive, {{"Client B/", "", false, 0755},
                       {"Client B/w2.pdf", "W-2", false, 0600},
                       {"notes.txt", "notes", false, 0644},
                       {"run.sh", "#!/bin/sh", false, 0755}});
    VLZip zip;
    ASSERT_TRUE(zip.unzipFileByURL(archive, destination)) << zip.lastError()->localizedDescription().toStdString();
    EXPECT_EQ(everythingBelow(destination), (QStringList{"Client B", "Client B/w2.pdf", "notes.txt", "run.sh"}));
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/Client B")).isDir());
    QFile w2(destination + QStringLiteral("/Client B/w2.pdf"));
    ASSERT_TRUE(w2.open(QIODevice::ReadOnly));
    EXPECT_EQ(w2.readAll(), QByteArray("W-2"));
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/notes.txt")).isFile());
}

TEST_F(VLZipTest, RefusesLinksAndSpecialFilesWhateverTheirPermissions) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        const char* says;
    } cases[] = {
        {"link", S_IFLNK | 0644, "holds a link"},
        {"pipe", S_IFIFO | 0644, "holds a special file"},
        {"character device", S_IFCHR | 0600, "holds a special file"},
        {"block device", S_IFBLK | 0600, "holds a special file"},
        {"socket", S_IFSOCK | 0755, "holds a special file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeZip(archive, {{"fine.txt", "ok", false, 0644}, {"odd", "x", false, c.mode}});
        VLZip zip;
        EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
        ASSERT_TRUE(zip.lastError());
        EXPECT_TRUE(zip.lastError()->localizedDescription().contains(QLatin1String(c.says)))
            << zip.lastError()->localizedDescription().toStdString();
        EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
    }
}

TEST_F(VLZipTest, RefusesADamagedArchive) {
    QFile broken(archive);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("PK\x03\x04 this is not really a zip archive");
    broken.close();
    VLZip zip;
    EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
    ASSERT_TRUE(zip.lastError());
    EXPECT_EQ(zip.lastError()->localizedDescription(),
              QStringLiteral("\"input.zip\" is damaged or is not a zip archive."));
    EXPECT_FALSE(zip.unzipFileByURL(sandbox.filePath(QStringLiteral("missing.zip")), destination));
}

TEST_F(VLZipTest, NeverWritesThroughALinkAlreadyInTheFolder) {
    const QString outside = sandbox.filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep me");
    target.close();
    ASSERT_TRUE(QDir().mkpath(destination));
    ASSERT_TRUE(QFile::link(outside, destination + QStringLiteral("/report.pdf")));
    writeZip(archive, {{"report.pdf", "overwritten"}});
    VLZip zip;
    EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep me"));
}

TEST_F(VLZipTest, UnpackFoldersArePrivateAndFreshPerArchive) {
    const QString first = VLZip::newUnpackFolderForArchive(QStringLiteral("../../Scans.zip"));
    const QString second = VLZip::newUnpackFolderForArchive(QStringLiteral("Scans.zip"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    const QString root = VLZip::archivesRootFolder();
    for (const auto& folder : {first, second}) {
        EXPECT_TRUE(folder.startsWith(root + QLatin1Char('/')));
        EXPECT_TRUE(folder.endsWith(QStringLiteral("/Scans.zip")));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        QDir(QFileInfo(folder).path()).removeRecursively();
    }
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(root).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vellora::test
