// The bulk tree's logic: matching, client changes and readiness, the run's
// end, the report and its CSV, the tree builder's errors, sign-out.

#include "WorkspaceFixture.h"

#include "bulk/BulkUploadRowDelegate.h"
#include "bulk/BulkUploadTree.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/UploadsGoing.h"
#include "services/uploads/VLFileUploadsController.h"

#include "RawZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace vellora::test {
namespace {

// Most tests build records by hand with folder() and file(), call the bulk functions on the top
// folder and compare what comes back. Four tests instead lay files on disk and let
// VLFileUploadsController build the records. Mind the name tree: where a test declares it, it is
// the picked Directory; elsewhere it is the fixture's own member, whose filePath() gives a path on
// disk.
class BulkUploadTreeTest : public WorkspaceFixture {
protected:
    // Without a parent the folder is the top of a tree. With one, both ends of the link are set,
    // so that a walk down from the parent finds the folder as well as a look up from it.
    Directory* folder(const QString& name, Directory* parent = nullptr) {
        Directory* made = managedobject::vl_newInContext<Directory>(context());
        made->setName(name);
        if (parent) {
            made->setParent(parent);
            parent->addChildrenObject(made);
        }
        return made;
    }
    // Makes the record alone. A test that needs the file on disk passes the path that write()
    // returns; a test about paths passes one that was never written. The status is given directly,
    // so a file can stand at any stage of a run without anything being sent.
    FileUpload* file(Directory* parent, const QString& path, qint64 status = 0) {
        FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
        upload->setBulkUpload(true);
        upload->updateWithPath(path, 10);
        upload->setStatus(status);
        upload->setBulkParentDir(parent);
        parent->addBulkFileUploadObject(upload);
        return upload;
    }
};

// A folder name is compared as a whole, ignoring letter case, with both the code and the account
// name of each client. Two hits on one client are still one match, while hits on two clients give
// nullptr, because a guess could file one client's documents under the other.
TEST_F(BulkUploadTreeTest, FolderNameMatchesExactlyOneClientOrNone) {
    storeClient(1, QStringLiteral("Acme Corp"), QStringLiteral("ACME"));
    storeClient(2, QStringLiteral("Beta"), QStringLiteral("BETA"));
    storeClient(3, QStringLiteral("Gamma"), QStringLiteral("DELTA"));
    storeClient(4, QStringLiteral("Delta"), QStringLiteral("D4"));
    struct Case {
        const char* name;
        qint64 expected;  // 0: none
    } cases[] = {
        {"acme", 1},       // code, other letter case
        {"ACME CORP", 1},  // account name
        {"beta", 2},       // code and name of the same client
        {"delta", 0},      // one's code, another's name: ambiguous
        {"acme ", 0},      // trailing blank
        {"AC", 0},         // only the beginning
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client* match = bulk::matchingClientForFolderName(context(), QString::fromUtf8(c.name));
        // The expected 0 stands for nullptr, which has no id to compare, hence the two branches.
        // In the second one the null check comes first, so a missing match fails the test instead
        // of being dereferenced.
        if (c.expected == 0)
            EXPECT_EQ(match, nullptr);
        else
            ASSERT_TRUE(match && match->id_() == c.expected);
    }
}

// A file is ready when it has a client and a remote root belonging to that same client. The test
// walks one file through ready, not ready after the client changes, and ready again once the new
// client's root is applied.
TEST_F(BulkUploadTreeTest, ClientChangeDropsTheOldClientsRootAndKeepsFilesNotReady) {
    Client* a = storeClient(1, QStringLiteral("A"), QStringLiteral("A"));
    Client* b = storeClient(2, QStringLiteral("B"), QStringLiteral("B"));
    Directory* rootA = storeRoot(a, 10, QStringLiteral("Source A"), QStringLiteral("source"));
    Directory* tree = folder(QStringLiteral("picked"));
    Directory* top = folder(QStringLiteral("A"), tree);
    FileUpload* upload = file(top, write(QStringLiteral("A/one.pdf")));

    // The client given to the folder also reaches the file below it. The default root is then
    // applied from the top of the tree, which has no client itself, and must still find the
    // matching folder and file underneath.
    bulk::assignClientToFolder(top, a);
    bulk::applyDefaultRoot(tree, a);
    EXPECT_TRUE(top->isBulkReady());
    EXPECT_TRUE(upload->isBulkReady());
    EXPECT_EQ(upload->remoteRootDir(), rootA);

    // B has no root stored yet, so nothing can take the place of A's. The old root has to be
    // cleared all the same, on the folder and on the file, or B's document would go into A's
    // folder.
    bulk::assignClientToFolder(top, b);
    EXPECT_EQ(upload->client(), b);
    EXPECT_EQ(upload->remoteRootDir(), nullptr);
    EXPECT_EQ(top->bulkRoot(), nullptr);
    EXPECT_FALSE(upload->isBulkReady());

    // Even a root set by hand that is not the client's keeps the file back.
    upload->setRemoteRootDir(rootA);
    // The root is set here but its owner is A while the file's client is B, so a check for a
    // non-null root would not be enough.
    EXPECT_FALSE(upload->isBulkReady());

    // B's root is stored only now, after the checks that needed it absent. Applying it also
    // replaces the root of A set by hand just above, so a root of another client does not count as
    // a choice already made.
    Directory* rootB = storeRoot(b, 20, QStringLiteral("Source B"), QStringLiteral("source"));
    bulk::applyDefaultRoot(tree, b);
    EXPECT_EQ(upload->remoteRootDir(), rootB);
    EXPECT_TRUE(upload->isBulkReady());
}

TEST_F(BulkUploadTreeTest, AClientsDefaultFolderGoesOnlyToThatClientsItems) {
    Client* a = storeClient(1, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    Client* b = storeClient(2, QStringLiteral("Bob Jones"), QStringLiteral("BJ"));
    // Both roots carry the same name and the same kind, so nothing but the owning client can tell
    // them apart. A lookup by name would pass with one client and fail here.
    Directory* sourceA = storeRoot(a, 11, QStringLiteral("Source Documents"), QStringLiteral("source"));
    Directory* sourceB = storeRoot(b, 21, QStringLiteral("Source Documents"), QStringLiteral("source"));
    Directory* tree = folder(QStringLiteral("picked"));
    Directory* ofA = folder(QStringLiteral("AS"), tree);
    Directory* ofB = folder(QStringLiteral("BJ"), tree);
    Directory* ofNobody = folder(QStringLiteral("Nobody"), tree);
    FileUpload* fileOfA = file(ofA, write(QStringLiteral("a.pdf")));
    FileUpload* fileOfB = file(ofB, write(QStringLiteral("b.pdf")));
    FileUpload* looseOfA = file(tree, write(QStringLiteral("loose.pdf")));
    bulk::assignClientToFolder(ofA, a);
    bulk::assignClientToFolder(ofB, b);
    // This file lies directly in the picked folder, which has no client, so it gets its client by
    // itself and not through a folder.
    bulk::assignClientToFile(looseOfA, a);
    // The call covers the whole tree but is made for B alone: items of A and items without a
    // client must come out untouched, still with no root.
    bulk::applyDefaultRoot(tree, b);
    const struct {
        const char* name;
        Directory* root;
        Directory* expected;
    } cases[] = {{"B's folder", ofB->bulkRoot(), sourceB},
                 {"B's file", fileOfB->remoteRootDir(), sourceB},
                 {"A's folder waits for A's folders", ofA->bulkRoot(), nullptr},
                 {"A's file too", fileOfA->remoteRootDir(), nullptr},
                 {"A's loose file too", looseOfA->remoteRootDir(), nullptr},
                 {"a folder without a client", ofNobody->bulkRoot(), nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.root, c.expected);
    }
    // The second call fills in what the first left empty, and B's folder must keep the root it
    // already has. The calls for several clients can therefore follow one another on one tree.
    bulk::applyDefaultRoot(tree, a);
    EXPECT_EQ(ofA->bulkRoot(), sourceA);
    EXPECT_EQ(fileOfA->remoteRootDir(), sourceA);
    EXPECT_EQ(ofB->bulkRoot(), sourceB);
}

// The end of a run is read from the statuses and not from the percentage. With one file uploading
// at 1.0 and one failed, the percentage is already 100 while the run is still going.
TEST_F(BulkUploadTreeTest, RunEndsOnlyWhenNoFileWaitsOrRuns) {
    Directory* tree = folder(QStringLiteral("picked"));
    FileUpload* running = file(tree, write(QStringLiteral("a.pdf")), FileUpload::Uploading);
    file(tree, write(QStringLiteral("b.pdf")), FileUpload::Failed);
    // The engine reads 1.0 for an upload with no transfer yet.
    const auto engine = [](FileUpload*) { return 1.0; };
    bulk::OverallProgress progress = bulk::overallProgress(tree, engine);
    EXPECT_DOUBLE_EQ(progress.percentage, 100.0);
    EXPECT_FALSE(progress.finished);

    // Once the last running file is done nothing waits or runs, so the run has ended. The failed
    // file counts in the total of 2 but not among the uploaded, which stay at 1.
    running->setStatus(FileUpload::Done);
    progress = bulk::overallProgress(tree, engine);
    EXPECT_TRUE(progress.finished);
    EXPECT_EQ(progress.totalFiles, 2);
    EXPECT_EQ(progress.uploadedFiles, 1);
}

// A waiting file counts as 0 whatever the engine says, and a running one takes the engine's
// fraction: (0 + 50) / 2 = 25. Counting the finished file as 100 would give 50, and counting the
// waiting file without a client would give about 16.7.
TEST_F(BulkUploadTreeTest, FolderPercentageIsTheMeanOfWaitingAndRunningFiles) {
    Client* a = storeClient(1, QStringLiteral("Acme"), QStringLiteral("A"));
    Directory* source = storeRoot(a, 10, QStringLiteral("Source"), QStringLiteral("source"));
    Directory* tree = folder(QStringLiteral("picked"));
    FileUpload* waiting = file(tree, write(QStringLiteral("a.pdf")), FileUpload::Waiting);
    // Client and root together make this a file the run can send. Without them it would be left
    // out of the mean like e.pdf below.
    waiting->setClient(a);
    waiting->setRemoteRootDir(source);
    file(tree, write(QStringLiteral("b.pdf")), FileUpload::Uploading);
    file(tree, write(QStringLiteral("c.pdf")), FileUpload::Done);
    // A waiting file the run cannot send (no client) is skipped: no share.
    file(tree, write(QStringLiteral("e.pdf")), FileUpload::Waiting);
    EXPECT_DOUBLE_EQ(bulk::folderPercentage(tree, [](FileUpload*) { return 0.5; }), 25.0);
    // With no file waiting or running there is nothing to take a mean of, and the folder reads 100
    // even though its one file failed.
    Directory* done = folder(QStringLiteral("done"), tree);
    file(done, write(QStringLiteral("done/d.pdf")), FileUpload::Failed);
    EXPECT_DOUBLE_EQ(bulk::folderPercentage(done, [](FileUpload*) { return 0.5; }), 100.0);
}

// The run's header, its rows and the Quit question count the same files:
// those still going (waiting to be sent, being sent, a blob waiting for its
// document). A file the run leaves out is skipped from the start, never
// "uploaded" nor a full green bar, and a blob is not uploaded until it is a
// document.
TEST_F(BulkUploadTreeTest, RunFiguresRowsAndQuitCountTheSameFilesAndSkippedRowsLookSkipped) {
    Client* a = storeClient(1, QStringLiteral("Acme"), QStringLiteral("A"));
    Directory* source = storeRoot(a, 10, QStringLiteral("Source"), QStringLiteral("source"));
    Directory* tree = folder(QStringLiteral("picked"));
    Directory* matched = folder(QStringLiteral("Acme"), tree);
    Directory* unmatched = folder(QStringLiteral("Nobody"), tree);
    // Gives each file a client and a root of that client, so that a waiting one really is due to
    // be sent. The two files under Nobody are made with file() directly and lack both.
    auto ofAcme = [&](const char* name, qint64 status) {
        FileUpload* upload = file(matched, write(QStringLiteral("Acme/") + QLatin1String(name)), status);
        upload->setClient(a);
        upload->setRemoteRootDir(source);
        // The engine names the job of every file it takes.
        if (status != FileUpload::Waiting) upload->setUploadJobId(QStringLiteral("JOB"));
        return upload;
    };
    ofAcme("done.pdf", FileUpload::Done);
    ofAcme("blob.pdf", FileUpload::BlobUploaded);
    ofAcme("sending.pdf", FileUpload::Uploading);
    ofAcme("next.pdf", FileUpload::Waiting);
    ofAcme("failed.pdf", FileUpload::Failed);
    // Left out by the run: no client while it makes its folders, and after.
    FileUpload* leftOut = file(unmatched, write(QStringLiteral("Nobody/one.pdf")), FileUpload::Waiting);
    file(unmatched, write(QStringLiteral("Nobody/two.pdf")), FileUpload::Failed);

    const auto engine = [](FileUpload*) { return 0.5; };
    // Going are blob.pdf, sending.pdf and next.pdf. The last argument says whether a run is on:
    // with false, next.pdf drops out and 2 remain.
    const int going = countUploadsGoing(context(), nullptr, true).total();
    EXPECT_EQ(going, 3);
    // A tree only being prepared sends nothing: its waiting file is not going.
    EXPECT_EQ(countUploadsGoing(context(), nullptr, false).total(), 2);

    // The seven files split without overlap: 1 uploaded (done.pdf), 3 remaining, and 3 skipped
    // (failed.pdf and both files under Nobody). The remaining figure is compared with the count
    // above, not with a number, so that the two cannot drift apart.
    const bulk::OverallProgress progress = bulk::overallProgress(tree, engine);
    EXPECT_EQ(progress.totalFiles, 7);
    EXPECT_EQ(progress.uploadedFiles, 1);
    EXPECT_EQ(progress.remainingFiles, going);
    EXPECT_EQ(progress.skippedFiles, 3);
    EXPECT_FALSE(progress.finished);

    // This state is static and would outlive the test while pointing to one of its records, so it
    // is reset at the end. Only EXPECT checks stand in between, which do not leave the function,
    // so the reset is reached even after a failure.
    VLBulkUploadState::setBulkDirectoryRoot(tree);
    // The items go straight to textsFor(), so the callback that finds the item of an index has
    // nothing to do here and may return nullptr.
    BulkUploadRowDelegate delegate([](const QModelIndex&) { return nullptr; }, engine);
    delegate.setRunView(true);
    // The 33% is the mean of the three files still going in the Acme folder: the blob and the one
    // being sent read 0.5 each from the engine and the waiting one counts as 0, so (50 + 50 + 0) /
    // 3. The done and failed files take no share.
    struct Row {
        const char* name;
        ManagedObject* item;
        const char* status;
        bool bar;
    } rows[] = {
        {"the folder nothing of which goes", unmatched, "Skipped", false},
        {"its file left out while the run makes its folders", leftOut, "Skipped", false},
        {"the folder whose files go", matched, "33%", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BulkUploadRowDelegate::RowTexts texts = delegate.textsFor(row.item);
        EXPECT_EQ(texts.status, QString::fromUtf8(row.status));
        // A negative progress means that the row draws no bar, which is how a skipped row avoids
        // looking like an empty or a full one.
        EXPECT_EQ(texts.progress >= 0, row.bar);
    }
    VLBulkUploadState::reset();
}

// A comma, a double quote, a line feed or a carriage return makes a field quoted, and quotes
// inside it are doubled. An empty value stays empty and does not become a pair of quotes.
TEST_F(BulkUploadTreeTest, CsvQuotesOnlyFieldsThatNeedIt) {
    struct Case {
        const char* value;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"Smith, Jones", "\"Smith, Jones\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(bulk::csvField(QString::fromUtf8(c.value)), QString::fromUtf8(c.field));
    }
    // No rows give an empty string, without even the header line, so an empty text means that
    // there is nothing to report.
    EXPECT_EQ(bulk::csvReportString({}), QString());
    // Each field is quoted by itself: client and error hold commas, the path does not. The header
    // and the last row both end with a line feed.
    EXPECT_EQ(
        bulk::csvReportString({{QStringLiteral("A, B"), QStringLiteral("/x.pdf"), QStringLiteral("Failure: x, y")}}),
        QStringLiteral("Client,File Path,Error\n\"A, B\",/x.pdf,\"Failure: x, y\"\n"));
}

TEST_F(BulkUploadTreeTest, ReportCountsUploadedFilesAndClientsAndListsEverySkippedFile) {
    // The comma in the account name makes the client column need quotes, so the expected text
    // below also shows that the report passes its fields through the CSV quoting.
    Client* a = storeClient(1, QStringLiteral("Acme, Inc"), QStringLiteral("A"));
    Directory* tree = folder(QStringLiteral("picked"));
    FileUpload* one = file(tree, write(QStringLiteral("one.pdf")), FileUpload::Done);
    FileUpload* two = file(tree, write(QStringLiteral("two.pdf")), FileUpload::BlobUploaded);
    one->setClient(a);
    two->setClient(a);
    // With neither a client nor an error text, the missing account is the reason given. The
    // cancelled file further down has a client but no error text and falls back to "Unknown
    // error".
    FileUpload* noClient = file(tree, write(QStringLiteral("three.pdf")), FileUpload::Failed);
    FileUpload* failed = file(tree, write(QStringLiteral("four.pdf")), FileUpload::Failed);
    failed->setClient(a);
    failed->setUploadErrorString(QStringLiteral("Server internal error: code 500"));
    FileUpload* cancelled = file(tree, write(QStringLiteral("five.pdf")), FileUpload::Cancelled);
    cancelled->setClient(a);
    // This file has no client either, yet its row shows its own exception message: being refused
    // comes before the missing account as a reason.
    FileUpload* refused = file(tree, write(QStringLiteral("six.exe")), FileUpload::Failed);

    const bulk::Report report = bulk::buildReport(tree);
    // A blob without its document is not uploaded yet.
    EXPECT_EQ(report.filesCount, 1);
    // All the files with a client share the same one, which is counted once.
    EXPECT_EQ(report.clientsCount, 1);
    EXPECT_EQ(report.skippedFilesCount, 5);
    // The rows follow the order in which the files were added to the folder. A file without a
    // client leaves the first field empty, so its row begins with a comma.
    const QString expected =
        QStringLiteral("Client,File Path,Error\n") +
        QStringLiteral("\"Acme, Inc\",%1,Not uploaded yet: it had not been sent when the report was made.\n")
            .arg(two->path()) +
        QStringLiteral(",%1,Account not specified\n").arg(noClient->path()) +
        QStringLiteral("\"Acme, Inc\",%1,Server internal error: code 500\n").arg(failed->path()) +
        QStringLiteral("\"Acme, Inc\",%1,Unknown error\n").arg(cancelled->path()) +
        QStringLiteral(",%1,%2\n").arg(refused->path(), bulk::csvField(refused->exceptionMessage()));
    EXPECT_EQ(report.csvReportString, expected);
    // Needed beside the comparison above: were the message empty, the expected row would be built
    // with an empty reason too, and both sides would still agree.
    EXPECT_FALSE(refused->exceptionMessage().isEmpty());
}

TEST_F(BulkUploadTreeTest, WalkSkipsDeletedRecordsAndAClearedRootVisitsNothing) {
    Directory* tree = folder(QStringLiteral("picked"));
    Directory* sub = folder(QStringLiteral("sub"), tree);
    file(sub, write(QStringLiteral("sub/a.pdf")));
    FileUpload* kept = file(tree, write(QStringLiteral("b.pdf")));
    // Nothing is saved after the delete, so the walk itself has to notice that the folder is
    // deleted and leave out the file below it as well. A null root, as after a reset, gives an
    // empty list.
    context()->deleteObject(sub);
    EXPECT_EQ(bulk::filesBelow(tree), QList<FileUpload*>{kept});
    EXPECT_TRUE(bulk::filesBelow(nullptr).isEmpty());
}

// A file that cannot be read does not stop the build. The caller gets both a tree with the good
// files and one error that collects all the failures.
TEST_F(BulkUploadTreeTest, TreeBuilderReportsEveryFailure) {
    // Links that lead nowhere cannot be read: one in a sub-folder listed
    // before a good one, one in another.
    write(QStringLiteral("root/a/ok.pdf"));
    ASSERT_TRUE(
        QFile::link(tree.filePath(QStringLiteral("missing-1")), tree.filePath(QStringLiteral("root/a/gone.pdf"))));
    // The folder must exist before a link can be put in it. For root/a the write() above has
    // already made it.
    ASSERT_TRUE(QDir().mkpath(tree.filePath(QStringLiteral("root/b"))));
    ASSERT_TRUE(
        QFile::link(tree.filePath(QStringLiteral("missing-2")), tree.filePath(QStringLiteral("root/b/gone.pdf"))));
    write(QStringLiteral("root/c/fine.pdf"));
    VLFileUploadsController uploads(store.get());
    std::optional<Error> error;
    Directory* root = nullptr;
    uploads.createBulkFileUploadsForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("root"))),
                                            [&](Directory* made, const std::optional<Error>& e) {
                                                root = made;
                                                error = e;
                                            });
    // Both results are checked right after the call, without turning the event loop, so the
    // builder is expected to have called back before it returns.
    ASSERT_TRUE(root);
    ASSERT_TRUE(error);
    // Two failures, one on each line, make exactly one line feed. Stopping at the first failure
    // would give none.
    EXPECT_EQ(error->localizedDescription().count(QLatin1Char('\n')), 1) << error->localizedDescription().toStdString();
    EXPECT_EQ(bulk::filesBelow(root).size(), 2);
}

