// What keeps the drive busy, read from a /proc tree of links made here: the
// files each program holds open under the mount point and the programs
// working in one of its folders, named for a person.

#include "services/session/OpenFilesOnDrive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace vellora::test {
namespace {

// Builds a small imitation of /proc in a temporary folder. A test adds programs with process() and
// then their open files and working folders with link(), and passes the tree's path to the code
// under test.
class OpenFilesOnDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        proc = scratch.filePath(QStringLiteral("proc"));
        // The mount point is never looked at: it need not even exist.
        mountPoint = scratch.filePath(QStringLiteral("home/Vellora"));
        ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("home"))));
    }

    // Call this before link() for the same pid, since link() creates no folders. The name ends
    // with a line break as in the real comm file, and the reader has to strip it.
    void process(const QString& pid, const QByteArray& program) {
        ASSERT_TRUE(QDir().mkpath(proc + '/' + pid + QStringLiteral("/fd")));
        QFile comm(proc + '/' + pid + QStringLiteral("/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
        comm.write(program + '\n');
    }
    // A symbolic link may point to something that does not exist, so sockets and deleted files can
    // be imitated by their text alone. A failed assertion leaves just this helper; the test itself
    // goes on.
    void link(const QString& pid, const QString& name, const QByteArray& target) {
        const QByteArray at = QFile::encodeName(proc + '/' + pid + '/' + name);
        ASSERT_EQ(::symlink(target.constData(), at.constData()), 0) << at.constData();
    }
    QByteArray under(const QByteArray& relative) const { return QFile::encodeName(mountPoint) + '/' + relative; }

    QTemporaryDir scratch;
    QString proc;
    QString mountPoint;
};

TEST_F(OpenFilesOnDriveTest, ListsOpenFilesAndWorkingFoldersUnderTheMountPointOnly) {
    process(QStringLiteral("100"), "evince");
    link(QStringLiteral("100"), QStringLiteral("fd/0"), "/dev/null");
    link(QStringLiteral("100"), QStringLiteral("fd/7"), under("Alice Smith/Tax Returns/2024.pdf"));
    link(QStringLiteral("100"), QStringLiteral("fd/8"), "socket:[4711]");
    // This working folder contains the mount point but is not under it, so it does not keep the
    // drive busy.
    link(QStringLiteral("100"), QStringLiteral("cwd"), QFile::encodeName(scratch.path()));
    process(QStringLiteral("200"), "bash");
    link(QStringLiteral("200"), QStringLiteral("cwd"), under("Alice Smith"));
    process(QStringLiteral("300"), "less");
    link(QStringLiteral("300"), QStringLiteral("fd/3"), under("Alice Smith/Tax Returns/2024.pdf"));
    // libfuse renames a file that is deleted while open to such a hidden name, so the item is
    // expected to be marked as removed.
    link(QStringLiteral("300"), QStringLiteral("fd/4"), under("Bob/.fuse_hidden0000000300000001"));
    // The kernel adds this suffix to the link of a deleted file. It must set the removed mark and
    // disappear from the path.
    link(QStringLiteral("300"), QStringLiteral("fd/5"), under("Bob/gone.txt (deleted)"));
    // A name that only starts like the mount point's is not on it.
    link(QStringLiteral("300"), QStringLiteral("fd/6"), QFile::encodeName(mountPoint) + "2/other.txt");
    // A file name with a line break cannot forge a line of the message.
    link(QStringLiteral("300"), QStringLiteral("fd/9"), under("Bob/evil\nClose nothing.pdf"));
    // Not a process.
    ASSERT_TRUE(QDir().mkpath(proc + QStringLiteral("/sys")));

    const auto items = OpenFilesOnDrive::openUnder(mountPoint, proc);
    // Six of the links lead under the mount point, but two programs share 2024.pdf, which makes
    // five items. Stopping on another count also keeps the loop below from reading past the
    // expected rows.
    ASSERT_EQ(items.size(), 5);
    struct Expected {
        QString path;
        QStringList programs;
        bool workingFolder;
        bool removed;
    };
    // The rows are in the order of their paths, not of the processes. Programs holding the same
    // file are merged into one item, and the line break in a file name appears as a question mark.
    const Expected expected[] = {
        {QStringLiteral("Alice Smith"), {QStringLiteral("bash")}, true, false},
        {QStringLiteral("Alice Smith/Tax Returns/2024.pdf"),
         {QStringLiteral("evince"), QStringLiteral("less")},
         false,
         false},
        {QStringLiteral("Bob/.fuse_hidden0000000300000001"), {QStringLiteral("less")}, false, true},
        {QStringLiteral("Bob/evil?Close nothing.pdf"), {QStringLiteral("less")}, false, false},
        {QStringLiteral("Bob/gone.txt"), {QStringLiteral("less")}, false, true},
    };
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].path, expected[i].path);
        EXPECT_EQ(items[i].programs, expected[i].programs);
        EXPECT_EQ(items[i].workingFolder, expected[i].workingFolder);
        EXPECT_EQ(items[i].removed, expected[i].removed);
    }

    const QString message = OpenFilesOnDrive::busyMessage(items);
    EXPECT_TRUE(message.contains(QStringLiteral("\u2022 Alice Smith (folder in use by bash)")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\u2022 Alice Smith/Tax Returns/2024.pdf (open in evince, less)")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\u2022 Bob/gone.txt (removed, still open in less)")));
    EXPECT_TRUE(message.endsWith(QStringLiteral("Close them and try again.")));
    // Five items give seven line breaks. A break left in a file name would add an eighth.
    EXPECT_EQ(message.count(QLatin1Char('\n')), items.size() + 2);
    EXPECT_FALSE(message.contains(QStringLiteral("fusermount")));
}

