#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PrivateTemporaryFolder.h"
#include "RawZip.h"
#include "services/support/VLZip.h"

// Readable names and bytes in failure messages.
inline void PrintTo(const QString& value, std::ostream* os) {
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QByteArray& value, std::ostream* os) {
    *os << '"' << value.left(80).toStdString() << (value.size() > 80 ? "...\"" : "\"");
}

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

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs `script` with bash in `folder`; true when it exits 0.
bool runIn(const QString& folder, const QString& script) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    if (!process.waitForFinished(60000)) return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << script.toStdString() << ": " << process.readAll().toStdString();
        return false;
    }
    return true;
}

// Every path below `root` with the bytes of each file ("/" for folders).
std::map<QString, QByteArray> treeOf(const QString& root) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[QDir(root).relativeFilePath(path)] = QFileInfo(path).isDir() ? QByteArray("/") : readFile(path);
    }
    return tree;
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
    // Unpacks `path` into the destination expecting a refusal; answers its
    // text.
    QString refusalOf(const QString& path) {
        VLZip zip;
        EXPECT_FALSE(zip.unzipFileByURL(path, destination));
        return zip.lastError() ? zip.lastError()->localizedDescription() : QStringLiteral("<no error>");
    }
    // Unpacks the archive of these bytes into the emptied destination,
    // expecting success; answers the tree it made.
    std::map<QString, QByteArray> unpackedTreeOf(const QByteArray& bytes) {
        QDir(destination).removeRecursively();
        writeFile(archive, bytes);
        VLZip zip;
        EXPECT_TRUE(zip.unzipFileByURL(archive, destination))
            << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
        return treeOf(destination);
    }

    PrivateTemporaryFolder temporaryFolder;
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
    // 20 folders of 200 characters: more than a path may hold.
    std::string longPath;
    for (int level = 0; level < 20; ++level) longPath += std::string(200, 'p') + "/";
    longPath += "f.pdf";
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
        {"name too long", {{"fine.txt", "ok"}, {std::string(256, 'n') + ".pdf", "x"}}, {}, "holds a name too long"},
        {"path too long", {{"fine.txt", "ok"}, {longPath, "x"}}, {}, "holds a name too long"},
        {"too many folders", {{"a/b/c.txt", ""}, {"d/e/f/g.txt", ""}}, {1 << 20, 4}, "holds more than 4 folders"},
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