TEST_F(BulkUploadTreeTest, UnpackFoldersOfTheTreeAreRemovedAndNothingElse) {
    write(QStringLiteral("root/plain.pdf"));
    writeZip(tree.filePath(QStringLiteral("root/Acme.zip")), {{"inside.pdf", "x"}});
    VLFileUploadsController uploads(store.get());
    Directory* root = nullptr;
    uploads.createBulkFileUploadsForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("root"))),
                                            [&](Directory* made, const std::optional<Error>&) { root = made; });
    ASSERT_TRUE(root);
    // Another archive's folder, not of this tree.
    const QString other = VLZip::newUnpackFolderForArchive(QStringLiteral("other"));
    ASSERT_FALSE(other.isEmpty());
    // The one folder is that of Acme.zip; plain.pdf was never unpacked and adds none. The list is
    // taken before the removal because the checks afterwards need the paths.
    const QStringList folders = bulk::unpackFoldersOfTree(root);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folders.first()));
    // The removal goes on after this call returns, so its effect can be checked only after the
    // wait, which gives up after 60 seconds.
    bulk::removeUnpackFolders(folders);
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folders.first()));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo::exists(tree.filePath(QStringLiteral("root/plain.pdf"))));
    // Nothing above hands this folder to the remover, so the test deletes it itself, together with
    // the folder that holds it.
    QDir(QFileInfo(other).path()).removeRecursively();
}