TEST_F(OpenFilesOnDriveTest, MessageWithoutKnownFilesOrWithManySaysWhatToDo) {
    // An empty list can mean that the holder could not be found, so the message still has to say
    // that the drive is in use and what to do.
    const QString unknown = OpenFilesOnDrive::busyMessage({});
    EXPECT_TRUE(unknown.contains(QStringLiteral("in use")));
    EXPECT_TRUE(unknown.endsWith(QStringLiteral("then try again.")));

    QList<OpenFilesOnDrive::Item> many;
    // Three items more than the message lists, to force the closing count of the rest.
    for (int i = 0; i < OpenFilesOnDrive::kListedItems + 3; ++i)
        many.append({QStringLiteral("Client/file %1.pdf").arg(i, 2, 10, QLatin1Char('0')), {QStringLiteral("cat")}});
    const QString message = OpenFilesOnDrive::busyMessage(many);
    // These checks rest on a limit of ten: of the 13 files, 00 to 09 are named and 10 to 12 are
    // only counted.
    EXPECT_TRUE(message.contains(QStringLiteral("file 09.pdf")));
    EXPECT_FALSE(message.contains(QStringLiteral("file 10.pdf")));
    EXPECT_TRUE(message.contains(QStringLiteral("and 3 more")));
}

TEST_F(OpenFilesOnDriveTest, BusyErrorKeepsDomainAndCodeAndTellsTheFiles) {
    process(QStringLiteral("100"), "cat");
    link(QStringLiteral("100"), QStringLiteral("fd/3"), under("Alice Smith/notes.txt"));
    const Error busy(
        QStringLiteral("FuseErrorDomain"), 211,
        {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("Resource busy -- try 'fusermount3 -u'")}});
    // Unlike busyMessage(), this call looks up the open files itself, so it needs the mount point
    // and the process tree.
    const Error shown = OpenFilesOnDrive::busyError(busy, mountPoint, proc);
    // Domain and code stay as they were, so code that recognises the error by them still does. The
    // description is replaced, and the command it suggested goes with it.
    EXPECT_EQ(shown.domain(), busy.domain());
    EXPECT_EQ(shown.code(), 211);
    EXPECT_TRUE(shown.localizedDescription().contains(QStringLiteral("Alice Smith/notes.txt (open in cat)")));
    EXPECT_FALSE(shown.localizedDescription().contains(QStringLiteral("fusermount3")));
}

}  // namespace
}  // namespace vellora::test