// Archives as common tools write them: libarchive (which desktop compress
// tools may use) and Info-ZIP writing to a pipe both put the sizes after
// each entry's data (a data descriptor); zip64 archives may hold folder
// entries. Each unpacks to exactly what unzip unpacks.
TEST_F(VLZipTest, UnpacksArchivesOfCommonToolsAsUnzipDoes) {
    for (const char* tool : {"bsdtar", "zip", "unzip"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
    const QString source = sandbox.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Client A/2023")));
    writeFile(source + QStringLiteral("/Client A/w2.pdf"), QByteArray("%PDF-1.4 W-2\n"));
    writeFile(source + QStringLiteral("/Client A/2023/return.pdf"),
              QByteArray("line of a tax return\n").repeated(20000));
    writeFile(source + QStringLiteral("/notes.txt"), QByteArray("notes"));
    writeFile(source + QStringLiteral("/empty.txt"), QByteArray());
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"libarchive", "bsdtar --format zip -cf ../made.zip *"},
        {"libarchive stored", "bsdtar --format zip --options zip:compression=store -cf ../made.zip *"},
        {"Info-ZIP to a pipe", "zip -qr - . | cat > ../made.zip"},
        {"Info-ZIP zip64 with folders", "zip -qr -fz ../made.zip ."},
    };
    const QString made = sandbox.filePath(QStringLiteral("made.zip"));
    const QString reference = sandbox.filePath(QStringLiteral("reference"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(made);
        QDir(reference).removeRecursively();
        QDir(destination).removeRecursively();
        ASSERT_TRUE(runIn(source, QLatin1String(c.script)));
        ASSERT_TRUE(runIn(sandbox.path(), QStringLiteral("unzip -q made.zip -d reference")));
        VLZip zip;
        EXPECT_TRUE(zip.unzipFileByURL(made, destination))
            << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
        EXPECT_EQ(treeOf(destination), treeOf(reference));
        EXPECT_EQ(treeOf(destination).size(), 6u);
        // Its directory and its entries' own headers agree: were it
        // refused, it could go up whole.
        const VLZip::Contents contents = VLZip::contentsOf(made);
        EXPECT_TRUE(contents.mayGoUpWhole())
            << VLZip::doubtText(contents, [](const QString& name) { return name; }).toStdString();
    }
    QDir(destination).removeRecursively();
}

// Each entry's bytes are checked against its CRC as they are read.
TEST_F(VLZipTest, RefusesAnEntryWhoseBytesAreDamaged) {
    if (QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
        GTEST_SKIP() << "bsdtar is not installed (scripts/setup installs it)";
    writeFile(sandbox.filePath(QStringLiteral("a.txt")), QByteArray("line of a tax return\n").repeated(2000));
    ASSERT_TRUE(runIn(sandbox.path(), QStringLiteral("bsdtar --format zip -cf deflated.zip a.txt && rm a.txt")));
    QByteArray deflated = readFile(sandbox.filePath(QStringLiteral("deflated.zip")));
    ASSERT_GT(deflated.size(), 100);
    // The entry's data follows its local header (30 bytes, name, extra).
    const auto at = [&deflated](int offset) { return std::uint8_t(deflated[offset]); };
    const int data = 30 + (at(26) | at(27) << 8) + (at(28) | at(29) << 8);
    deflated[data + 40] = char(deflated[data + 40] ^ 0x55);
    QFile::remove(sandbox.filePath(QStringLiteral("deflated.zip")));

    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"deflated, a byte changed", deflated},
        {"stored, wrong CRC", rawZip({{"a.txt", "a tax return", 0, 0, 3, {}, 0x12345678u, {}}})},
        {"stored, longer than it says", rawZip({{"a.txt", "a tax return", 0, 0, 3, {}, {}, 5u}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archive, c.bytes);
        EXPECT_EQ(refusalOf(archive), QStringLiteral("\"a.txt\" of \"input.zip\" is damaged or cannot be written."));
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/a.txt")));
    }
}

TEST_F(VLZipTest, SaysWhenAnArchiveNeedsAPasswordOrAMethodItCannotRead) {
    // AES: the real method (Deflate) in the 0x9901 extra field.
    const QByteArray aes = QByteArray::fromHex("0199070002004145030800");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString says;
    } cases[] = {
        {"AES", rawZip({{"a.txt", QByteArray(40, 'x'), 99, 1, 3, aes, 0, 12}}),
         QStringLiteral("\"input.zip\" is protected by a password and is not unpacked.")},
        {"ZipCrypto", rawZip({{"a.txt", QByteArray(24, 'x'), 8, 1, 3, {}, 0, 12}}),
         QStringLiteral("\"input.zip\" is protected by a password and is not unpacked.")},
        {"Deflate64", rawZip({{"a.txt", "xxxx", 9}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (Deflate64) that cannot be read.")},
        {"LZMA", rawZip({{"ok.txt", "fine"}, {"a.txt", "xxxx", 14}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (LZMA) that cannot be read.")},
        {"PPMd", rawZip({{"a.txt", "xxxx", 98}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (PPMd) that cannot be read.")},
        {"xz", rawZip({{"a.txt", "xxxx", 95}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (xz) that cannot be read.")},
        {"Zstandard", rawZip({{"a.txt", "xxxx", 93}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (Zstandard) that cannot be read.")},
        {"unknown", rawZip({{"a.txt", "xxxx", 77}}),
         QStringLiteral("\"a.txt\" of \"input.zip\" uses a compression method (method 77) that cannot be read.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archive, c.bytes);
        EXPECT_EQ(refusalOf(archive), c.says);
        EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
    }
}

TEST_F(VLZipTest, ProtectedArchiveOfInfoZipIsNamedAsSuch) {
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "zip is not installed (scripts/setup installs it)";
    writeFile(sandbox.filePath(QStringLiteral("a.txt")), QByteArray("secret return"));
    ASSERT_TRUE(runIn(sandbox.path(), QStringLiteral("zip -q -P secret e.zip a.txt && rm a.txt")));
    EXPECT_EQ(refusalOf(sandbox.filePath(QStringLiteral("e.zip"))),
              QStringLiteral("\"e.zip\" is protected by a password and is not unpacked."));
    EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"e.zip"});
}

// Names are files of Linux: a backslash or a colon is part of a name,
// except that a backslash separates folders in the ASCII or flagged UTF-8
// names of DOS and Windows, in archives that use no slash.
TEST_F(VLZipTest, ReadsBackslashesAndColonsAsTheWritingHostMeantThem) {
    const QByteArray cp932 = QByteArray("\x83\x5C\x83\x74\x83\x67.txt");  // "ソフト.txt"
    struct Case {
        const char* name;
        RawEntry entry;
        QStringList unpacked;
    } cases[] = {
        {"Unix backslash", {"price \\ cost.txt", "x", 0, 0, 3}, {"price \\ cost.txt"}},
        {"macOS backslash", {"a\\b.txt", "x", 0, 0, 19}, {"a\\b.txt"}},
        {"DOS folders", {"Client A\\w2.pdf", "x", 0, 0, 0}, {"Client A", "Client A/w2.pdf"}},
        {"NTFS folders",
         {"Client A\\2023\\w2.pdf", "x", 0, 0, 10},
         {"Client A", "Client A/2023", "Client A/2023/w2.pdf"}},
        {"DOS, flagged UTF-8", {"Client A\\w2.pdf", "x", 0, 0x800, 0}, {"Client A", "Client A/w2.pdf"}},
        {"NTFS, flagged UTF-8, accents",
         {"M\xC3\xBCller\\S\xC3\xB6hne.txt", "x", 0, 0x800, 10},
         {QStringLiteral("M\u00FCller"), QStringLiteral("M\u00FCller/S\u00F6hne.txt")}},
        {"colon on Unix", {"Q:A session notes.txt", "x", 0, 0, 3}, {"Q:A session notes.txt"}},
        {"colon on DOS", {"Q:A session notes.txt", "x", 0, 0, 0}, {"Q:A session notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(destination).removeRecursively();
        writeFile(archive, rawZip({c.entry}));
        VLZip zip;
        EXPECT_TRUE(zip.unzipFileByURL(archive, destination))
            << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
        EXPECT_EQ(everythingBelow(destination), c.unpacked);
        EXPECT_EQ(readFile(destination + QLatin1Char('/') + c.unpacked.last()), QByteArray("x"));
    }

    // A CP932 name from a Unix host stays one file, whatever its bytes.
    QDir(destination).removeRecursively();
    writeFile(archive, rawZip({{cp932, "x", 0, 0, 3}}));
    VLZip zip;
    EXPECT_TRUE(zip.unzipFileByURL(archive, destination));
    const QStringList unpacked = everythingBelow(destination);
    ASSERT_EQ(unpacked.size(), 1);
    EXPECT_TRUE(unpacked.first().endsWith(QLatin1String(".txt")));
    EXPECT_EQ(readFile(destination + QLatin1Char('/') + unpacked.first()), QByteArray("x"));
    QDir(destination).removeRecursively();
}

// PowerShell's Compress-Archive writes a DOS host, backslashes between
// folders, and the UTF-8 flag only on names that need it (those with
// accents): every entry lands in its folder, as unzip puts it.
TEST_F(VLZipTest, UnpacksAnArchiveAsWindowsWritesItIntoItsFolders) {
    const std::uint16_t utf8 = 0x800;
    const std::uint8_t dos = 0;
    writeFile(archive,
              rawZip({{"Client Docs\\Notes.txt", "notes", 0, 0, dos},
                      {"Client Docs\\D\xC3\xA9penses\\Re\xC3\xA7u caf\xC3\xA9.pdf", "%PDF receipt", 0, utf8, dos},
                      {"Client Docs\\D\xC3\xA9penses\\2024\\", "", 0, utf8, dos},
                      {"Summary.txt", "summary", 0, 0, dos}}));
    VLZip zip;
    ASSERT_TRUE(zip.unzipFileByURL(archive, destination))
        << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
    EXPECT_EQ(everythingBelow(destination),
              (QStringList{QStringLiteral("Client Docs"), QStringLiteral("Client Docs/D\u00E9penses"),
                           QStringLiteral("Client Docs/D\u00E9penses/2024"),
                           QStringLiteral("Client Docs/D\u00E9penses/Re\u00E7u caf\u00E9.pdf"),
                           QStringLiteral("Client Docs/Notes.txt"), QStringLiteral("Summary.txt")}));
    EXPECT_EQ(readFile(destination + QStringLiteral("/Client Docs/D\u00E9penses/Re\u00E7u caf\u00E9.pdf")),
              QByteArray("%PDF receipt"));
    EXPECT_EQ(readFile(destination + QStringLiteral("/Client Docs/Notes.txt")), QByteArray("notes"));
}

// Japanese Windows writes names in its code page (CP932), without the UTF-8
// flag, from a DOS host, with slashes between folders (Explorer and
// Info-ZIP both do). Many of its characters end in the byte of a backslash:
// no name is cut there. A name that is neither flagged nor UTF-8 reads as
// code page 437, as the format says, so these show in its letters, whole.
TEST_F(VLZipTest, NamesInAJapaneseCodePageAreNeverCutAtTheByteOfABackslash) {
    const std::uint8_t dos = 0;
    const std::uint8_t ntfs = 10;
    const QString software = kShorui.text + QLatin1Char('/') + kSoftware.text;
    struct Case {
        const char* name;
        QByteArray bytes;
        std::map<QString, QByteArray> unpacked;
    } cases[] = {
        {"Explorer, with folders",
         japaneseExplorerZip(),
         {{kShinkokusho.text, "%PDF return"},
          {kShorui.text, "/"},
          {software, "/"},
          {software + QLatin1Char('/') + kYoteihyo.text, "PK sheet"},
          {kSeikyusho.text, "%PDF bill"}}},
        // No name holds a slash, yet none uses a backslash as one.
        {"no folders, DOS",
         rawZip({{kShinkokusho.bytes, "%PDF return", 0, 0, dos}, {kSeikyusho.bytes, "%PDF bill", 0, 0, dos}}),
         {{kShinkokusho.text, "%PDF return"}, {kSeikyusho.text, "%PDF bill"}}},
        {"no folders, NTFS", rawZip({{kYoteihyo.bytes, "PK sheet", 0, 0, ntfs}}), {{kYoteihyo.text, "PK sheet"}}},
        {"characters only code page 932 has, as Explorer writes them",
         rawZip({{kShinkokusho.bytes, "%PDF return", 0, 0, dos},
                 {kShorui.bytes + '/', "", 0, 0, dos},
                 {kShorui.bytes + '/' + kMitsumori.bytes, "%PDF quote", 0, 0, dos}}),
         {{kShinkokusho.text, "%PDF return"},
          {kShorui.text, "/"},
          {kShorui.text + QLatin1Char('/') + kMitsumori.text, "%PDF quote"}}},
        // An archive whose names use slashes never splits at a backslash.
        {"ASCII backslash beside slashes",
         rawZip({{"Client A/", "", 0, 0, dos},
                 {"Client A/w2.pdf", "W-2", 0, 0, dos},
                 {"Notes\\2023.txt", "notes", 0, 0, dos}}),
         {{"Client A", "/"}, {"Client A/w2.pdf", "W-2"}, {"Notes\\2023.txt", "notes"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpackedTreeOf(c.bytes), c.unpacked);
    }
    QDir(destination).removeRecursively();
}

// A folder entry of an archive from Windows is a folder, never a file:
// marked by the DOS folder attribute, named with a slash, or named with a
// backslash at its end, even where backslashes do not separate. An entry
// that holds bytes stays a file whatever its attributes say.
TEST_F(VLZipTest, FolderEntriesBecomeFoldersAndNeverFiles) {
    const std::uint8_t dos = 0;
    const std::uint8_t ntfs = 10;
    const std::uint8_t unix = 3;
    const std::uint32_t folderBit = 0x10;
    const QByteArray shoruiWithBackslash = kShorui.bytes + '\\';
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::map<QString, QByteArray> unpacked;
    } cases[] = {
        {"CP932 name with a backslash, folder bit",
         {{.name = shoruiWithBackslash, .host = dos, .attributes = folderBit}},
         {{kShorui.read, "/"}}},
        {"CP932 name with a backslash, no attributes",
         {{.name = shoruiWithBackslash, .host = dos, .attributes = 0}},
         {{kShorui.read, "/"}}},
        {"CP932 name with a backslash beside slashes",
         {{.name = "Client A/w2.pdf", .data = "W-2", .host = dos},
          {.name = shoruiWithBackslash, .host = dos, .attributes = 0}},
         {{"Client A", "/"}, {"Client A/w2.pdf", "W-2"}, {kShorui.read, "/"}}},
        {"ASCII name with a backslash from Unix", {{.name = "Scans\\", .host = unix}}, {{"Scans", "/"}}},
        {"folder bit alone, DOS", {{.name = "Scans", .host = dos, .attributes = folderBit}}, {{"Scans", "/"}}},
        {"folder bit alone, NTFS",
         {{.name = "Scans", .host = ntfs, .attributes = folderBit},
          {.name = "Scans\\2024.pdf", .data = "%PDF", .host = ntfs}},
         {{"Scans", "/"}, {"Scans/2024.pdf", "%PDF"}}},
        {"Unix folder mode",
         {{.name = "Scans", .host = unix, .attributes = (S_IFDIR | 0755u) << 16}},
         {{"Scans", "/"}}},
        {"folder bit on an entry holding bytes",
         {{.name = "notes", .data = "kept", .host = dos, .attributes = folderBit}},
         {{"notes", "kept"}}},
        // Named as a folder, yet holding bytes: a file, named without the
        // separator at its end, so that its bytes are kept.
        {"DOS name ending in a backslash, holding bytes",
         {{.name = "Scans\\2024.pdf", .data = "%PDF", .host = dos},
          {.name = "notes\\", .data = "kept", .host = dos, .attributes = 0}},
         {{"Scans", "/"}, {"Scans/2024.pdf", "%PDF"}, {"notes", "kept"}}},
        {"NTFS name ending in a backslash, folder bit, holding bytes",
         {{.name = "notes\\", .data = "kept", .host = ntfs, .attributes = folderBit}},
         {{"notes", "kept"}}},
        {"name ending in a slash, holding bytes",
         {{.name = "Scans/2024.pdf", .data = "%PDF", .host = unix}, {.name = "notes/", .data = "kept", .host = unix}},
         {{"Scans", "/"}, {"Scans/2024.pdf", "%PDF"}, {"notes", "kept"}}},
        // ソ ends in 0x5C: a file of that name is no folder.
        {"CP932 name ending in the second byte 0x5C",
         {{.name = kSoftware.bytes.left(2), .data = "x", .host = dos}},
         {{kSoftware.text.left(1), "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpackedTreeOf(rawZip(c.entries)), c.unpacked);
    }
    QDir(destination).removeRecursively();
}

// In an archive from DOS or Windows whose names use backslashes, the files
// of one folder land together whatever the code page of their names: the
// byte of a backslash is cut at unless it may be half of a double-byte
// character in the code page every name of the archive reads in.
TEST_F(VLZipTest, TheFilesOfOneFolderLandTogetherInEveryCodePage) {
    const std::uint8_t dos = 0;
    const QString software = kShorui.read + QLatin1Char('/') + kSoftware.read;
    struct Case {
        std::string name;
        std::vector<RawEntry> entries;
        std::map<QString, QByteArray> unpacked;
    } cases[] = {
        {"CP1252 accents",
         {{.name = "Dossier\\notes.txt", .data = "notes", .host = dos},
          {.name = "Dossier\\R\xE9sum\xE9.pdf", .data = "%PDF cv", .host = dos}},
         {{"Dossier", "/"},
          {"Dossier/notes.txt", "notes"},
          {QStringLiteral("Dossier/R\u0398sum\u0398.pdf"), "%PDF cv"}}},
        {"CP437 accents",
         {{.name = "Dossier\\notes.txt", .data = "notes", .host = dos},
          {.name = "Dossier\\R\x82sum\x82.pdf", .data = "%PDF cv", .host = dos}},
         {{"Dossier", "/"},
          {"Dossier/notes.txt", "notes"},
          {QStringLiteral("Dossier/R\u00E9sum\u00E9.pdf"), "%PDF cv"}}},
        {"UTF-8 without the flag",
         {{.name = "Dossier\\notes.txt", .data = "notes", .host = dos},
          {.name = "Dossier\\R\xC3\xA9sum\xC3\xA9.pdf", .data = "%PDF cv", .host = dos}},
         {{"Dossier", "/"},
          {"Dossier/notes.txt", "notes"},
          {QStringLiteral("Dossier/R\u00E9sum\u00E9.pdf"), "%PDF cv"}}},
        // 書類\申告書.pdf, 書類\ソフト\予定表.xlsx: only the backslashes of
        // their own separate.
        {"Shift-JIS",
         {{.name = kShorui.bytes + '\\' + kShinkokusho.bytes, .data = "%PDF return", .host = dos},
          {.name = kShorui.bytes + '\\' + kSoftware.bytes + '\\' + kYoteihyo.bytes, .data = "PK sheet", .host = dos}},
         {{kShorui.text, "/"},
          {kShorui.text + QLatin1Char('/') + kShinkokusho.text, "%PDF return"},
          {kShorui.text + QLatin1Char('/') + kSoftware.text, "/"},
          {kShorui.text + QLatin1Char('/') + kSoftware.text + QLatin1Char('/') + kYoteihyo.text, "PK sheet"}}},
        // 許可.pdf in Big5: its first character ends in 0x5C.
        {"Big5",
         {{.name = "\xB3\x5C\xA5\x69.pdf", .data = "%PDF", .host = dos}},
         {{QStringLiteral("\u2502\\\u00D1i.pdf"), "%PDF"}}},
        // 許可\x.pdf: a folder whose name's first character ends in 0x5C.
        {"Big5 folder",
         {{.name = "\xB3\x5C\xA5\x69\\x.pdf", .data = "%PDF", .host = dos}},
         {{QStringLiteral("\u2502\\\u00D1i"), "/"}, {QStringLiteral("\u2502\\\u00D1i/x.pdf"), "%PDF"}}},
        // 誠信\合同.pdf in GBK: 誠 ends in 0x5C.
        {"GBK folder",
         {{.name = "\xD5\x5C\xD0\xC5\\\xBA\xCF\xCD\xAC.pdf", .data = "%PDF contract", .host = dos}},
         {{QStringLiteral("\u2552\\\u2568\u253C"), "/"},
          {QStringLiteral("\u2552\\\u2568\u253C/\u2551\u2567\u2550\u00BC.pdf"), "%PDF contract"}}},
        // ソフト\x.pdf: each character's first byte stands alone among
        // ASCII ones, as accented letters do, yet ソ is followed by フ.
        {"Shift-JIS katakana folder",
         {{.name = kSoftware.bytes + "\\x.pdf", .data = "%PDF", .host = dos}},
         {{kSoftware.text, "/"}, {kSoftware.text + QStringLiteral("/x.pdf"), "%PDF"}}},
        // ソ.txt: ソ is followed by the extension.
        {"Shift-JIS one character",
         {{.name = kSoftware.bytes.left(2) + ".txt", .data = "x", .host = dos}},
         {{kSoftware.text.left(1) + QStringLiteral(".txt"), "x"}}},
        // 表1.pdf alone would read as well as "ò\1.pdf" of code page 437;
        // ソ.txt beside it would not.
        {"Shift-JIS, a digit after a character ending in 0x5C",
         {{.name = kYoteihyo.bytes.mid(4, 2) + "1.pdf", .data = "%PDF table", .host = dos},
          {.name = kSoftware.bytes.left(2) + ".txt", .data = "x", .host = dos}},
         {{QStringLiteral("\u88681.pdf"), "%PDF table"}, {kSoftware.text.left(1) + QStringLiteral(".txt"), "x"}}},
        // 書類\確定申告.pdf, ソフト\表.pdf beside ASCII names, one with a
        // backslash of its own: read as Japanese, each in its folder.
        {"Shift-JIS beside plain names",
         {{.name = kShorui.bytes + "\\\x8A\x6D\x92\xE8\x90\x5C\x8D\x90.pdf", .data = "%PDF return", .host = dos},
          {.name = kSoftware.bytes + "\\\x95\x5C.pdf", .data = "%PDF table", .host = dos},
          {.name = "readme.txt", .data = "readme", .host = dos},
          {.name = "Docs\\a.pdf", .data = "%PDF a", .host = dos}},
         {{kShorui.text, "/"},
          {kShorui.text + QStringLiteral("/\u78BA\u5B9A\u7533\u544A.pdf"), "%PDF return"},
          {kSoftware.text, "/"},
          {kSoftware.text + QStringLiteral("/\u8868.pdf"), "%PDF table"},
          {"readme.txt", "readme"},
          {"Docs", "/"},
          {"Docs/a.pdf", "%PDF a"}}},
        // 表1.pdf alone: code page 437 would make "1.pdf" in a folder "ò";
        // Japanese Windows' reading is the one that keeps it whole.
        {"Shift-JIS, 表1.pdf alone",
         {{.name = "\x95\\1.pdf", .data = "%PDF table", .host = dos}},
         {{QStringLiteral("\u88681.pdf"), "%PDF table"}}},
        // é (0x82) and a backslash are no character of Japanese Windows: a
        // folder "é" holding "2023.pdf".
        {"CP437, a folder ending in an accented letter before a digit",
         {{.name = "Caf\x82\\2023.pdf", .data = "%PDF menu", .host = dos}},
         {{QStringLiteral("Caf\u00E9"), "/"}, {QStringLiteral("Caf\u00E9/2023.pdf"), "%PDF menu"}}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Folders whose names end in an accented letter, from DOS and Windows
    // in the Latin code pages: é and Ü are one byte each, read as code page
    // 437 reads it. Every archive splits into its folders, as unzip splits
    // it, its names alone or beside one that fits no double-byte code page.
    struct LatinCodePage {
        const char* name;
        char e;
        char u;
        QString eRead;
        QString uRead;
    } pages[] = {
        {"437", '\x82', '\x9A', QStringLiteral("\u00E9"), QStringLiteral("\u00DC")},
        {"850", '\x82', '\x9A', QStringLiteral("\u00E9"), QStringLiteral("\u00DC")},
        {"1252", '\xE9', '\xDC', QStringLiteral("\u0398"), QStringLiteral("\u2584")},
    };
    struct LatinArchive {
        const char* name;
        std::vector<const char*> names;  // "%e" for é, "%U" for Ü; a final '\\' for a folder entry
        std::vector<const char*> tree;   // a final '/' for a folder
    } latinArchives[] = {
        {"Comptabilite", {"Comptabilit%e\\Bilan 2023.pdf"}, {"Comptabilit%e/", "Comptabilit%e/Bilan 2023.pdf"}},
        {"Societe", {"Soci%et%e\\Statuts.pdf"}, {"Soci%et%e/", "Soci%et%e/Statuts.pdf"}},
        {"U", {"%U\\Akte.pdf"}, {"%U/", "%U/Akte.pdf"}},
        {"e", {"%e\\x.pdf"}, {"%e/", "%e/x.pdf"}},
        {"Cafe", {"Caf%e\\menu.pdf"}, {"Caf%e/", "Caf%e/menu.pdf"}},
        {"all, with a folder entry",
         {"Soci%et%e\\", "Soci%et%e\\Statuts.pdf", "Comptabilit%e\\Bilan 2023.pdf", "Notes.txt"},
         {"Comptabilit%e/", "Comptabilit%e/Bilan 2023.pdf", "Notes.txt", "Soci%et%e/", "Soci%et%e/Statuts.pdf"}},
    };
    for (const auto& page : pages) {
        const auto bytesOf = [&](QByteArray text) {
            return text.replace("%e", QByteArray(1, page.e)).replace("%U", QByteArray(1, page.u));
        };
        const auto readOf = [&](const char* text) {
            return QString::fromLatin1(text)
                .replace(QStringLiteral("%e"), page.eRead)
                .replace(QStringLiteral("%U"), page.uRead);
        };
        for (const auto& latin : latinArchives) {
            for (const bool besideLatinOnly : {false, true}) {
                Case c{std::string("CP") + page.name + " " + latin.name +
                           (besideLatinOnly ? ", beside a Latin-only name" : ""),
                       {},
                       {}};
                for (const char* name : latin.names) {
                    const QByteArray bytes = bytesOf(name);
                    c.entries.push_back({.name = bytes,
                                         .data = bytes.endsWith('\\') ? QByteArray() : "%PDF " + bytes,
                                         .host = dos,
                                         .attributes = bytes.endsWith('\\') ? 0x10u : 0u});
                }
                for (const char* path : latin.tree) {
                    const QString read = readOf(path);
                    c.unpacked[read.endsWith(QLatin1Char('/')) ? read.chopped(1) : read] =
                        read.endsWith(QLatin1Char('/')) ? QByteArray("/")
                                                        : "%PDF " + bytesOf(QByteArray(path).replace('/', '\\'));
                }
                if (besideLatinOnly) {
                    // "Résumé.pdf": no character of a double-byte code page
                    // ends in a dot.
                    const QByteArray resume = bytesOf("R%esum%e.pdf");
                    c.entries.push_back({.name = resume, .data = "%PDF cv", .host = dos});
                    c.unpacked[readOf("R%esum%e.pdf")] = "%PDF cv";
                }
                all.push_back(std::move(c));
            }
        }
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unpackedTreeOf(rawZip(c.entries)), c.unpacked);
    }
    QDir(destination).removeRecursively();
}

// Info-ZIP on Japanese Windows: the names' own bytes, slashes between
// folders, a DOS host. Made here by zip from files named in those bytes,
// with the host then set as Windows sets it.
TEST_F(VLZipTest, AnInfoZipArchiveFromJapaneseWindowsKeepsItsFoldersAndFiles) {
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "zip is not installed (scripts/setup installs it)";
    const QString source = sandbox.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source));
    // 書類/ソフト/予定表.xlsx and 申告書.pdf in CP932 bytes.
    ASSERT_TRUE(
        runIn(source, QStringLiteral("d=$(printf '\\x8f\\x91\\x97\\xde/\\x83\\x5c\\x83t\\x83g') && "
                                     "mkdir -p \"$d\" && printf 'PK sheet' > \"$d/$(printf "
                                     "'\\x97\\x5c\\x92\\xe8\\x95\\x5c.xlsx')\" && "
                                     "printf '%%PDF return' > \"$(printf '\\x90\\x5c\\x8d\\x90\\x8f\\x91.pdf')\" && "
                                     "zip -qr ../made.zip . && cd .. && rm -r source")));
    QByteArray bytes = readFile(sandbox.filePath(QStringLiteral("made.zip")));
    int records = 0;
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4), ++records)
        bytes[at + 5] = 0;  // "version made by": host DOS
    ASSERT_EQ(records, 4);  // two folders, two files
    writeFile(archive, bytes);
    VLZip zip;
    EXPECT_TRUE(zip.unzipFileByURL(archive, destination))
        << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
    const QString software = kShorui.text + QLatin1Char('/') + kSoftware.text;
    EXPECT_EQ(treeOf(destination),
              (std::map<QString, QByteArray>{{kShinkokusho.text, "%PDF return"},
                                             {kShorui.text, "/"},
                                             {software, "/"},
                                             {software + QLatin1Char('/') + kYoteihyo.text, "PK sheet"}}));
    QDir(destination).removeRecursively();
}

// A file that would vanish behind another of the same name, or for want
// of a name, refuses the archive rather than going without a word.
TEST_F(VLZipTest, RefusesAnArchiveThatWouldLoseAFile) {
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        QString says;
    } cases[] = {
        {"the same name twice",
         {{"Client A/w2.pdf", "first", 0, 0, 3}, {"Client A/w2.pdf", "second", 0, 0, 3}},
         QStringLiteral("\"input.zip\" holds two files named \"Client A/w2.pdf\" and is not unpacked.")},
        {"the same name in both separators",
         {{"Client A\\w2.pdf", "first", 0, 0, 0}, {"Client A\\.\\w2.pdf", "second", 0, 0, 0}},
         QStringLiteral("\"input.zip\" holds two files named \"Client A/w2.pdf\" and is not unpacked.")},
        {"no name",
         {{"ok.txt", "fine", 0, 0, 3}, {".", "data", 0, 0, 3}},
         QStringLiteral("\"input.zip\" holds a file without a name (.) and is not unpacked.")},
        // A file and a folder of one name: one of them would be lost.
        {"a file, then a folder of its name",
         {{"Docs/y.txt", "y", 0, 0, 3}, {"Docs/y.txt/z.pdf", "z", 0, 0, 3}},
         QStringLiteral("\"input.zip\" uses \"Docs/y.txt\" both as a file and as a folder and is not unpacked.")},
        {"a folder, then a file of its name",
         {{"Docs/y.txt/z.pdf", "z", 0, 0, 3}, {"Docs/y.txt", "y", 0, 0, 3}},
         QStringLiteral("\"input.zip\" uses \"Docs/y.txt\" both as a file and as a folder and is not unpacked.")},
        {"a folder entry, then a file of its name",
         {{"Docs/y.txt/", "", 0, 0, 3}, {"Docs/y.txt", "y", 0, 0, 3}},
         QStringLiteral("\"input.zip\" uses \"Docs/y.txt\" both as a file and as a folder and is not unpacked.")},
        {"a DOS name ending in a backslash holding bytes, and its folder",
         {{"Scans\\", "kept", 0, 0, 0}, {"Scans\\2024.pdf", "%PDF", 0, 0, 0}},
         QStringLiteral("\"input.zip\" uses \"Scans\" both as a file and as a folder and is not unpacked.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archive, rawZip(c.entries));
        EXPECT_EQ(refusalOf(archive), c.says);
        EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
    }
}

// An archive nested deeper than any real folder tree (500 files 1,000
// folders deep, 1 MB) is refused with that reason before anything is
// written, where making its folders one file after another took minutes.
TEST_F(VLZipTest, RefusesAnArchiveNestedPastTheDepthLimitBeforeWritingAnything) {
    QByteArray deep;
    for (int level = 0; level < 1000; ++level) deep += "a/";
    std::vector<RawEntry> entries{{"first.pdf", "%PDF"}};
    for (int file = 0; file < 500; ++file) entries.push_back({deep + QByteArray::number(file) + ".txt", ""});
    writeFile(archive, rawZip(entries));
    EXPECT_EQ(refusalOf(archive), QStringLiteral("\"input.zip\" holds an entry nested more than 64 folders deep "
                                                 "(a/a/a/\u2026) and is not unpacked."));
    EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
}

// The limit counts the folders an entry is nested in, whatever separates
// them; "." names no folder.
TEST_F(VLZipTest, UnpacksEntriesUpToTheDepthLimit) {
    const auto repeated = [](const char* part, int times) {
        QByteArray bytes;
        for (int i = 0; i < times; ++i) bytes += part;
        return bytes;
    };
    const QString sixtyFour = QString::fromLatin1(repeated("a/", 64));
    struct Case {
        const char* name;
        RawEntry entry;
        std::optional<QString> unpacked;  // the entry's path; refused when unset
    } cases[] = {
        {"file 64 folders deep", {repeated("a/", 64) + "f.txt", "deep", 0, 0, 3}, sixtyFour + QStringLiteral("f.txt")},
        {"file 65 folders deep", {repeated("a/", 65) + "f.txt", "deep", 0, 0, 3}, std::nullopt},
        {"folder entry 64 deep", {repeated("a/", 64), "", 0, 0, 3}, sixtyFour.chopped(1)},
        {"folder entry 65 deep", {repeated("a/", 65), "", 0, 0, 3}, std::nullopt},
        {"DOS file 65 folders deep", {repeated("a\\", 65) + "f.txt", "deep", 0, 0, 0}, std::nullopt},
        {"file behind 100 dots", {repeated("./", 100) + "f.txt", "deep", 0, 0, 3}, QStringLiteral("f.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(sandbox.filePath(QStringLiteral("deep"))).removeRecursively();
        writeFile(archive, rawZip({c.entry}));
        VLZip zip;
        const bool unpacked = zip.unzipFileByURL(archive, destination);
        if (!c.unpacked) {
            EXPECT_FALSE(unpacked);
            EXPECT_TRUE(zip.lastError() &&
                        zip.lastError()->localizedDescription().contains(QLatin1String("more than 64 folders deep")));
            EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
            continue;
        }
        EXPECT_TRUE(unpacked);
        const QString path = destination + QLatin1Char('/') + *c.unpacked;
        if (c.entry.data.isEmpty())
            EXPECT_TRUE(QFileInfo(path).isDir());
        else
            EXPECT_EQ(readFile(path), c.entry.data);
    }
    QDir(destination).removeRecursively();
}

// A folder that cannot be made, where the destination already holds a file
// of its name, is the one named.
TEST_F(VLZipTest, NamesTheFolderThatCannotBeMade) {
    ASSERT_TRUE(QDir().mkpath(destination));
    writeFile(destination + QStringLiteral("/Docs"), "an older file");
    writeFile(archive, rawZip({{"Docs/2024/a.pdf", "%PDF"}}));
    EXPECT_EQ(refusalOf(archive), QStringLiteral("The folder \"Docs\" of \"input.zip\" cannot be made."));
    EXPECT_EQ(readFile(destination + QStringLiteral("/Docs")), QByteArray("an older file"));
    QDir(destination).removeRecursively();
}

// The files of an archive that do not become uploads are named, except
// what macOS adds to the archives it makes.
TEST_F(VLZipTest, NamesTheUnpackedFilesThatAreNotOffered) {
    writeZip(archive, {{"a.pdf", "a"},
                       {".env", "secret"},
                       {"sub/.notes.txt", "notes"},
                       {".hidden/b.pdf", "b"},
                       {".DS_Store", "finder"},
                       {"sub/._a.pdf", "fork"},
                       {"__MACOSX/._a.pdf", "fork"},
                       {"__MACOSX/x.pdf", "fork"}});
    VLZip zip;
    ASSERT_TRUE(zip.unzipFileByURL(archive, destination));
    EXPECT_EQ(VLZip::filesLeftOut(destination, {destination + QStringLiteral("/a.pdf")}),
              (QStringList{".env", ".hidden/b.pdf", "sub/.notes.txt"}));
    EXPECT_EQ(
        VLZip::filesLeftOut(destination, {destination + QStringLiteral("/a.pdf"), destination + QStringLiteral("/.env"),
                                          destination + QStringLiteral("/sub/../.hidden/b.pdf"),
                                          destination + QStringLiteral("/sub/.notes.txt")}),
        QStringList());
    QDir(destination).removeRecursively();
}

TEST_F(VLZipTest, RefusesNamesLeavingTheFolderFromEveryHost) {
    for (const std::uint8_t host : {std::uint8_t(0), std::uint8_t(3), std::uint8_t(10), std::uint8_t(19)}) {
        for (const char* name : {"..\\escaped.txt", "a\\..\\..\\escaped.txt", "a/../../escaped.txt", "\\escaped.txt",
                                 "/escaped.txt", "C:\\escaped.txt", "C:/escaped.txt"}) {
            for (const std::uint16_t flags : {std::uint16_t(0), std::uint16_t(0x800)}) {
                SCOPED_TRACE(std::string(name) + " host " + std::to_string(host) + " flags " + std::to_string(flags));
                writeFile(archive, rawZip({{"fine.txt", "ok", 0, flags, host}, {name, "x", 0, flags, host}}));
                const QString refusal = refusalOf(archive);
                EXPECT_TRUE(refusal.contains(QLatin1String("points outside its folder"))) << refusal.toStdString();
                EXPECT_EQ(everythingBelow(sandbox.path()), QStringList{"input.zip"});
            }
        }
    }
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

// What an archive that cannot be unpacked would carry were it sent whole:
// its hidden files, read from its directory alone, for every reason the
// unpacker refuses one.
TEST_F(VLZipTest, TheHiddenFilesOfAnArchiveAreReadWithoutUnpackingItEvenWhenItIsRefused) {
    for (const RefusedArchive& refused : refusedArchivesWithHiddenFiles()) {
        SCOPED_TRACE(refused.reason);
        writeFile(archive, refused.bytes);
        VLZip zip;
        EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
        EXPECT_EQ(VLZip::contentsOf(archive).hidden, (QStringList{".env", "Docs/.git/config"}));
        EXPECT_FALSE(VLZip::contentsOf(archive).mayGoUpWhole());
        QDir(destination).removeRecursively();
    }
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList hidden;
    } cases[] = {
        {"no hidden file", rawZip({{"a.pdf", "a"}, {"Docs/b.pdf", "b"}}), {}},
        {"macOS's own files are not counted",
         rawZip({{"a.pdf", "a"}, {"__MACOSX/._a.pdf", "fork"}, {".DS_Store", "x"}, {"Docs/._b.pdf", "fork"}}),
         {}},
        {"a hidden folder's files, separated by backslashes",
         rawZip({{.name = "Docs\\.ssh\\id_rsa", .data = "key", .host = 0}, {.name = ".hidden\\", .host = 0}}),
         {"Docs/.ssh/id_rsa"}},
        // Names split as the unpacker splits them.
        {"a backslash that separates nothing beside slashes",
         rawZip({{.name = "Docs\\.ssh\\id_rsa", .data = "key", .host = 0}, {"Notes/a.pdf", "a"}}),
         {}},
        {"a Shift-JIS character ending in the byte of a backslash",
         rawZip({{.name = kSoftware.bytes.left(2) + ".pdf", .data = "%PDF", .host = 0}}),
         {}},
        {"a Shift-JIS folder holding a hidden file",
         rawZip({{.name = kSoftware.bytes + "\\.env", .data = "secret", .host = 0}}),
         {kSoftware.text + QStringLiteral("/.env")}},
        {"an entry named as a folder that holds bytes",
         rawZip({{".env/", "AWS_SECRET=abc123"}, {"Docs/", ""}}),
         {".env"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archive, c.bytes);
        const VLZip::Contents contents = VLZip::contentsOf(archive);
        EXPECT_EQ(contents.hidden, c.hidden);
        EXPECT_TRUE(contents.allNamesRead);
    }
    // A header cut short: its name cannot be read.
    writeFile(archive, "PK\x03\x04 not a zip archive");
    EXPECT_FALSE(VLZip::contentsOf(archive).allNamesRead);
    EXPECT_FALSE(VLZip::contentsOf(archive).mayGoUpWhole());
}

// An archive the unpacker refuses goes up whole only when its directory and
// its entries' own headers agree name by name, and an archive inside it was
// read too: otherwise it may not, and what is said names the entry.
TEST_F(VLZipTest, AnArchiveMayGoUpWholeOnlyWhenItsDirectoryAndItsOwnHeadersAgreeAndWhatItHoldsWasRead) {
    const auto shown = [](const QString& name) { return name; };
    for (const ArchiveReadApart& apart : archivesReadApart()) {
        SCOPED_TRACE(apart.shape);
        writeFile(archive, apart.bytes);
        EXPECT_FALSE(VLZip().unzipFileByURL(archive, destination));
        const VLZip::Contents contents = VLZip::contentsOf(archive);
        EXPECT_FALSE(contents.mayGoUpWhole());
        if (apart.hidden) {
            EXPECT_TRUE(contents.hidden.contains(apart.named)) << contents.hidden.join(u',').toStdString();
        } else {
            EXPECT_EQ(contents.hidden, QStringList());
            EXPECT_TRUE(VLZip::doubtText(contents, shown).contains(u'\u201c' + apart.named + u'\u201d'))
                << VLZip::doubtText(contents, shown).toStdString();
        }
        QDir(destination).removeRecursively();
    }
    // Refused, with every name agreeing and none hidden, they may.
    const RawEntry link{.name = "shortcut", .data = "/etc/passwd", .attributes = std::uint32_t(0120777) << 16};
    const QByteArray stub = "MZ\x90 PK\x03\x04 in a program" + QByteArray(2000, '\0');
    const QByteArray inner = rawZip({{"inner-a.pdf", "%PDF-1.4 inner"}});
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a link beside a document", rawZip({{"Report.pdf", "%PDF"}, link})},
        {"behind a self-extractor holding a header's signature", rawZip({{"Report.pdf", "%PDF"}, link}, stub)},
        {"an archive inside, stored", rawZip({{"Inner.zip", inner}, link})},
        {"an archive inside, deflated, nested twice",
         rawZip({deflatedEntry("Inner.zip", rawZip({deflatedEntry("Deeper.ZIP", inner)})), link})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(archive, c.bytes);
        EXPECT_FALSE(VLZip().unzipFileByURL(archive, destination));
        const VLZip::Contents contents = VLZip::contentsOf(archive);
        EXPECT_TRUE(contents.mayGoUpWhole()) << VLZip::doubtText(contents, shown).toStdString();
        QDir(destination).removeRecursively();
    }
}

// Only what lies inside an unpack folder and is not a link may be removed as
// ours: a link there may point anywhere, and is never followed out of it.
TEST_F(VLZipTest, ALinkInAnUnpackFolderIsNeverRemovedAsOurs) {
    const QString job = VLZip::newUnpackFolderForArchive(QStringLiteral("Scans"));
    ASSERT_FALSE(job.isEmpty());
    const QString outside = sandbox.filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString inside = job + QStringLiteral("/Receipts");
    ASSERT_TRUE(QDir().mkpath(inside));
    ASSERT_TRUE(QFile::link(outside, job + QStringLiteral("/to outside")));
    ASSERT_TRUE(QFile::link(inside, job + QStringLiteral("/to inside")));
    struct Case {
        QString path;
        bool ours;
    } cases[] = {
        {job, true},
        {inside, true},
        {job + QStringLiteral("/to outside"), false},
        {job + QStringLiteral("/to inside"), false},
        {outside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(VLZip::mayRemoveAsOurs(c.path), c.ours);
    }
    QDir(QFileInfo(job).path()).removeRecursively();
    EXPECT_TRUE(QFileInfo(outside).isDir());
}

// Whether an archive may go up whole, whatever its shape: only with every
// name in it read (from the entry headers in its bytes where its directory
// cannot be read) and none hidden. A file with nothing of a zip in it holds
// no names.
TEST_F(VLZipTest, AnArchiveMayGoUpWholeOnlyWithEveryNameReadAndNoneHidden) {
    for (const bool hidden : {false, true}) {
        for (const ArchiveShape& shape : archiveShapes(hidden)) {
            SCOPED_TRACE(std::string(shape.name) + (hidden ? ", with hidden files" : ""));
            writeFile(archive, shape.bytes);
            VLZip zip;
            const bool unpacks = shape.outcome == ShapeOutcome::Unpacked;
            EXPECT_EQ(zip.unzipFileByURL(archive, destination), unpacks)
                << (zip.lastError() ? zip.lastError()->localizedDescription().toStdString() : "");
            const VLZip::Contents contents = VLZip::contentsOf(archive);
            EXPECT_EQ(contents.allNamesRead, shape.outcome != ShapeOutcome::HeldForUnread);
            EXPECT_EQ(contents.mayGoUpWhole(), shape.outcome != ShapeOutcome::HeldForUnread && !hidden);
            QStringList expected;
            if (hidden && shape.outcome != ShapeOutcome::HeldForUnread) expected = {".env", "Docs/.git/config"};
            if (hidden && QByteArray(shape.name).startsWith("no archive")) expected = {".env"};
            EXPECT_EQ(contents.hidden, expected);
            QDir(destination).removeRecursively();
        }
    }
    // An empty file holds no names: it is no archive (and the upload engine
    // sends no empty file).
    writeFile(archive, QByteArray());
    EXPECT_FALSE(VLZip().unzipFileByURL(archive, destination));
    EXPECT_TRUE(VLZip::contentsOf(archive).mayGoUpWhole());
    // Names found in the bytes split as the unpacker splits them: a folder
    // of Japanese Windows holding a hidden file, in an archive cut short.
    const QByteArray japanese = rawZip({{.name = kSoftware.bytes + "\\.env", .data = "secret", .host = 0},
                                        {.name = kYoteihyo.bytes.mid(4, 2) + ".pdf", .data = "%PDF", .host = 0}});
    writeFile(archive, japanese.left(japanese.indexOf("PK\x01\x02") + 10));
    EXPECT_EQ(VLZip::contentsOf(archive).hidden, QStringList{QStringLiteral("\u30BD\u30D5\u30C8/.env")});
}

// A stop asked for between entries or in the middle of a large entry ends
// the unpacking at once and says so.
TEST_F(VLZipTest, AStopCheckEndsTheUnpackingBetweenEntriesAndWithinALargeEntry) {
    const QByteArray large(4 * 1024 * 1024, 'x');
    writeFile(archive, rawZip({{"small.txt", "s"}, {"large.bin", large}, {"after.txt", "a"}}));
    struct Case {
        const char* name;
        int answersBeforeStop;  // how many times the check lets it go on
    } cases[] = {{"before anything", 0}, {"among the entries", 4}, {"inside the large entry", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(destination).removeRecursively();
        int asked = 0;
        VLZip zip;
        zip.setStopCheck([&] { return asked++ >= c.answersBeforeStop; });
        EXPECT_FALSE(zip.unzipFileByURL(archive, destination));
        EXPECT_TRUE(zip.wasStopped());
        ASSERT_TRUE(zip.lastError());
        EXPECT_EQ(zip.lastError()->localizedDescription(), QStringLiteral("Unpacking \"input.zip\" was stopped."));
        // Stopped at once: asked no more after it said stop, and no part of
        // the large entry, nor anything after it, is left written.
        EXPECT_EQ(asked, c.answersBeforeStop + 1);
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/large.bin")));
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/after.txt")));
    }
    // Never asked to stop: everything is there.
    QDir(destination).removeRecursively();
    VLZip zip;
    zip.setStopCheck([] { return false; });
    EXPECT_TRUE(zip.unzipFileByURL(archive, destination));
    EXPECT_FALSE(zip.wasStopped());
    EXPECT_EQ(readFile(destination + QStringLiteral("/large.bin")), large);
}

// The unpack folders of processes that ended without removing them go at
// the next start; those of live processes, and folders not named by their
// process, stay.
TEST_F(VLZipTest, OnlyTheUnpackFoldersOfEndedProcessesAreRemoved) {
    const QString root = VLZip::archivesRootFolder();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(root.startsWith(temporaryFolder.path()));
    const QString own = QFileInfo(VLZip::newUnpackFolderForArchive(QStringLiteral("mine"))).path();
    ASSERT_TRUE(own.startsWith(root));
    const QString ownName = QFileInfo(own).fileName();
    const QString pid = ownName.section(QLatin1Char('-'), 0, 0);
    const QString start = ownName.section(QLatin1Char('-'), 1, 1);
    ASSERT_EQ(pid.toLongLong(), qint64(::getpid()));
    // A process id no process has now (above the kernel's largest).
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QString endedProcess = root + QStringLiteral("/4194305-12345-") + uuid;
    // This process's id with another start time: an earlier process that
    // had the same id and ended.
    const QString earlierNamesake = root + QLatin1Char('/') + pid + QLatin1Char('-') +
                                    QString::number(start.toLongLong() + 1) + QLatin1Char('-') + uuid;
    const QString unnamed = root + QLatin1Char('/') + uuid;
    for (const QString& folder : {endedProcess, earlierNamesake, unnamed}) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Archive")));
        writeFile(folder + QStringLiteral("/Archive/.env"), "AWS_SECRET=abc123");
    }

    EXPECT_EQ(VLZip::removeUnpackFoldersOfEndedProcesses(), 2);
    EXPECT_FALSE(QFileInfo::exists(endedProcess));
    EXPECT_FALSE(QFileInfo::exists(earlierNamesake));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/mine")));
    EXPECT_TRUE(QFileInfo::exists(unnamed + QStringLiteral("/Archive/.env")));

    // At quit a process removes its own folders, and only those.
    VLZip::removeOwnUnpackFolders();
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_TRUE(QFileInfo::exists(unnamed + QStringLiteral("/Archive/.env")));
    QDir(unnamed).removeRecursively();
}

}  // namespace
}  // namespace vellora::test