// The private folder a file lies in is read from its path, once for the
// files of one folder: files of one record's folder lying in different
// places, a file in the unpack root itself, a path leading out of it and
// one only named like it each still give their own answer.
TEST_F(BulkUploadTreeTest, EachFileIsFoundInThePrivateFolderItsOwnPathLiesIn) {
    // The answers come back as cleaned paths, so the root that the expected values are built from
    // is cleaned first.
    const QString root = QDir::cleanPath(VLZip::archivesRootFolder());
    ASSERT_FALSE(root.isEmpty());
    // This user's own root beside the shared one, used when another user
    // holds the shared name.
    const QString own = VLZip::unpackRootFolders().value(1);
    // The user's own root begins with the text of the shared one. Comparing beginnings without the
    // slash that follows would take a file of the own root, or of the "-not" folder below, for one
    // of the shared root.
    ASSERT_EQ(own, root + QLatin1Char('-') + QString::number(::getuid()));
    struct Case {
        const char* what;
        QString path;
        QString folder;  // empty: in none
    };
    // The private folder is the first path component below a root, after ".." has been worked out.
    // So /job-a/../../x.pdf ends up beside the root and lies in none, while /../, the root's own
    // name and /job-c/x.pdf come back to /job-c. A file directly in the root is its own answer.
    const Case cases[] = {
        {"in one folder", root + QStringLiteral("/job-a/Acme/one.pdf"), root + QStringLiteral("/job-a")},
        {"beside it", root + QStringLiteral("/job-a/Acme/two.pdf"), root + QStringLiteral("/job-a")},
        {"in another folder", root + QStringLiteral("/job-b/Acme/one.pdf"), root + QStringLiteral("/job-b")},
        {"back in the first", root + QStringLiteral("/job-a/Acme/three.pdf"), root + QStringLiteral("/job-a")},
        {"in the root itself", root + QStringLiteral("/loose.pdf"), root + QStringLiteral("/loose.pdf")},
        {"its neighbour", root + QStringLiteral("/other.pdf"), root + QStringLiteral("/other.pdf")},
        {"leading out", root + QStringLiteral("/job-a/../../x.pdf"), QString()},
        {"led back in", root + QStringLiteral("/../") + QFileInfo(root).fileName() + QStringLiteral("/job-c/x.pdf"),
         root + QStringLiteral("/job-c")},
        {"named like it", root + QStringLiteral("-not/job-a/x.pdf"), QString()},
        {"elsewhere", tree.filePath(QStringLiteral("plain.pdf")), QString()},
        {"in the own root", own + QStringLiteral("/job-d/x.pdf"), own + QStringLiteral("/job-d")},
    };
    Directory* top = folder(QStringLiteral("top"));
    // One record's folder holding them all: the answer of one file is not
    // taken for the next.
    Directory* mixed = folder(QStringLiteral("mixed"), top);
    QStringList paths;
    QStringList wanted;
    for (const Case& each : cases) {
        file(mixed, each.path);
        paths.append(each.path);
        wanted.append(each.folder);
    }
    // The result runs parallel to the paths: one entry for each, with an empty string for a file
    // in no private folder. The size is asserted first because the loop reads both lists by the
    // same index.
    const QStringList found = bulk::unpackFoldersOfPaths(paths);
    ASSERT_EQ(found.size(), paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(found.at(i).toStdString(), wanted.at(i).toStdString());
    }
    // The tree's folders, each once, in the tree's order, with their files.
    const bulk::UnpackFoldersOfTree ofTree = bulk::unpackFoldersWithFilesOfTree(top);
    // Eight of the eleven files lie in a private folder, and job-a occurs three times, which
    // leaves six. They stand in the order of first appearance, so the later return to job-a adds
    // nothing.
    const QStringList folders{root + QStringLiteral("/job-a"),     root + QStringLiteral("/job-b"),
                              root + QStringLiteral("/loose.pdf"), root + QStringLiteral("/other.pdf"),
                              root + QStringLiteral("/job-c"),     own + QStringLiteral("/job-d")};
    const auto lines = [](const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); };
    EXPECT_EQ(lines(ofTree.folders), lines(folders));
    EXPECT_EQ(lines(bulk::unpackFoldersOfTree(top)), lines(folders));
    // The third file of job-a comes after one of job-b and must still be gathered with the first
    // two.
    EXPECT_EQ(ofTree.files.value(root + QStringLiteral("/job-a")).size(), 3);
    EXPECT_EQ(ofTree.files.value(root + QStringLiteral("/job-b")).size(), 1);
}

// Finding the private folders of a tree's files, and giving its unpacked
// files to the remover, only read paths: with nothing unpacked, no unpack
// root is left behind.
TEST_F(BulkUploadTreeTest, ReadingWhereFilesLieMakesNoUnpackRoot) {
    const QStringList roots = VLZip::unpackRootFolders();
    ASSERT_EQ(roots.size(), 2);
    // Looks at the disk anew on every call, so the same check serves before and after the work.
    const auto made = [&roots] {
        return std::any_of(roots.begin(), roots.end(), [](const QString& root) { return QFileInfo::exists(root); });
    };
    // A precondition of the test: if a root were already there, the last check could not show that
    // these calls had made none.
    ASSERT_FALSE(made());
    Directory* top = folder(QStringLiteral("top"));
    const QStringList paths{roots.first() + QStringLiteral("/job-a/one.pdf"), tree.filePath(QStringLiteral("x.pdf"))};
    for (const QString& path : paths) file(top, path);
    EXPECT_EQ(bulk::unpackFoldersOfPaths(paths), (QStringList{roots.first() + QStringLiteral("/job-a"), QString()}));
    EXPECT_EQ(bulk::unpackFoldersOfTree(top), QStringList{roots.first() + QStringLiteral("/job-a")});
    // One of these paths lies in an unpack folder that does not exist and the other outside any
    // root. Neither may lead the remover to create a root in order to work there, and the wait
    // comes first so that the last look is taken when it has finished.
    bulk::removeUnpackedFiles(paths);
    bulk::removeUnpackFolders({roots.first() + QStringLiteral("/job-a")});
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(made());
}

// An archive that cannot be unpacked goes up as it is; its row says why,
// and so does the report, where it is not counted as skipped.
TEST_F(BulkUploadTreeTest, ArchiveThatCannotBeUnpackedSaysWhyInItsRowAndTheReport) {
    Client* a = storeClient(1, QStringLiteral("Acme"), QStringLiteral("A"));
    write(QStringLiteral("root/Broken.zip"), archiveCutShort());
    write(QStringLiteral("root/Also broken.zip"), archiveCutShort("other.txt"));
    write(QStringLiteral("root/plain.pdf"));
    VLFileUploadsController uploads(store.get());
    Directory* root = nullptr;
    uploads.createBulkFileUploadsForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("root"))),
                                            [&](Directory* made, const std::optional<Error>&) { root = made; });
    ASSERT_TRUE(root);
    FileUpload* broken = nullptr;
    FileUpload* alsoBroken = nullptr;
    // The names are compared whole: "Also broken.zip" ends like the other one, and a looser test
    // would mix up the two.
    for (FileUpload* upload : bulk::filesBelow(root)) {
        if (upload->fileName() == QLatin1String("Broken.zip")) broken = upload;
        if (upload->fileName() == QLatin1String("Also broken.zip")) alsoBroken = upload;
    }
    ASSERT_TRUE(broken);
    ASSERT_TRUE(alsoBroken);
    const QString why = QStringLiteral("\"Broken.zip\" is damaged or is not a zip archive.");
    EXPECT_EQ(broken->unpackErrorString(), why);

    // No run view is set and the engine is left empty, so these are the texts shown while the tree
    // is being prepared.
    BulkUploadRowDelegate delegate([](const QModelIndex&) { return nullptr; }, {});
    EXPECT_EQ(delegate.textsFor(broken).status, QStringLiteral("Not unpacked"));
    EXPECT_EQ(delegate.textsFor(broken).note, why);
    // Giving the archive a client settles the account but not the failed unpacking, so the note
    // has to stay.
    bulk::assignClientToFile(broken, a);
    EXPECT_EQ(delegate.textsFor(broken).note, why);

    // The two archives now take the two ways the report can mention them: one has a client and was
    // sent, the other has no client and failed. Both keep their unpack reason.
    broken->setStatus(FileUpload::Done);
    alsoBroken->setStatus(FileUpload::Failed);
    for (FileUpload* upload : bulk::filesBelow(root))
        if (upload->fileName() == QLatin1String("plain.pdf")) upload->setStatus(FileUpload::Done);
    const bulk::Report report = bulk::buildReport(root);
    // Broken.zip and plain.pdf are the two uploaded, and only "Also broken.zip" is skipped. The
    // CSV still has a row for Broken.zip, so its rows can outnumber the skipped files.
    EXPECT_EQ(report.filesCount, 2);
    EXPECT_EQ(report.skippedFilesCount, 1);
    const QString alsoWhy = QStringLiteral("\"Also broken.zip\" is damaged or is not a zip archive.");
    // The reason holds the file name in double quotes, so the expected text must go through
    // csvField(), which doubles them. The raw sentence would not be found in the report.
    EXPECT_TRUE(report.csvReportString.contains(broken->path() + QLatin1Char(',') +
                                                bulk::csvField(QStringLiteral("Uploaded as a zip archive: ") + why)))
        << report.csvReportString.toStdString();
    EXPECT_TRUE(report.csvReportString.contains(
        alsoBroken->path() + QLatin1Char(',') +
        bulk::csvField(QStringLiteral("Account not specified; not unpacked: ") + alsoWhy)))
        << report.csvReportString.toStdString();
}

TEST_F(BulkUploadTreeTest, TheReportNamesAnArchivesFileByTheArchiveAndItsEntry) {
    // An archive inside an archive stays a file of the outer one.
    const QString inner = tree.filePath(QStringLiteral("inner.zip"));
    // The inner archive is written to disk just to get its bytes. It lies outside root and is
    // removed again, so the builder meets it only as an entry of Acme.zip.
    writeZip(inner, {{"deep/y.txt", "y"}});
    QFile innerFile(inner);
    ASSERT_TRUE(innerFile.open(QIODevice::ReadOnly));
    const QByteArray innerBytes = innerFile.readAll();
    innerFile.close();
    QFile::remove(inner);
    write(QStringLiteral("root/plain.pdf"));
    const QString archive = tree.filePath(QStringLiteral("root/Acme.zip"));
    writeZip(archive, {{"Unknown Person/x.txt", "x"}, {"inner.zip", innerBytes.toStdString()}});
    VLFileUploadsController uploads(store.get());
    Directory* root = nullptr;
    uploads.createBulkFileUploadsForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("root"))),
                                            [&](Directory* made, const std::optional<Error>&) { root = made; });
    ASSERT_TRUE(root);
    const QList<FileUpload*> files = bulk::filesBelow(root);
    // The three are x.txt, inner.zip and plain.pdf. Had the inner archive been unpacked too, y.txt
    // would appear in place of inner.zip.
    ASSERT_EQ(files.size(), 3);
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"x.txt", archive + QStringLiteral(": Unknown Person/x.txt")},
        {"inner.zip", archive + QStringLiteral(": inner.zip")},
        {"plain.pdf", tree.filePath(QStringLiteral("root/plain.pdf"))},
    };
    // Every file is skipped (no client, or refused): each is a row of the CSV.
    const bulk::Report report = bulk::buildReport(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](FileUpload* f) { return f->fileName() == QLatin1String(c.name); });
        // Asserted before the iterator is dereferenced below; the end of the list points to no
        // file.
        ASSERT_NE(found, files.end());
        EXPECT_EQ(bulk::reportPathOf(*found), c.path);
        // The path is the middle one of three fields, so with a comma on each side the whole field
        // has to match and not just a part of it.
        EXPECT_TRUE(report.csvReportString.contains(QLatin1Char(',') + bulk::csvField(c.path) + QLatin1Char(',')))
            << report.csvReportString.toStdString();
    }
    // The private unpack folder is temporary and means nothing to the reader of the report, so its
    // path must not show up in any row.
    EXPECT_FALSE(report.csvReportString.contains(VLZip::archivesRootFolder())) << report.csvReportString.toStdString();
    bulk::removeUnpackFolders(bulk::unpackFoldersOfTree(root));
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
}

TEST_F(BulkUploadTreeTest, ClearingTheStoreForgetsTheTreeAndTheRunFlag) {
    // The watch has to be set before the store is cleared, since it is what ties this static state
    // to the store. Without it the root would go on pointing to a record that is gone.
    VLBulkUploadState::watch(store.get());
    VLBulkUploadState::setBulkDirectoryRoot(folder(QStringLiteral("picked")));
    VLBulkUploadState::setUploadingInProgress(true);
    bool done = false;
    store->clearCoreDataWithCallback([&](VLPersistenceController*, const std::optional<Error>&) { done = true; });
    // The clearing reports back through the event loop, so the loop is turned by hand until the
    // callback has run. The limit of 500 turns makes a callback that never comes a failed
    // assertion and not a hang.
    for (int turn = 0; !done && turn < 500; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done);
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    EXPECT_FALSE(VLBulkUploadState::uploadingInProgress());
}

}  // namespace
}  // namespace vellora::test
