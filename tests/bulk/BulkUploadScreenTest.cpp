// The bulk upload screen against the fake portal: matching, choice, the
// run to its end, failure rows, the report and its saved CSV.

#include "WorkspaceFixture.h"

#include "bulk/BulkUploadRowDelegate.h"
#include "bulk/VLBulkUploadReportViewController.h"
#include "bulk/VLBulkUploadViewController.h"
#include "kit/INPopoverController.h"
#include "kit/VLButton.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "services/data/VLClientsController.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadsController.h"
#include "workspace/FilesListArchives.h"
#include "workspace/VLPreviewPanelController.h"

#include "HeldRemovals.h"
#include "RawZip.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellora::test {
namespace {

class BulkUploadScreenTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        VLBulkUploadState::reset();
    }
    void TearDown() override {
        screen.reset();
        VLBulkUploadState::reset();
        WorkspaceFixture::TearDown();
    }

    void makeScreen() {
        VLBulkUploadViewController::Navigation navigation;
        navigation.presentFilesListViewController = [this] { recorded.navigation.append(QStringLiteral("files")); };
        navigation.presentBulkUploadReportViewController = [this](const bulk::Report& value) { report = value; };
        navigation.openURL = [this](const QUrl& url) { recorded.openedURLs.append(url); };
        screen =
            std::make_unique<VLBulkUploadViewController>(store.get(), engine.get(), recorded.dialogs(), navigation);
        screen->setTimerInterval(std::chrono::milliseconds(10));
        // The matching's own retries after a failure are left out, unless a
        // test asks for them: each request a test counts is then its own.
        screen->setRetryDelay(std::chrono::hours(1));
        screen->resize(800, 600);
    }

    // Waits for the folder to be read and its tree built; the bound is a
    // generous one for a busy machine (a folder of thousands of files).
    void chooseFolder(const QString& relative) {
        const QUrl url = QUrl::fromLocalFile(tree.filePath(relative));
        screen->setFolderChooser([url](std::function<void(const QUrl&)> done) { done(url); });
        screen->show();
        screen->viewDidAppear();
        // The folder's archives are unpacked off the window's thread first.
        ASSERT_TRUE(waitUntil([&] { return !screen->unpackingArchives(); }, kFolderReadLimitMs));
    }
    static constexpr qint64 kFolderReadLimitMs = 120000;

    // The names of every file the portal received, in every request.
    QStringList uploadedFileNames() const {
        QStringList names;
        for (const auto& request : requests())
            for (const auto& file : request.files) names.append(QString::fromStdString(file.filename));
        return names;
    }
    // Whether any request to the portal mentions `text` in its path, query
    // or body.
    bool portalWasToldOf(const std::string& text) const {
        for (const auto& request : requests())
            if (request.path.find(text) != std::string::npos || request.rawQuery.find(text) != std::string::npos ||
                request.body.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The tree of the folder as the bulk screen's tree, without the screen's
    // matching.
    void useTreeOf(const QString& relative) {
        VLFileUploadsController uploads(store.get());
        VLBulkUploadState::setBulkDirectoryRoot(
            uploads.createSubtreeForRootURL(QUrl::fromLocalFile(tree.filePath(relative)), nullptr));
    }

    Directory* topFolder(const QString& name) const {
        Directory* root = VLBulkUploadState::bulkDirectoryRoot();
        return root ? root->findDirectoryByTitle(name) : nullptr;
    }

    // The file of that name anywhere below `folder` (the last one found).
    static FileUpload* fileBelow(Directory* folder, const QString& name) {
        FileUpload* found = nullptr;
        for (FileUpload* upload : bulk::filesBelow(folder))
            if (upload->fileName() == name) found = upload;
        return found;
    }

    // `count` clients that the portal knows (and the store too, unless
    // `stored` is false: then only the portal's search finds them), each
    // with a source folder on the portal, and under "year" a folder named
    // after each with one file in it. Answers the clients' ids.
    std::vector<qint64> clientsWithFolders(int count, bool stored = true, qint64 firstId = 5001) {
        std::vector<qint64> ids;
        for (int i = 0; i < count; ++i) ids.push_back(firstId + i);
        portal->withState([&ids](portal::PortalState& state) {
            auto& firm = *state.firm("demo");
            for (const qint64 id : ids) {
                const std::string name = "Client " + std::to_string(id);
                firm.clients[id] = {{"id", id},
                                    {"account_name", name},
                                    {"full_name", name},
                                    {"code", ""},
                                    {"status", "online"},
                                    {"email", nullptr},
                                    {"created_at", portal::portalNow()},
                                    {"updated_at", portal::portalNow()}};
                const qint64 folder = id + 4000;
                firm.directories[folder] = {{"id", folder},
                                            {"name", "Source Documents"},
                                            {"parent_id", nullptr},
                                            {"client_id", id},
                                            {"kind", "source"},
                                            {"created_at", portal::portalNow()},
                                            {"updated_at", portal::portalNow()}};
            }
            return 0;
        });
        for (const qint64 id : ids) {
            const QString name = QStringLiteral("Client %1").arg(id);
            if (stored) storeClient(id, name, QStringLiteral("C%1").arg(id));
            write(QStringLiteral("year/%1/doc.pdf").arg(name), "doc");
        }
        return ids;
    }

    int folderListRequestsOf(qint64 clientId) const {
        return static_cast<int>(
            requestsTo("GET", "/api/v1/clients/" + std::to_string(clientId) + "/directories").size());
    }

    std::unique_ptr<VLBulkUploadViewController> screen;
    std::optional<bulk::Report> report;
};

TEST_F(BulkUploadScreenTest, ASlowPortalStillGivesEveryMatchedClientItsFolders) {
    // Each client's folders come well within the idle limit once asked for,
    // but there are so many more clients than connections that the last
    // ones wait longer than the limit before they can be asked for.
    constexpr int kClients = 8 * VLAPIClient::kCallsOnTheWire;
    VLAPIClient::setDefaultTimeoutInterval(std::chrono::milliseconds(3000));
    portal->addFault(portal::Fault{"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::delay, 200, "",
                                   std::chrono::milliseconds(600)});
    const std::vector<qint64> ids = clientsWithFolders(kClients);
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->children().size(), kClients);
    const QList<Directory*> folders = root->children();
    const auto readyCount = [&folders] {
        return std::count_if(folders.begin(), folders.end(), [](Directory* folder) { return folder->isBulkReady(); });
    };
    const auto lookedUp = [&] {
        return std::all_of(ids.begin(), ids.end(), [&](qint64 id) { return folderListRequestsOf(id) > 0; });
    };
    ASSERT_TRUE(waitUntil([&] { return readyCount() == kClients || !recorded.errors.isEmpty(); }, 120000))
        << readyCount() << " of " << kClients << " folders ready";
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lookedUp());
    for (const qint64 id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(folderListRequestsOf(id), 1);
    }

    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }, 120000));
    EXPECT_EQ(report->filesCount, kClients);
    EXPECT_EQ(report->skippedFilesCount, 0) << report->csvReportString.toStdString();
}

TEST_F(BulkUploadScreenTest, APortalThatIsGoneIsOneMessageAndEveryRowSaysItsFoldersDidNotCome) {
    constexpr int kClients = 2 * VLAPIClient::kCallsOnTheWire;
    const std::vector<qint64> ids = clientsWithFolders(kClients);
    portal->stop();
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    const QList<Directory*> folders = root->children();
    const auto said = [&] {
        return std::count_if(folders.begin(), folders.end(), [rows](Directory* folder) {
            return rows->textsFor(folder).status.startsWith(QStringLiteral("Network failure: "));
        });
    };
    ASSERT_TRUE(waitUntil([&] { return said() == kClients; })) << said() << " of " << kClients << " rows";
    // Every look-up has failed by now; the message was shown once.
    ASSERT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(recorded.errors.first().startsWith(QString::fromLatin1(VLNoConnectionErrorMessage)))
        << recorded.errors.first().toStdString();
    for (Directory* folder : folders) {
        SCOPED_TRACE(folder->name().toStdString());
        EXPECT_FALSE(folder->isBulkReady());
        EXPECT_EQ(rows->textsFor(folder).status,
                  QStringLiteral("Network failure: the folders of %1 could not be loaded (%2). Choose the client "
                                 "again to retry.")
                      .arg(folder->name(), QString::fromLatin1(VLNoConnectionErrorMessage)));
    }
}

TEST_F(BulkUploadScreenTest, AFailedFolderLookUpIsANetworkFailureOnItsRowAndInTheReportAndCanBeRetried) {
    const std::vector<qint64> ids = clientsWithFolders(2);
    // The first look-up of each client's folders loses its connection.
    for (const qint64 id : ids)
        portal->addFault(portal::Fault{"GET", "/api/v1/clients/" + std::to_string(id) + "/directories", 1,
                                       portal::Fault::Kind::drop, 200, ""});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* retried = topFolder(QStringLiteral("Client 5001"));
    Directory* failed = topFolder(QStringLiteral("Client 5002"));
    ASSERT_TRUE(retried && failed);
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    const auto failureOf = [](const QString& name) {
        return QStringLiteral(
                   "Network failure: the folders of %1 could not be loaded (%2). Choose the client again "
                   "to retry.")
            .arg(name, QString::fromLatin1(VLNoConnectionErrorMessage));
    };
    ASSERT_TRUE(waitUntil([&] {
        return folderListRequestsOf(5001) == 1 && folderListRequestsOf(5002) == 1 &&
               rows->textsFor(failed).status.startsWith(QStringLiteral("Network failure")) &&
               rows->textsFor(retried).status.startsWith(QStringLiteral("Network failure"));
    }));
    FileUpload* stranded = failed->bulkFileUpload().first();
    EXPECT_EQ(rows->textsFor(failed).status, failureOf(QStringLiteral("Client 5002")));
    EXPECT_EQ(rows->textsFor(stranded).status, failureOf(QStringLiteral("Client 5002")));
    EXPECT_TRUE(rows->toolTipLinesFor(stranded).contains(failureOf(QStringLiteral("Client 5002"))));
    EXPECT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();

    // Choosing the client again asks the portal again, and the folder is
    // ready this time.
    screen->chooseClientForItem(retried, retried->bulkClient());
    ASSERT_TRUE(waitUntil([&] { return retried->isBulkReady(); }));
    EXPECT_EQ(folderListRequestsOf(5001), 2);
    EXPECT_EQ(rows->textsFor(retried).status, QStringLiteral("\u2191 Upload"));

    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
    ASSERT_EQ(report->rows.size(), 1);
    EXPECT_EQ(report->rows.first().client, QStringLiteral("Client 5002"));
    EXPECT_EQ(report->rows.first().error, failureOf(QStringLiteral("Client 5002")));
    EXPECT_FALSE(report->csvReportString.contains(QStringLiteral("has no folder for source documents")));
}

TEST_F(BulkUploadScreenTest, FoldersMatchClientsOnThePortalAndTheRunEndsWithEveryFailureReported) {
    write(QStringLiteral("year/as/W-2.pdf"), "w2");
    write(QStringLiteral("year/as/Receipts/one.txt"), "receipt");
    write(QStringLiteral("year/Nobody/lost.pdf"), "lost");
    write(QStringLiteral("year/as/setup.exe"), "refused");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* alice = topFolder(QStringLiteral("as"));
    ASSERT_TRUE(alice);
    ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
    EXPECT_EQ(alice->bulkClient()->id_(), 101);
    EXPECT_EQ(alice->bulkRoot()->id_(), 1003);
    EXPECT_EQ(topFolder(QStringLiteral("Nobody"))->bulkClient(), nullptr);
    EXPECT_TRUE(screen->uploadFilesButton()->isEnabled());
    EXPECT_EQ(screen->counterTextField()->text(),
              QStringLiteral("Files to upload: 2\nFiles skipped due to failed validation: 1"));
    QDir(VL_SCREENSHOT_DIR).mkpath(QStringLiteral("."));
    screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-setup.png"));

    screen->uploadFilesButtonDidClick();
    EXPECT_TRUE(screen->uploadingInProgressCurrentView());
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 2);
    EXPECT_EQ(report->clientsCount, 1);
    EXPECT_EQ(report->skippedFilesCount, 2);
    EXPECT_TRUE(report->csvReportString.startsWith(QStringLiteral("Client,File Path,Error\n")));
    EXPECT_TRUE(report->csvReportString.contains(tree.filePath(QStringLiteral("year/Nobody/lost.pdf")) +
                                                 QStringLiteral(",Account not specified\n")));
    EXPECT_TRUE(report->csvReportString.contains(tree.filePath(QStringLiteral("year/as/setup.exe"))));
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    EXPECT_FALSE(VLBulkUploadState::uploadingInProgress());
    // Each file went into Alice's source folder, the sub-folder made there.
    for (FileUpload* upload : all<FileUpload>()) {
        if (upload->status() != FileUpload::Done) continue;
        SCOPED_TRACE(upload->fileName().toStdString());
        Directory* target = upload->remoteDir();
        ASSERT_TRUE(target);
        if (upload->fileName() == QLatin1String("one.txt")) {
            EXPECT_EQ(target->name(), QStringLiteral("Receipts"));
            EXPECT_EQ(target->parentId(), 1003);
        } else {
            EXPECT_EQ(target->id_(), 1003);
        }
    }
}

// A folder of 20,000 files is read off the window's thread and its records
// made a slice at a time: the window's event loop turns while it is read and
// while the records are made, and the tree then holds every file. Back
// during the making, and discarding the tree, leave no record behind.
TEST_F(BulkUploadScreenTest, TheWindowAnswersWhileAFolderOfManyFilesIsRead) {
    constexpr int kFiles = 20000;
    for (int part = 0; part < 4; ++part)
        ASSERT_TRUE(QDir().mkpath(tree.filePath(QStringLiteral("many/Client %1").arg(part))));
    for (int i = 0; i < kFiles; ++i) {
        QFile file(tree.filePath(QStringLiteral("many/Client %1/Scan %2.pdf").arg(i % 4).arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    makeScreen();
    auto recordsMade = [&] {
        return managedobject::vl_objectCountWithContext<FileUpload>(context()) +
               managedobject::vl_objectCountWithContext<Directory>(context());
    };

    // Back once the records are being made: the build stops, and none of
    // what it made is left behind.
    const QUrl url = QUrl::fromLocalFile(tree.filePath(QStringLiteral("many")));
    screen->setFolderChooser([url](std::function<void(const QUrl&)> done) { done(url); });
    screen->show();
    screen->viewDidAppear();
    ASSERT_TRUE(waitUntil([&] { return !screen->unpackingArchives() || recordsMade() > 0; }, kFolderReadLimitMs));
    ASSERT_TRUE(screen->unpackingArchives());
    ASSERT_FALSE(VLBulkUploadState::bulkDirectoryRoot());
    screen->backButtonDidClick();
    EXPECT_FALSE(screen->unpackingArchives());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    context()->processPendingChanges();
    EXPECT_FALSE(VLBulkUploadState::bulkDirectoryRoot());
    EXPECT_EQ(recordsMade(), 0);

    int turnsWhileRead = 0;
    int turnsWhileMade = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (!screen->unpackingArchives() || VLBulkUploadState::bulkDirectoryRoot()) return;
        ++turnsWhileRead;
        if (recordsMade() > 0) ++turnsWhileMade;
    });
    turn.start();
    chooseFolder(QStringLiteral("many"));
    turn.stop();
    // Many turns: the folder is read, and the tree's records are made,
    // while the loop runs, not before.
    EXPECT_GE(turnsWhileRead, 10);
    EXPECT_GE(turnsWhileMade, 5);
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->children().size(), 4);
    EXPECT_EQ(bulk::filesBelow(root).size(), kFiles);
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 0"));

    // The discard: the rows go at once, the records while the loop runs.
    // Short slices, so that the loop turns between slices however fast
    // this machine deletes.
    const auto slice = bulk::treeDeletionSlice;
    bulk::treeDeletionSlice = std::chrono::milliseconds(1);
    int turnsWhileDiscarded = 0;
    QTimer discardTurn;
    discardTurn.setInterval(0);
    QObject::connect(&discardTurn, &QTimer::timeout, [&] {
        if (managedobject::vl_objectCountWithContext<FileUpload>(context()) > 0) ++turnsWhileDiscarded;
    });
    discardTurn.start();
    screen->discardUploadFiles();
    recorded.answer(true);
    EXPECT_FALSE(VLBulkUploadState::bulkDirectoryRoot());
    EXPECT_TRUE(waitUntil(
        [&] {
            context()->processPendingChanges();
            return managedobject::vl_objectCountWithContext<FileUpload>(context()) == 0 &&
                   managedobject::vl_objectCountWithContext<Directory>(context()) == 0;
        },
        kFolderReadLimitMs));
    discardTurn.stop();
    bulk::treeDeletionSlice = slice;
    EXPECT_GE(turnsWhileDiscarded, 2);
}

// A discarded row of many files leaves the tree at once and its records go
// a slice at a time: the row, the rows below it and its files' counts are
// gone at once, the window's loop turns while the records go, and a second
// discard, Cancel or a sign-out meanwhile is safe and leaves no record of
// the row behind.
TEST_F(BulkUploadScreenTest, ADiscardedRowGoesAtOnceAndItsRecordsASliceAtATime) {
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i) write(QStringLiteral("year/many/sub/f-%1.pdf").arg(i));
    write(QStringLiteral("year/many/setup.exe"));
    write(QStringLiteral("year/kept/a.pdf"));
    write(QStringLiteral("year/kept/b.pdf"));
    enum class Then { Nothing, DiscardAgain, Cancel, SignOut };
    struct Case {
        const char* what;
        Then then;
        qsizetype filesLeft;
    };
    // One record a turn of the event loop, until the test ends however it
    // ends.
    struct OneRecordASlice {
        std::chrono::milliseconds before = bulk::treeDeletionSlice;
        OneRecordASlice() { bulk::treeDeletionSlice = std::chrono::milliseconds(0); }
        ~OneRecordASlice() { bulk::treeDeletionSlice = before; }
    } oneRecordASlice;
    for (const Case each : {Case{"left to go", Then::Nothing, 2}, Case{"discarded again", Then::DiscardAgain, 2},
                            Case{"then Cancel", Then::Cancel, 0}, Case{"then sign-out", Then::SignOut, 0}}) {
        SCOPED_TRACE(each.what);
        recorded.navigation.clear();
        makeScreen();
        useTreeOf(QStringLiteral("year"));
        screen->show();
        screen->reloadData();
        screen->outlineView()->expandAll();
        QPointer<Directory> many = topFolder(QStringLiteral("many"));
        ASSERT_TRUE(many && topFolder(QStringLiteral("kept")));
        // Held as the window holds rows: the slices may free any of them
        // before the second discard.
        QPointer<Directory> sub = many->findDirectoryByTitle(QStringLiteral("sub"));
        ASSERT_TRUE(sub);
        QPointer<FileUpload> inside = sub->bulkFileUpload().first();
        // The selected row lies in the row discarded.
        screen->outlineView()->setCurrentIndex(screen->model()->indexOf(inside));
        ASSERT_EQ(screen->selectedItem(), inside);
        ASSERT_EQ(screen->counterTextField()->text(),
                  QStringLiteral("Files to upload: 0\nFiles skipped due to failed validation: 1"));
        const auto uploads = [&] { return managedobject::vl_objectCountWithContext<FileUpload>(context()); };
        int turnsPartway = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (uploads() > 2 && uploads() < kFiles + 3) ++turnsPartway;
        });
        turn.start();

        screen->discardItem(many);
        // At once: no row of it, no count of its files, nothing of it in
        // the tree, while most of its records are still there.
        EXPECT_GT(uploads(), 2 + kFiles / 2);
        EXPECT_EQ(screen->model()->rowCount(), 1);
        EXPECT_FALSE(screen->model()->indexOf(many).isValid());
        EXPECT_FALSE(screen->model()->indexOf(sub).isValid());
        EXPECT_FALSE(screen->model()->indexOf(inside).isValid());
        EXPECT_NE(screen->selectedItem(), inside);
        EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 0"));
        EXPECT_EQ(bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size(), 2);
        EXPECT_TRUE(recorded.navigation.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return turnsPartway >= 5; }));

        switch (each.then) {
            case Then::Nothing:
                break;
            case Then::DiscardAgain:
                // Neither the row nor one below it is discarded twice; the
                // row left stays.
                screen->discardItem(many);
                screen->discardItem(sub);
                screen->discardItem(inside);
                EXPECT_EQ(screen->model()->rowCount(), 1);
                EXPECT_TRUE(recorded.navigation.isEmpty());
                break;
            case Then::Cancel:
                screen->discardUploadFiles();
                recorded.answer(true);
                EXPECT_EQ(screen->model()->rowCount(), 0);
                break;
            case Then::SignOut: {
                bool cleared = false;
                store->clearCoreDataWithCallback(
                    [&](VLPersistenceController*, const std::optional<Error>&) { cleared = true; });
                ASSERT_TRUE(waitUntil([&] { return cleared; }));
                EXPECT_EQ(screen->model()->rowCount(), 0);
                break;
            }
        }
        ASSERT_TRUE(waitUntil([&] {
            context()->processPendingChanges();
            return (!many || many->isDeleted()) && uploads() == each.filesLeft;
        }));
        turn.stop();
        // The loop turns on after the last slice, with nothing left to do.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(uploads(), each.filesLeft);
        screen.reset();
        if (Directory* root = VLBulkUploadState::bulkDirectoryRoot()) bulk::deleteTree(root);
        VLBulkUploadState::reset();
        context()->processPendingChanges();
        ASSERT_EQ(uploads(), 0);
    }
}

// Back while the chosen folder is still being read stops the reading: no
// tree comes of it, and the screen asks for a folder when shown again.
TEST_F(BulkUploadScreenTest, BackWhileTheFolderIsReadBuildsNoTree) {
    for (int i = 0; i < 2000; ++i) write(QStringLiteral("year/as/Scan %1.pdf").arg(i), "scan");
    makeScreen();
    int asked = 0;
    const QUrl url = QUrl::fromLocalFile(tree.filePath(QStringLiteral("year")));
    screen->setFolderChooser([&asked, url](std::function<void(const QUrl&)> done) {
        ++asked;
        done(url);
    });
    screen->show();
    screen->viewDidAppear();
    EXPECT_TRUE(screen->unpackingArchives());
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Reading the folder\u2026"));
    EXPECT_FALSE(screen->uploadFilesButton()->isEnabled());
    screen->backButtonDidClick();
    EXPECT_FALSE(screen->unpackingArchives());
    EXPECT_EQ(recorded.navigation, QStringList{QStringLiteral("files")});
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(VLBulkUploadState::bulkDirectoryRoot());
    EXPECT_EQ(managedobject::vl_objectCountWithContext<FileUpload>(context()), 0);

    screen->viewDidAppear();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(waitUntil([&] { return !screen->unpackingArchives(); }));
    ASSERT_TRUE(VLBulkUploadState::bulkDirectoryRoot());
    EXPECT_EQ(bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size(), 2000);
}

TEST_F(BulkUploadScreenTest, AnArchiveThatCannotBeUnpackedGoesUpAsItselfAndSaysWhy) {
    write(QStringLiteral("year/as/Scans.zip"), archiveCutShort());
    write(QStringLiteral("year/as/W-2.pdf"), "w2");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* alice = topFolder(QStringLiteral("as"));
    ASSERT_TRUE(alice);
    ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
    FileUpload* scans = fileBelow(alice, QStringLiteral("Scans.zip"));
    ASSERT_TRUE(scans);
    const QString why = QStringLiteral("\"Scans.zip\" is damaged or is not a zip archive.");
    EXPECT_EQ(screen->rowDelegate()->textsFor(scans).status, QStringLiteral("\u2191 Upload as .zip"));
    EXPECT_EQ(screen->rowDelegate()->textsFor(scans).note, why);
    screen->outlineView()->expandAll();
    QDir(VL_SCREENSHOT_DIR).mkpath(QStringLiteral("."));
    screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-archive-not-unpacked.png"));

    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 2);
    EXPECT_EQ(report->skippedFilesCount, 0);
    EXPECT_EQ(report->csvReportString,
              QStringLiteral("Client,File Path,Error\n") + bulk::csvField(QStringLiteral("Alice Smith")) +
                  QLatin1Char(',') + tree.filePath(QStringLiteral("year/as/Scans.zip")) + QLatin1Char(',') +
                  bulk::csvField(QStringLiteral("Uploaded as a zip archive: ") + why) + QLatin1Char('\n'));
    // The archive itself reached the portal.
    const bool stored = portal->withState([](portal::PortalState& state) {
        for (const auto& firm : state.firms)
            for (const auto& [id, document] : firm.second.documents)
                if (document.value("name", std::string()) == "Scans.zip") return true;
        return false;
    });
    EXPECT_TRUE(stored);
}

TEST_F(BulkUploadScreenTest, AnOpenChooserTypedInAsksThePortalOnlyForTheTypedTextAndTheRunStillUploads) {
    write(QStringLiteral("year/Nobody/a.pdf"), "a");
    makeScreen();
    screen->setClientSearchDelay(std::chrono::milliseconds(20));
    chooseFolder(QStringLiteral("year"));
    Directory* nobody = topFolder(QStringLiteral("Nobody"));
    ASSERT_TRUE(nobody);
    // The matching asks the portal for the folder's name and finds no one.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/api/v1/clients").empty(); }));
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(nobody->bulkClient(), nullptr);

    // The portal's few clients fit the list without scrolling.
    const std::size_t before = requestsTo("GET", "/api/v1/clients").size();
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(nobody));
    screen->openClientChooserForItem(nobody);
    ASSERT_TRUE(screen->clientsPopover());
    // Typed faster than the search waits: one search for the whole text.
    // (Events are not run between the keys, so a busy machine that holds
    // this thread longer than the wait cannot split the typing.)
    for (const QString& typed : {QStringLiteral("A"), QStringLiteral("Al"), QStringLiteral("Ali")})
        screen->clientsPopover()->setSearchTerm(typed);
    const auto typedSearchArrived = [&] {
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            if (request.rawQuery.find("=Ali") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(typedSearchArrived));
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto whileOpen = requestsTo("GET", "/api/v1/clients");
    // The list of one page asks for no more pages: the opening's load and
    // the search for the typed text, nothing for the folder's name.
    EXPECT_LE(whileOpen.size() - before, 3u);
    for (std::size_t index = before; index < whileOpen.size(); ++index)
        EXPECT_EQ(whileOpen[index].rawQuery.find("Nobody"), std::string::npos) << whileOpen[index].rawQuery;

    // The app still talks to the portal: the chosen client's folders load
    // and the file goes up. The typed text's answer fills the list once it
    // has come (on a busy machine, after the turns above).
    ASSERT_TRUE(waitUntil([&] {
        const QList<Client*> shown = screen->arrangedClients();
        return std::any_of(shown.begin(), shown.end(), [](Client* c) { return c->id_() == 101; });
    }));
    const QList<Client*> rows = screen->arrangedClients();
    const auto alice = std::find_if(rows.begin(), rows.end(), [](Client* c) { return c->id_() == 101; });
    ASSERT_NE(alice, rows.end());
    screen->popoverViewControllerDidSelectRow(screen->clientsPopover(), alice - rows.begin());
    ASSERT_TRUE(waitUntil([&] { return nobody->isBulkReady(); }));
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
}

TEST_F(BulkUploadScreenTest, OpeningAChooserWhileNamesAreMatchedLetsTheMatchingFinish) {
    // The matching's first portal search is still out when the chooser opens.
    portal->addFault(
        {"GET", "/api/v1/clients", 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    write(QStringLiteral("year/AS/a.pdf"));
    write(QStringLiteral("year/BCJ/b.pdf"));
    write(QStringLiteral("year/NWT/c.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/api/v1/clients").empty(); }));
    Directory* as = topFolder(QStringLiteral("AS"));
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(as));
    screen->openClientChooserForItem(as);
    ASSERT_TRUE(screen->clientsPopover());
    for (const QString& name : {QStringLiteral("AS"), QStringLiteral("BCJ"), QStringLiteral("NWT")}) {
        SCOPED_TRACE(name.toStdString());
        Directory* folder = topFolder(name);
        ASSERT_TRUE(waitUntil([&] { return folder->bulkClient() != nullptr; }));
        EXPECT_EQ(folder->bulkClient()->code(), name);
    }
    EXPECT_TRUE(recorded.errors.isEmpty());
    screen->clientsPopover()->popoverController()->forceClosePopover();
}

TEST_F(BulkUploadScreenTest, TheHeaderFollowsTheRowsBetweenTicks) {
    // The documents are made late, so every file's row reads 99% for a
    // while; the timer never ticks again after the run's start.
    portal->addFault({"POST", "/api/v1/clients/101/documents/batch_create", 0, portal::Fault::Kind::delay, 200, "",
                      std::chrono::milliseconds(300)});
    write(QStringLiteral("year/AS/a.pdf"), QByteArray(100000, 'a'));
    write(QStringLiteral("year/AS/b.pdf"), "b");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    screen->setTimerInterval(std::chrono::hours(1));
    screen->uploadFilesButtonDidClick();
    EXPECT_EQ(screen->overallProgressTextField()->text(), QStringLiteral("0%"));
    const auto rowsRead99 = [&] {
        for (FileUpload* file : as->bulkFileUpload())
            if (screen->rowDelegate()->textsFor(file).status != QLatin1String("99%")) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(rowsRead99));
    // What the rows say, the header says too.
    ASSERT_TRUE(
        waitUntil([&] { return screen->overallProgressTextField()->text() == QLatin1String("99%") || report; }));
    // And the run ends without waiting for the next tick.
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 2);
}

TEST_F(BulkUploadScreenTest, BackLeadsToTheFilesListFromBothViewsAndKeepsTheTreeAndTheRun) {
    write(QStringLiteral("year/AS/a.pdf"), "a");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    ASSERT_TRUE(screen->backButton());
    EXPECT_TRUE(screen->backButton()->isVisible());
    // By the keyboard: Space on the focused button.
    screen->backButton()->setFocus();
    QTest::keyClick(screen->backButton(), Qt::Key_Space);
    ASSERT_EQ(recorded.navigation.size(), 1);
    EXPECT_EQ(recorded.navigation.last(), QStringLiteral("files"));
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), root);
    EXPECT_FALSE(as->isDeleted());

    screen->setTimerInterval(std::chrono::hours(1));
    screen->uploadFilesButtonDidClick();
    EXPECT_TRUE(screen->backButton()->isVisible());
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    ASSERT_EQ(recorded.navigation.size(), 2);
    EXPECT_TRUE(VLBulkUploadState::uploadingInProgress());
    screen->hide();
    FileUpload* upload = bulk::filesBelow(as).first();
    ASSERT_TRUE(waitUntil([&] { return upload->status() == FileUpload::Done; }));
}

TEST_F(BulkUploadScreenTest, AClientThePortalNoLongerKnowsIsTakenOffEveryItemAndSaidSo) {
    Client* ghost = storeClient(999, QStringLiteral("Ghost Ltd"), QStringLiteral("GH"));
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    write(QStringLiteral("year/one/a.pdf"));
    write(QStringLiteral("year/one/deep/b.pdf"));
    write(QStringLiteral("year/two/c.pdf"));
    write(QStringLiteral("year/loose.pdf"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    Directory* one = topFolder(QStringLiteral("one"));
    Directory* two = topFolder(QStringLiteral("two"));
    FileUpload* loose = VLBulkUploadState::bulkDirectoryRoot()->bulkFileUpload().first();
    screen->chooseClientForItem(two, alice);
    recorded.answer(false);  // not the same client for all
    screen->chooseClientForItem(one, ghost);
    screen->chooseClientForItem(loose, ghost);
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_EQ(recorded.errors.first(), QStringLiteral("Client not found"));
    EXPECT_EQ(one->bulkClient(), nullptr);
    for (FileUpload* file : bulk::filesBelow(one)) EXPECT_EQ(file->client(), nullptr);
    EXPECT_EQ(one->findDirectoryByTitle(QStringLiteral("deep"))->bulkClient(), nullptr);
    EXPECT_EQ(loose->client(), nullptr);
    // Another client's items keep theirs.
    EXPECT_EQ(two->bulkClient(), alice);
    ASSERT_TRUE(waitUntil([&] { return two->isBulkReady(); }));
}

TEST_F(BulkUploadScreenTest, AFailedClientSearchIsOneRequestOneMessageAndANetworkFailureOnTheRowsLeft) {
    for (const char* name : {"Nobody", "Nowhere", "Noone"})
        write(QStringLiteral("year/%1/a.pdf").arg(QLatin1String(name)));
    // The portal's search answers the first folder (no client) and fails
    // for the second.
    portal->addFault({"GET", "/api/v1/clients", 2, portal::Fault::Kind::status, 500, "{}"});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    const QList<Directory*> order = root->children();
    ASSERT_EQ(order.size(), 3);
    Directory* answered = order[0];
    Directory* failed = order[1];
    Directory* after = order[2];
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    ASSERT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    // One outage, one request: the folder after the failed one is not
    // searched for.
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), 2u);

    BulkUploadRowDelegate* rows = screen->rowDelegate();
    const QString failure = rows->textsFor(failed).status;
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Network failure: no client could be matched (")) &&
                failure.endsWith(QStringLiteral("). Choose the client to go on.")))
        << failure.toStdString();
    struct Case {
        const char* what;
        ManagedObject* row;
        QString status;
    };
    const Case cases[] = {
        {"the folder the portal has no client for", answered, QString()},
        {"its file", answered->bulkFileUpload().first(), QString()},
        {"the folder whose search failed", failed, failure},
        {"its file", failed->bulkFileUpload().first(), failure},
        {"the folder after it", after, failure},
        {"its file", after->bulkFileUpload().first(), failure},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(rows->textsFor(each.row).status.toStdString(), each.status.toStdString());
    }
    EXPECT_TRUE(rows->toolTipLinesFor(after).contains(failure));

    // Choosing a client for the folder takes the text away.
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    screen->chooseClientForItem(failed, alice);
    EXPECT_FALSE(rows->textsFor(failed).status.startsWith(QStringLiteral("Network failure")))
        << rows->textsFor(failed).status.toStdString();
    ASSERT_TRUE(waitUntil([&] { return failed->isBulkReady(); }));
    EXPECT_EQ(rows->textsFor(failed->bulkFileUpload().first()).status, QStringLiteral("\u2191 Upload"));
    EXPECT_EQ(rows->textsFor(after).status, failure);

    // The files that go without a client are reported with the reason.
    const QString answeredPath = answered->bulkFileUpload().first()->path();
    const QString afterPath = after->bulkFileUpload().first()->path();
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
    ASSERT_EQ(report->rows.size(), 2) << report->csvReportString.toStdString();
    for (const bulk::ReportRow& row : report->rows) {
        SCOPED_TRACE(row.path.toStdString());
        if (row.path == afterPath)
            EXPECT_EQ(row.error.toStdString(), failure.toStdString());
        else
            EXPECT_EQ(row.path.toStdString() + ": " + row.error.toStdString(),
                      answeredPath.toStdString() + ": Account not specified");
    }
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), 2u);
}

TEST_F(BulkUploadScreenTest, MatchingAgainAfterAFailedSearchSearchesAgainAndClearsTheFailure) {
    write(QStringLiteral("year/AS/a.pdf"));
    portal->addFault({"GET", "/api/v1/clients", 1, portal::Fault::Kind::drop, 200, ""});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(as);
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    EXPECT_EQ(rows->textsFor(as).status.toStdString(),
              QStringLiteral("Network failure: no client could be matched (%1). Choose the client to go on.")
                  .arg(QString::fromLatin1(VLNoConnectionErrorMessage))
                  .toStdString());
    EXPECT_EQ(recorded.errors.size(), 1);
    // Matching the folders again asks the portal once more; it answers.
    screen->findClientsByFolderNames();
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    EXPECT_EQ(as->bulkClient()->id_(), 101);
    EXPECT_EQ(rows->textsFor(as).status, QStringLiteral("\u2191 Upload"));
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), 2u);
}

TEST_F(BulkUploadScreenTest, AFolderNamedLikeTwoClientsStaysUnmatched) {
    storeClient(201, QStringLiteral("Delta"), QStringLiteral("D1"));
    storeClient(202, QStringLiteral("Other"), QStringLiteral("DELTA"));
    write(QStringLiteral("year/delta/a.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* delta = topFolder(QStringLiteral("delta"));
    ASSERT_TRUE(delta);
    // The portal search runs for the name; still two stored matches.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/api/v1/clients").empty(); }));
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(delta->bulkClient(), nullptr);
}

TEST_F(BulkUploadScreenTest, MatchingKeepsAClientTheUserChoseAndSkipsDiscardedFolders) {
    Client* bob = storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    for (const char* name : {"One", "Two", "Three", "AS"})
        write(QStringLiteral("year/%1/a.pdf").arg(QLatin1String(name)));
    makeScreen();
    VLFileUploadsController uploads(store.get());
    Directory* root =
        uploads.createSubtreeForRootURL(QUrl::fromLocalFile(tree.filePath(QStringLiteral("year"))), nullptr);
    ASSERT_TRUE(root);
    VLBulkUploadState::setBulkDirectoryRoot(root);
    Directory* as = topFolder(QStringLiteral("AS"));
    // Folders are matched in the tree's order; the first portal search is slow.
    QStringList order;
    for (Directory* child : root->children())
        if (child != as) order.append(child->name());
    ASSERT_EQ(order.size(), 3);
    portal->addFault(
        {"GET", "/api/v1/clients", 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(200)});
    screen->findClientsByFolderNames();
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/api/v1/clients").empty(); }));
    // While the first search is out, the user gives "AS" (Alice's code) to
    // Bob and discards the last folder still to come.
    bulk::assignClientToFolder(as, bob);
    QPointer<Directory> gone = topFolder(order.last());
    screen->discardItem(gone);
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    EXPECT_EQ(as->bulkClient(), bob);
    EXPECT_TRUE(!gone || gone->isDeleted());
    const std::string discarded = "=" + order.last().toStdString();
    std::size_t searches = 0;
    for (const auto& request : requestsTo("GET", "/api/v1/clients")) {
        EXPECT_EQ(request.rawQuery.find(discarded), std::string::npos) << request.rawQuery;
        ++searches;
    }
    // One search for each of the two other folders.
    EXPECT_EQ(searches, 2u);
}

TEST_F(BulkUploadScreenTest, AChoiceGoesToTheItemItWasMadeForNotTheSelectedRow) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    write(QStringLiteral("year/one/a.pdf"));
    write(QStringLiteral("year/two/b.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* one = topFolder(QStringLiteral("one"));
    Directory* two = topFolder(QStringLiteral("two"));
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(two));
    screen->chooseClientForItem(one, alice);
    EXPECT_EQ(one->bulkClient(), alice);
    EXPECT_EQ(one->bulkFileUpload().first()->client(), alice);
    EXPECT_EQ(two->bulkClient(), nullptr);
}

TEST_F(BulkUploadScreenTest, LeavingTheScreenWhileFoldersAreMadeStillUploadsAndFreesTheRun) {
    write(QStringLiteral("year/AS/sub/a.pdf"), "a");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    FileUpload* upload = bulk::filesBelow(as).first();
    screen->uploadFilesButtonDidClick();
    screen.reset();
    ASSERT_TRUE(waitUntil([&] { return upload->status() == FileUpload::Done; }));
    // The next screen ends the run and shows the report.
    makeScreen();
    screen->show();
    screen->viewDidAppear();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
    EXPECT_FALSE(VLBulkUploadState::uploadingInProgress());
}

TEST_F(BulkUploadScreenTest, AFileTheEngineRefusesAtTheStartFailsWithItsReasonAndTheRunEnds) {
    const QString path = write(QStringLiteral("year/AS/gone.pdf"), "x");
    const QString path2 = write(QStringLiteral("year/AS/gone-too.pdf"), "x");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    QFile::remove(path);
    QFile::remove(path2);
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->skippedFilesCount, 2);
    ASSERT_EQ(report->rows.size(), 2);
    for (const bulk::ReportRow& row : report->rows)
        EXPECT_TRUE(row.error.contains(QFileInfo(row.path).fileName())) << row.error.toStdString();
    // One message for the run, none per file.
    EXPECT_EQ(recorded.messages.size(), 1);
}

TEST_F(BulkUploadScreenTest, DiscardRemovesTheTreeAndItsUnpackedArchives) {
    write(QStringLiteral("year/keep.pdf"));
    writeZip(tree.filePath(QStringLiteral("year/Acme.zip")), {{"in.pdf", "x"}});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    const QStringList folders = bulk::unpackFoldersOfTree(VLBulkUploadState::bulkDirectoryRoot());
    ASSERT_EQ(folders.size(), 1);
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    const qsizetype files = all<FileUpload>().size();
    ASSERT_EQ(files, 2);
    // CANCEL keeps the tree, its records and its unpacked files, on screen.
    screen->discardUploadFiles();
    ASSERT_EQ(recorded.confirmations.size(), 1);
    EXPECT_EQ(recorded.confirmations.first().title, QStringLiteral("Discard the upload"));
    EXPECT_EQ(recorded.confirmations.first().cancelTitle, QStringLiteral("CANCEL"));
    // Return keeps the files.
    EXPECT_TRUE(recorded.confirmations.first().cancelByDefault);
    recorded.answer(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), root);
    EXPECT_EQ(all<FileUpload>().size(), files);
    EXPECT_EQ(screen->model()->rowCount(QModelIndex()), 2);
    EXPECT_TRUE(QFileInfo::exists(folders.first()));
    EXPECT_TRUE(recorded.navigation.isEmpty());
    // YES discards them.
    screen->discardUploadFiles();
    recorded.answer(true);
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    // The records go a slice at a time (all in the first on an idle machine).
    EXPECT_TRUE(waitUntil([&] { return all<FileUpload>().isEmpty(); }));
    // The folder goes on the remover's worker.
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folders.first()));
    EXPECT_TRUE(QFileInfo::exists(tree.filePath(QStringLiteral("year/keep.pdf"))));
    EXPECT_EQ(recorded.navigation.last(), QStringLiteral("files"));
}

// Cancel's removal of the archives' unpacked copies, and that of a row's
// files, run on a worker: held there, the window answers and the files are
// still on disk; let go, they are gone.
TEST_F(BulkUploadScreenTest, UnpackedCopiesAreRemovedOffTheWindowsThreadWhileTheWindowAnswers) {
    struct Case {
        const char* name;
        bool wholeTree;  // Cancel; else the archive's one folder's row
    };
    for (const Case each : {Case{"cancel", true}, Case{"a row's discard", false}}) {
        SCOPED_TRACE(each.name);
        QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
        QDir().mkpath(tree.filePath(QStringLiteral("year")));
        writeZip(tree.filePath(QStringLiteral("year/Acme.zip")), {{"dir1/a.pdf", "a"}, {"dir2/b.pdf", "b"}});
        makeScreen();
        chooseFolder(QStringLiteral("year"));
        Directory* acme = topFolder(QStringLiteral("Acme"));
        ASSERT_TRUE(acme);
        const QStringList folders = bulk::unpackFoldersOfTree(VLBulkUploadState::bulkDirectoryRoot());
        ASSERT_EQ(folders.size(), 1);
        const QString a = acme->findDirectoryByTitle(QStringLiteral("dir1"))->bulkFileUpload().first()->path();

        HeldRemovals held;
        if (each.wholeTree) {
            screen->discardUploadFiles();
            recorded.answer(true);
        } else {
            screen->discardItem(acme->findDirectoryByTitle(QStringLiteral("dir1")));
        }
        ASSERT_TRUE(waitUntil([&] { return held.holding(); })) << "never handed to the remover's worker";
        bool answered = false;
        QTimer::singleShot(0, screen.get(), [&answered] { answered = true; });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_TRUE(QFileInfo::exists(a)) << "removed while its removal was held";
        held.release();
        ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
        EXPECT_FALSE(QFileInfo::exists(a));
        EXPECT_EQ(QFileInfo::exists(folders.first()), !each.wholeTree);
        EXPECT_FALSE(held.ranOnWindowThread());
        screen.reset();
        VLBulkUploadState::reset();
        bulk::removeUnpackFolders(folders);
        ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    }
}

// A client chosen for a folder and then for every row goes to their files a
// slice at a time: the window's loop turns while some files have it and
// others not yet, nothing can be sent meanwhile, and at the end every file
// has it.
TEST_F(BulkUploadScreenTest, AClientForEveryRowIsGivenASliceAtATime) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    constexpr int kFiles = 150;
    for (int i = 0; i < kFiles; ++i)
        write(QStringLiteral("year/%1/f-%2.pdf").arg(i % 2 ? QStringLiteral("one") : QStringLiteral("two")).arg(i));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    // One record a slice.
    screen->setClientSliceDuration(std::chrono::milliseconds(0));
    const QList<FileUpload*> files = bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot());
    ASSERT_EQ(files.size(), kFiles);
    int turnsPartway = 0;
    bool uploadOfferedMeanwhile = false;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const auto given = std::count_if(files.cbegin(), files.cend(),
                                         [alice](FileUpload* upload) { return upload->client() == alice; });
        if (given > 0 && given < kFiles) ++turnsPartway;
        if (screen->assigningClients() && screen->uploadFilesButton()->isEnabled()) uploadOfferedMeanwhile = true;
    });
    turn.start();
    screen->chooseClientForItem(topFolder(QStringLiteral("one")), alice);
    ASSERT_EQ(recorded.confirmations.size(), 1);
    recorded.answer(true);
    EXPECT_TRUE(screen->assigningClients());
    ASSERT_TRUE(waitUntil([&] { return !screen->assigningClients(); }));
    turn.stop();
    EXPECT_GE(turnsPartway, 2);
    EXPECT_FALSE(uploadOfferedMeanwhile);
    for (FileUpload* upload : files) EXPECT_EQ(upload->client(), alice);
    EXPECT_EQ(topFolder(QStringLiteral("two"))->bulkClient(), alice);
}

TEST_F(BulkUploadScreenTest, DiscardingOneFolderOfAnArchiveKeepsItsSiblingsFilesUntilTheLastRowGoes) {
    QDir().mkpath(tree.filePath(QStringLiteral("year")));
    writeZip(tree.filePath(QStringLiteral("year/Acme.zip")), {{"dir1/a.pdf", "a"}, {"dir2/b.pdf", "b"}});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* acme = topFolder(QStringLiteral("Acme"));
    ASSERT_TRUE(acme);
    Directory* dir1 = acme->findDirectoryByTitle(QStringLiteral("dir1"));
    Directory* dir2 = acme->findDirectoryByTitle(QStringLiteral("dir2"));
    ASSERT_TRUE(dir1 && dir2);
    const QString a = dir1->bulkFileUpload().first()->path();
    FileUpload* kept = dir2->bulkFileUpload().first();
    const QString b = kept->path();
    const QStringList folders = bulk::unpackFoldersOfTree(VLBulkUploadState::bulkDirectoryRoot());
    ASSERT_EQ(folders.size(), 1);

    screen->discardItem(dir1);
    QCoreApplication::processEvents();
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_FALSE(kept->isDeleted());

    // The sibling still goes up from where it was unpacked.
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    screen->chooseClientForItem(acme, alice);
    ASSERT_TRUE(waitUntil([&] { return kept->isBulkReady(); }));
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
    EXPECT_EQ(report->skippedFilesCount, 0);
    // The run's end removes the archive's folder.
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folders.first()));
}

TEST_F(BulkUploadScreenTest, TheArchivesFolderGoesWithTheLastOfItsRows) {
    write(QStringLiteral("year/keep.pdf"));
    writeZip(tree.filePath(QStringLiteral("year/Acme.zip")), {{"dir1/a.pdf", "a"}, {"dir2/b.pdf", "b"}});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* acme = topFolder(QStringLiteral("Acme"));
    ASSERT_TRUE(acme);
    const QStringList folders = bulk::unpackFoldersOfTree(VLBulkUploadState::bulkDirectoryRoot());
    ASSERT_EQ(folders.size(), 1);
    screen->discardItem(acme->findDirectoryByTitle(QStringLiteral("dir1")));
    QCoreApplication::processEvents();
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_TRUE(QFileInfo::exists(folders.first()));
    screen->discardItem(acme->findDirectoryByTitle(QStringLiteral("dir2")));
    QCoreApplication::processEvents();
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folders.first()));
    EXPECT_TRUE(QFileInfo::exists(tree.filePath(QStringLiteral("year/keep.pdf"))));
}

TEST_F(BulkUploadScreenTest, AFileOfAClientWithoutASourceFolderIsReportedWithThatReason) {
    // Northwind's only "source" folder becomes a folder of another kind.
    portal->withState([](portal::PortalState& state) {
        for (auto& [name, firm] : state.firms)
            for (auto& [id, folder] : firm.directories)
                if (folder.value("client_id", 0) == 103 && folder.value("kind", "") == "source") folder["kind"] = "own";
    });
    write(QStringLiteral("year/AS/a.pdf"), "a");
    write(QStringLiteral("year/NWT/b.pdf"), "b");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    Directory* nwt = topFolder(QStringLiteral("NWT"));
    ASSERT_TRUE(
        waitUntil([&] { return as->isBulkReady() && nwt->bulkClient() && !nwt->bulkClient()->rootDirs().isEmpty(); }));
    EXPECT_FALSE(nwt->isBulkReady());
    // The rows say it before the run: the folder and its file, whole on hover.
    const QString reason = QStringLiteral("Northwind Traders LLC has no folder for source documents");
    FileUpload* stranded = nwt->bulkFileUpload().first();
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    EXPECT_EQ(rows->textsFor(nwt).status, reason);
    EXPECT_EQ(rows->textsFor(stranded).status, reason);
    EXPECT_TRUE(rows->toolTipLinesFor(stranded).contains(reason));
    EXPECT_EQ(rows->textsFor(as->bulkFileUpload().first()).status, QStringLiteral("\u2191 Upload"));
    screen->outlineView()->expandAll();
    screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-no-source-folder.png"));
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    ASSERT_EQ(report->rows.size(), 1);
    EXPECT_EQ(report->rows.first().error, QStringLiteral("Northwind Traders LLC has no folder for source documents"));
    EXPECT_TRUE(report->csvReportString.contains(
        QStringLiteral(",Northwind Traders LLC has no folder for source documents\n")));
}

TEST_F(BulkUploadScreenTest, TheReportsSummaryColoursEachPiece) {
    using Piece = VLBulkUploadReportViewController::SummaryPiece;
    const QList<Piece> pieces = VLBulkUploadReportViewController::summaryPieces(12, 3, 1);
    const QList<std::pair<QString, QString>> expected = {{QStringLiteral("Uploaded"), QStringLiteral("#191e41")},
                                                         {QStringLiteral(" 12 files "), QStringLiteral("#23c472")},
                                                         {QStringLiteral("for 3 clients\n"), QStringLiteral("#191e41")},
                                                         {QStringLiteral("1 file "), QStringLiteral("#eb5858")},
                                                         {QStringLiteral("skipped"), QStringLiteral("#191e41")}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (int index = 0; index < pieces.size(); ++index) {
        EXPECT_EQ(pieces[index].text, expected[index].first);
        EXPECT_EQ(pieces[index].color.name(), expected[index].second);
    }
    VLBulkUploadReportViewController reportScreen({}, {});
    reportScreen.setFilesCount(12);
    reportScreen.setClientsCount(3);
    reportScreen.setSkippedFilesCount(1);
    EXPECT_EQ(reportScreen.reportText(), QStringLiteral("Uploaded 12 files for 3 clients\n1 file skipped"));
    // The label draws the green count in green and the red one in red.
    const QString html = reportScreen.reportTextField()->text();
    EXPECT_LT(html.indexOf(QStringLiteral("#23c472")), html.indexOf(QStringLiteral(" 12 files ")));
    EXPECT_LT(html.indexOf(QStringLiteral("#eb5858")), html.indexOf(QStringLiteral("1 file ")));
    EXPECT_GT(html.indexOf(QStringLiteral("#eb5858")), html.indexOf(QStringLiteral(" 12 files ")));
    reportScreen.resize(700, 300);
    reportScreen.grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-report.png"));
}

TEST_F(BulkUploadScreenTest, RowsShowTheirImagesTheWholeNameOnHoverAndNestedChoosersDisabled) {
    write(QStringLiteral("year/<i>Acme & Co/nested/a.pdf"));
    write(QStringLiteral("year/<i>Acme & Co/sheet.xlsx"));
    write(QStringLiteral("year/loose.docx"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    Directory* acme = topFolder(QStringLiteral("<i>Acme & Co"));
    ASSERT_TRUE(acme);
    Directory* nested = acme->findDirectoryByTitle(QStringLiteral("nested"));
    FileUpload* sheet = nullptr;
    for (FileUpload* file : acme->bulkFileUpload())
        if (file->fileName() == QLatin1String("sheet.xlsx")) sheet = file;
    ASSERT_TRUE(sheet);
    FileUpload* loose = VLBulkUploadState::bulkDirectoryRoot()->bulkFileUpload().first();
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    struct Case {
        ManagedObject* item;
        bool expanded;
        const char* image;
        bool chooser;
    } cases[] = {{acme, false, "ClosedFolder", true},
                 {acme, true, "OpenedFolder", true},
                 {nested, false, "ClosedFolder", false},
                 {sheet, false, "FileExtensionExcel", false},
                 {loose, false, "FileExtensionWord", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const BulkUploadRowDelegate::RowTexts texts = rows->textsFor(c.item, c.expanded);
        EXPECT_EQ(texts.image, QString::fromLatin1(c.image));
        EXPECT_FALSE(BulkUploadRowDelegate::rowImage(texts.image).isNull());
        EXPECT_EQ(texts.clientEnabled, c.chooser);
    }
    // A nested row's chooser opens nothing, by click or by keyboard.
    screen->outlineView()->expandAll();
    const QRect nestedRow = screen->outlineView()->visualRect(screen->model()->indexOf(nested));
    QTest::mouseClick(screen->outlineView()->viewport(), Qt::LeftButton, {},
                      BulkUploadRowDelegate::clientRect(nestedRow).center());
    EXPECT_FALSE(screen->clientsPopover() && screen->clientsPopover()->isVisible());
    // The hover hint: the whole name, shown as it is, never as markup.
    const QString hint = screen->model()->data(screen->model()->indexOf(acme), Qt::ToolTipRole).toString();
    QTextDocument shown;
    shown.setHtml(hint);
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<i>Acme & Co"));
    screen->resize(900, 300);
    screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-rows.png"));
}

TEST_F(BulkUploadScreenTest, TheReportIsSavedWholeWithItsSuffixAndAFailureIsShown) {
    QStringList errors;
    VLBulkUploadReportViewController reportScreen([&errors](const QString& text) { errors.append(text); }, {});
    reportScreen.setFilesCount(1);
    reportScreen.setClientsCount(1);
    reportScreen.setSkippedFilesCount(0);
    EXPECT_EQ(reportScreen.reportText(), QStringLiteral("Uploaded 1 file for 1 client\n0 files skipped"));
    reportScreen.setCsvReportString(QString());
    EXPECT_TRUE(reportScreen.downloadReportButton()->isHidden());
    reportScreen.setCsvReportString(QStringLiteral("Client,File Path,Error\n\"A, B\",/x,Unknown error\n"));
    EXPECT_FALSE(reportScreen.downloadReportButton()->isHidden());
    QString chosen = tree.filePath(QStringLiteral("report"));
    reportScreen.setSavePathChooser([&chosen](std::function<void(const QString&)> done) { done(chosen); });
    reportScreen.downloadReportButtonDidClick();
    QFile saved(tree.filePath(QStringLiteral("report.csv")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("Client,File Path,Error\n\"A, B\",/x,Unknown error\n"));
    EXPECT_TRUE(errors.isEmpty());
    chosen = tree.filePath(QStringLiteral("missing-folder/report.csv"));
    reportScreen.downloadReportButtonDidClick();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(BulkUploadScreenTest, TheKeyboardOpensARowsChooserAndItsChoiceStaysWithThatRow) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    write(QStringLiteral("year/one/a.pdf"));
    write(QStringLiteral("year/two/b.pdf"));
    write(QStringLiteral("year/two/nested/c.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* one = topFolder(QStringLiteral("one"));
    Directory* two = topFolder(QStringLiteral("two"));
    screen->outlineView()->setFocus();
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(one));
    QTest::keyClick(screen->outlineView(), Qt::Key_Return);
    ASSERT_TRUE(screen->clientsPopover());
    EXPECT_EQ(screen->chooserItem(), one);
    // The selection moves on while the list is open; the choice stays with
    // the row whose chooser was opened.
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(two));
    const int aliceRow = int(screen->arrangedClients().indexOf(alice));
    ASSERT_GE(aliceRow, 0);
    screen->popoverViewControllerDidSelectRow(screen->clientsPopover(), aliceRow);
    EXPECT_EQ(one->bulkClient(), alice);
    EXPECT_EQ(two->bulkClient(), nullptr);

    // A nested folder has no chooser.
    Directory* nested = two->findDirectoryByTitle(QStringLiteral("nested"));
    screen->outlineView()->expandAll();
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(nested));
    screen->openClientChooserForItem(nested);
    EXPECT_EQ(screen->chooserItem(), one);
    if (screen->clientsPopover() && screen->clientsPopover()->popoverController())
        screen->clientsPopover()->popoverController()->forceClosePopover();
}

TEST_F(BulkUploadScreenTest, AnEmptiedSearchShowsEveryClientAndIgnoresTheOldSearchsAnswer) {
    storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    write(QStringLiteral("year/one/a.pdf"));
    // The portal's answer to the search is slow: it comes after the field
    // has been emptied.
    portal->addFault(
        {"GET", "/api/v1/clients", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    makeScreen();
    screen->setClientSearchDelay(std::chrono::milliseconds(0));
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    screen->openClientChooserForItem(topFolder(QStringLiteral("one")));
    ASSERT_TRUE(screen->clientsPopover());
    screen->popoverViewControllerSearchFieldDidChangeValue(screen->clientsPopover(), QStringLiteral("Bob"));
    EXPECT_EQ(screen->arrangedClients().size(), 1);
    const auto bobSearches = [&] {
        std::size_t count = 0;
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            if (request.rawQuery.find("=Bob") != std::string::npos) ++count;
        return count;
    };
    // The search is out, its answer not yet in.
    ASSERT_TRUE(waitUntil([&] { return bobSearches() == 1; }));
    EXPECT_TRUE(screen->clientsController()->downloadInProgress());
    screen->popoverViewControllerSearchFieldDidChangeValue(screen->clientsPopover(), QString());
    EXPECT_EQ(screen->arrangedClients().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return !screen->clientsController()->downloadInProgress(); }));
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The answer for "Bob" does not narrow the emptied search's list.
    EXPECT_EQ(screen->arrangedClients().size(), all<Client>().size());
    EXPECT_EQ(bobSearches(), 1u);
    screen->clientsPopover()->popoverController()->forceClosePopover();
}

TEST_F(BulkUploadScreenTest, TheChoosersFilterIgnoresLetterCaseAndMarks) {
    storeClient(201, QStringLiteral("Zo\u00eb M\u00fcller"), QStringLiteral("ZM"));
    storeClient(202, QStringLiteral("\u00c5sa \u00d8rsted"), QStringLiteral("AO"));
    storeClient(203, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    write(QStringLiteral("year/one/a.pdf"));
    makeScreen();
    // Only the local filter: the portal search waits until the test ends.
    screen->setClientSearchDelay(std::chrono::hours(1));
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    screen->openClientChooserForItem(topFolder(QStringLiteral("one")));
    ASSERT_TRUE(screen->clientsPopover());
    const struct {
        const char* typed;
        QStringList listed;
    } cases[] = {
        {"muller", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"M\u00dcLLER", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"zoe m", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"orsted", {QStringLiteral("\u00c5sa \u00d8rsted")}},
        {"ASA", {QStringLiteral("\u00c5sa \u00d8rsted")}},
        {"as", {QStringLiteral("Alice Smith"), QStringLiteral("\u00c5sa \u00d8rsted")}},
        {"m\u00fcller", {QStringLiteral("Zo\u00eb M\u00fcller")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        screen->popoverViewControllerSearchFieldDidChangeValue(screen->clientsPopover(), QString::fromUtf8(c.typed));
        QStringList listed;
        for (Client* client : screen->arrangedClients()) listed.append(client->accountName());
        EXPECT_EQ(listed, c.listed);
    }
    screen->clientsPopover()->popoverController()->forceClosePopover();
}

TEST_F(BulkUploadScreenTest, TheChooserTakesInClientsAsTheStoreChangesWithoutReloading) {
    storeClient(201, QStringLiteral("Mona M\u00fcller"), QStringLiteral("MM"));
    Client* smith = storeClient(203, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    write(QStringLiteral("year/one/a.pdf"));
    makeScreen();
    screen->setClientSearchDelay(std::chrono::hours(1));
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    screen->openClientChooserForItem(topFolder(QStringLiteral("one")));
    ASSERT_TRUE(screen->clientsPopover());
    screen->popoverViewControllerSearchFieldDidChangeValue(screen->clientsPopover(), QStringLiteral("muller"));
    int resets = 0;
    QObject::connect(screen->clientsPopover()->tableView()->model(), &QAbstractItemModel::modelReset,
                     screen->clientsPopover(), [&] { ++resets; });
    const auto listed = [&] {
        QStringList names;
        for (Client* client : screen->arrangedClients()) names.append(client->accountName());
        return names;
    };
    // A page brings a client the text finds, sorting first, and one it does
    // not find; a client renamed so that the text finds it takes its place.
    storeClient(204, QStringLiteral("Ada Muller"), QStringLiteral("AM"));
    storeClient(205, QStringLiteral("Zed Zinc"), QStringLiteral("ZZ"));
    context()->processPendingChanges();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Ada Muller"), QStringLiteral("Mona M\u00fcller")}));
    smith->setAccountName(QStringLiteral("Alice M\u00fcller-Smith"));
    context()->processPendingChanges();
    EXPECT_EQ(listed(), (QStringList{QStringLiteral("Ada Muller"), QStringLiteral("Alice M\u00fcller-Smith"),
                                     QStringLiteral("Mona M\u00fcller")}));
    EXPECT_EQ(screen->clientsPopover()->tableView()->model()->rowCount(), 3);
    EXPECT_EQ(resets, 0) << "the chooser was reloaded whole";
    screen->clientsPopover()->popoverController()->forceClosePopover();
}

TEST_F(BulkUploadScreenTest, RowsPaintTheirStatusInBothViews) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    Directory* source = storeRoot(alice, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    write(QStringLiteral("year/AS/a.pdf"));
    write(QStringLiteral("year/AS/b.exe"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    bulk::assignClientToFolder(as, alice);
    bulk::applyDefaultRoot(VLBulkUploadState::bulkDirectoryRoot(), alice);
    ASSERT_EQ(as->bulkRoot(), source);
    FileUpload* ready = as->bulkFileUpload().at(0);
    FileUpload* refused = as->bulkFileUpload().at(1);
    BulkUploadRowDelegate* rows = screen->rowDelegate();
    EXPECT_TRUE(rows->textsFor(ready).ready);
    EXPECT_EQ(rows->textsFor(ready).status, QStringLiteral("\u2191 Upload"));
    EXPECT_EQ(rows->textsFor(refused).status, refused->exceptionMessage());
    rows->setRunView(true);
    // Handed to the engine, which names its job (a file the run left out
    // reads "Skipped").
    ready->setUploadJobId(QStringLiteral("JOB"));
    struct Case {
        qint64 status;
        const char* text;
        double bar;
    } cases[] = {{FileUpload::Waiting, "0%", 0},
                 {FileUpload::Done, "Success", -1},
                 {FileUpload::Failed, "Failed", -1},
                 {FileUpload::Cancelled, "Cancelled", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ready->setStatus(c.status);
        EXPECT_EQ(rows->textsFor(ready).status, QString::fromUtf8(c.text));
        EXPECT_EQ(rows->textsFor(ready).progress, c.bar);
    }
    screen->show();
    screen->outlineView()->expandAll();
    screen->setUploadingInProgressCurrentView(true);
    screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-run.png"));
    VLBulkUploadState::setUploadingInProgress(false);
}

TEST_F(BulkUploadScreenTest, SpacePreviewsTheSelectedFileOnly) {
    write(QStringLiteral("year/AS/a.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    screen->outlineView()->expandAll();
    screen->activateWindow();
    screen->outlineView()->setFocus();
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(as));
    ASSERT_TRUE(waitUntil([&] { return screen->outlineView()->hasFocus(); }));
    EXPECT_FALSE(screen->shouldDisplayQuickLook());
    FileUpload* file = as->bulkFileUpload().first();
    screen->outlineView()->setCurrentIndex(screen->model()->indexOf(file));
    ASSERT_TRUE(waitUntil([&] { return screen->outlineView()->hasFocus(); }));
    ASSERT_TRUE(screen->shouldDisplayQuickLook());
    VLPreviewPanelController* panel = VLPreviewPanelController::sharedPanel();
    panel->makeKeyAndOrderFront(screen.get());
    EXPECT_EQ(panel->currentPath(), file->path());
    panel->orderOut();
}

TEST_F(BulkUploadScreenTest, TheSameClientIsOfferedOnceForEveryTopLevelItem) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    Client* bob = storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    write(QStringLiteral("year/one/a.pdf"));
    write(QStringLiteral("year/two/nested/b.pdf"));
    write(QStringLiteral("year/loose.pdf"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    Directory* one = topFolder(QStringLiteral("one"));
    Directory* two = topFolder(QStringLiteral("two"));
    screen->chooseClientForItem(one, alice);
    ASSERT_EQ(recorded.confirmations.size(), 1);
    EXPECT_EQ(recorded.confirmations.first().text, QStringLiteral("Set client for all files and documents?"));
    recorded.answer(true);
    EXPECT_EQ(two->bulkClient(), alice);
    EXPECT_EQ(bulk::filesBelow(two).first()->client(), alice);
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot()->bulkFileUpload().first()->client(), alice);
    // Not asked again for this tree.
    screen->chooseClientForItem(two, bob);
    EXPECT_TRUE(recorded.confirmations.isEmpty());
    EXPECT_EQ(one->bulkClient(), alice);
}

TEST_F(BulkUploadScreenTest, AFileRowLinksToItsDocumentOnlyOnceThePortalHasIt) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("A/S?"));
    Directory* source = storeRoot(alice, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    write(QStringLiteral("year/a.pdf"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    FileUpload* file = VLBulkUploadState::bulkDirectoryRoot()->bulkFileUpload().first();
    bulk::assignClientToFile(file, alice);
    file->setRemoteRootDir(source);
    file->setStatus(FileUpload::Failed);
    screen->openClientLinkForItem(file);
    EXPECT_TRUE(recorded.openedURLs.isEmpty());
    file->setStatus(FileUpload::Done);
    file->setDocId(77);
    screen->openClientLinkForItem(file);
    ASSERT_EQ(recorded.openedURLs.size(), 1);
    EXPECT_TRUE(
        recorded.openedURLs.first().toString(QUrl::FullyEncoded).contains(QStringLiteral("/A%2FS%3F/documents/77")))
        << recorded.openedURLs.first().toString().toStdString();
}

TEST_F(BulkUploadScreenTest, SignOutForgetsTheTreeAndRemovesItsUnpackedArchives) {
    write(QStringLiteral("year/keep.pdf"));
    writeZip(tree.filePath(QStringLiteral("year/Acme.zip")), {{"in.pdf", "x"}});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    const QStringList folders = bulk::unpackFoldersOfTree(VLBulkUploadState::bulkDirectoryRoot());
    ASSERT_EQ(folders.size(), 1);
    VLBulkUploadState::setUploadingInProgress(true);
    bool cleared = false;
    store->clearCoreDataWithCallback([&](VLPersistenceController*, const std::optional<Error>&) { cleared = true; });
    ASSERT_TRUE(waitUntil([&] { return cleared; }));
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    EXPECT_FALSE(VLBulkUploadState::uploadingInProgress());
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folders.first()));
    // The screen still shown drops its rows at once and copes with the
    // cleared tree.
    EXPECT_EQ(screen->model()->rowCount(), 0);
    screen->grab();
    screen->reloadData();
    screen->updateOverallProgress();
    EXPECT_EQ(screen->model()->rowCount(), 0);
}

TEST_F(BulkUploadScreenTest, ARowsDiscardButtonRemovesItAndTheLastRowLeadsBack) {
    write(QStringLiteral("year/one/nested/a.pdf"));
    write(QStringLiteral("year/one/b.pdf"));
    makeScreen();
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    screen->outlineView()->expandAll();
    Directory* one = topFolder(QStringLiteral("one"));
    Directory* nested = one->findDirectoryByTitle(QStringLiteral("nested"));
    FileUpload* inside = nested->bulkFileUpload().first();
    const auto clickDiscard = [&](ManagedObject* item) {
        const QRect row = screen->outlineView()->visualRect(screen->model()->indexOf(item));
        QTest::mouseClick(screen->outlineView()->viewport(), Qt::LeftButton, {},
                          BulkUploadRowDelegate::discardRect(row).center());
    };
    QPointer<Directory> nestedRecord(nested);
    QPointer<FileUpload> insideRecord(inside);
    clickDiscard(nested);
    // The row goes at once, its records a slice at a time.
    EXPECT_FALSE(screen->model()->indexOf(nested).isValid());
    EXPECT_TRUE(waitUntil(
        [&] { return (!nestedRecord || nestedRecord->isDeleted()) && (!insideRecord || insideRecord->isDeleted()); }));
    EXPECT_FALSE(one->isDeleted());
    EXPECT_TRUE(recorded.navigation.isEmpty());
    clickDiscard(one);
    EXPECT_EQ(recorded.navigation.last(), QStringLiteral("files"));
    // Nothing on disk is touched.
    EXPECT_TRUE(QFileInfo::exists(tree.filePath(QStringLiteral("year/one/nested/a.pdf"))));
}

TEST_F(BulkUploadScreenTest, AHiddenScreenDoesNotEndTheRunUntilShownAgain) {
    write(QStringLiteral("year/AS/a.pdf"), "a");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(waitUntil([&] { return as->isBulkReady(); }));
    FileUpload* upload = bulk::filesBelow(as).first();
    screen->uploadFilesButtonDidClick();
    screen->hide();
    ASSERT_TRUE(waitUntil([&] { return upload->status() == FileUpload::Done; }));
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(report.has_value());
    EXPECT_TRUE(VLBulkUploadState::uploadingInProgress());
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 1);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// The unpack folders of this process. The unpack root is shared by every
// program run with the same temporary folder, and the other test programs
// running beside this one unpack into it too: only folders named after
// this process (its id first) are ours to count.
QStringList ownUnpackFolders() {
    const QString root = VLZip::archivesRootFolder();
    if (root.isEmpty()) return {};
    const QString prefix = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    QStringList ours;
    for (const QString& folder : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (folder.startsWith(prefix)) ours.append(folder);
    return ours;
}

// After one search, the emptied chooser's bottom asks for the whole list's
// next page, where it stood, not the search's (which has ended).
TEST_F(BulkUploadScreenTest, AfterASearchTheEmptiedChooserPagesOnThroughTheWholeList) {
    addPortalClients({{104, "Yates Yard"}, {105, "Zed Zinc"}});
    write(QStringLiteral("year/one/a.pdf"));
    makeScreen();
    screen->setClientSearchDelay(std::chrono::milliseconds(0));
    screen->clientsController()->setPerPage(1);
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    screen->openClientChooserForItem(topFolder(QStringLiteral("one")));
    VLPopoverViewController* list = screen->clientsPopover();
    ASSERT_TRUE(list);
    const auto wholeListPages = [this] { return wholeListClientPages(); };
    const auto idle = [this] { return !screen->clientsController()->downloadInProgress(); };
    // The opened chooser asked for the first page.
    ASSERT_TRUE(waitUntil([&] { return wholeListPages().size() == 1; }));
    ASSERT_TRUE(waitUntil(idle));

    screen->popoverViewControllerSearchFieldDidChangeValue(list, QStringLiteral("nor"));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            if (request.query.count("q[account_name_or_code_cont]")) return true;
        return false;
    }));
    ASSERT_TRUE(waitUntil(idle));
    screen->popoverViewControllerSearchFieldDidChangeValue(list, QString());

    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return wholeListPages().size() >= 2; })) << "no page asked after the search";
    ASSERT_TRUE(waitUntil(idle));
    for (int i = 0; i < 6 && wholeListPages().size() < 5; ++i) {
        screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
        ASSERT_TRUE(waitUntil(idle));
    }
    EXPECT_EQ(wholeListPages(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(screen->arrangedClients().size(), 5);
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    list->popoverController()->forceClosePopover();
}

// An archive that cannot be unpacked and holds hidden files is not sent
// whole: its row and the report say why, naming them, and the portal never
// gets it; the rest of the folder goes up.
TEST_F(BulkUploadScreenTest, ARefusedArchiveWithHiddenFilesIsHeldBackNamingThemAndNeverSent) {
    const QString hold =
        VLFileUploadsController::hiddenFilesHoldReason({QStringLiteral(".env"), QStringLiteral("Docs/.git/config")});
    for (const RefusedArchive& refused : refusedArchivesWithHiddenFiles()) {
        SCOPED_TRACE(refused.reason);
        QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
        write(QStringLiteral("year/as/Secrets.zip"), refused.bytes);
        write(QStringLiteral("year/as/W-2.pdf"), "w2");
        report.reset();
        recorded.errors.clear();
        makeScreen();
        chooseFolder(QStringLiteral("year"));
        Directory* alice = topFolder(QStringLiteral("as"));
        ASSERT_TRUE(alice);
        ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
        FileUpload* archive = fileBelow(alice, QStringLiteral("Secrets.zip"));
        ASSERT_TRUE(archive);
        EXPECT_EQ(screen->rowDelegate()->textsFor(archive).status, hold);
        ASSERT_EQ(recorded.errors.size(), 1);
        EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("hidden files it holds: .env, Docs/.git/config")))
            << recorded.errors.first().toStdString();

        const std::size_t before = requests().size();
        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report->filesCount, 1);
        EXPECT_EQ(report->skippedFilesCount, 1);
        ASSERT_EQ(report->rows.size(), 1);
        EXPECT_EQ(report->rows.first().path, tree.filePath(QStringLiteral("year/as/Secrets.zip")));
        EXPECT_TRUE(report->rows.first().error.startsWith(hold)) << report->rows.first().error.toStdString();
        QStringList sent;
        const auto all = requests();
        for (std::size_t i = before; i < all.size(); ++i)
            for (const auto& file : all[i].files) sent.append(QString::fromStdString(file.filename));
        EXPECT_EQ(sent, QStringList{"W-2.pdf"});
        screen.reset();
        VLBulkUploadState::reset();
    }
}

// A held archive's status ("Failure: cannot be unpacked, and ...") is far
// longer than its column: the row says why it is held after the name,
// where there is room, in the failure's colour, and the tooltip keeps the
// whole status and why it was not unpacked.
TEST_F(BulkUploadScreenTest, AHeldArchivesRowSaysWhyItIsHeldWhereThereIsRoom) {
    write(QStringLiteral("year/as/Secrets.zip"), refusedArchivesWithHiddenFiles().front().bytes);
    write(QStringLiteral("year/as/W-2.pdf"), "w2");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* alice = topFolder(QStringLiteral("as"));
    ASSERT_TRUE(alice);
    ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
    FileUpload* archive = fileBelow(alice, QStringLiteral("Secrets.zip"));
    ASSERT_TRUE(archive);
    const BulkUploadRowDelegate::RowTexts texts = screen->rowDelegate()->textsFor(archive);
    EXPECT_EQ(texts.status, VLFileUploadsController::hiddenFilesHoldReason(
                                {QStringLiteral(".env"), QStringLiteral("Docs/.git/config")}));
    EXPECT_EQ(texts.note, QStringLiteral("holds hidden files (.env, Docs/.git/config): not uploaded"));
    EXPECT_EQ(texts.noteColor, texts.statusColor);
    const QStringList tip = screen->rowDelegate()->toolTipLinesFor(archive);
    EXPECT_TRUE(tip.contains(texts.status)) << tip.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(tip.contains(archive->unpackErrorString())) << tip.join(QLatin1Char('\n')).toStdString();
    // So for every reason an archive is held; any other message has none.
    for (const auto& [name, reason] : {std::pair{VLFileUploadsController::unreadNamesHoldReason(),
                                                 QStringLiteral("not every name in it can be read (it may hold "
                                                                "hidden files): not uploaded")},
                                       std::pair{VLFileUploadsController::namesApartHoldReason(QStringLiteral(
                                                     "its entry \u201cnotes.txt\u201d is missing from its directory")),
                                                 QStringLiteral("its entry \u201cnotes.txt\u201d is missing from "
                                                                "its directory: not uploaded")}}) {
        EXPECT_EQ(VLFileUploadsController::holdReasonDetail(name), reason);
    }
    EXPECT_TRUE(VLFileUploadsController::holdReasonDetail(QStringLiteral("Failed")).isEmpty());
}

// In bulk as in the files list, a refused archive whose entries' own
// headers, or an archive inside it, name what its directory does not is
// skipped: its row, the message and the report name the hidden file or the
// entry read apart, and neither it nor its secret reaches the portal.
TEST_F(BulkUploadScreenTest, AnArchiveReadApartByItsOwnHeadersOrInsideIsHeldNamingTheName) {
    for (const ArchiveReadApart& apart : archivesReadApart()) {
        SCOPED_TRACE(apart.shape);
        QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
        write(QStringLiteral("year/as/Secrets.zip"), apart.bytes);
        write(QStringLiteral("year/as/W-2.pdf"), "w2");
        report.reset();
        recorded.errors.clear();
        makeScreen();
        chooseFolder(QStringLiteral("year"));
        Directory* alice = topFolder(QStringLiteral("as"));
        ASSERT_TRUE(alice);
        ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
        FileUpload* archive = fileBelow(alice, QStringLiteral("Secrets.zip"));
        ASSERT_TRUE(archive);
        const QString status = screen->rowDelegate()->textsFor(archive).status;
        EXPECT_TRUE(status.startsWith(QStringLiteral("Failure: cannot be unpacked, and "))) << status.toStdString();
        EXPECT_TRUE(status.contains(apart.named)) << status.toStdString();
        ASSERT_EQ(recorded.errors.size(), 1);
        EXPECT_TRUE(recorded.errors.first().contains(apart.named)) << recorded.errors.first().toStdString();
        EXPECT_FALSE(recorded.errors.first().contains(QStringLiteral(".)"))) << recorded.errors.first().toStdString();

        const std::size_t before = requests().size();
        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report->filesCount, 1);
        EXPECT_EQ(report->skippedFilesCount, 1);
        ASSERT_EQ(report->rows.size(), 1);
        EXPECT_EQ(report->rows.first().path, tree.filePath(QStringLiteral("year/as/Secrets.zip")));
        EXPECT_TRUE(report->rows.first().error.contains(apart.named)) << report->rows.first().error.toStdString();
        QStringList sent;
        bool secretSent = false;
        const auto all = requests();
        for (std::size_t i = before; i < all.size(); ++i) {
            for (const auto& file : all[i].files) {
                sent.append(QString::fromStdString(file.filename));
                secretSent = secretSent || file.content.find("AWS_SECRET") != std::string::npos;
            }
        }
        EXPECT_EQ(sent, QStringList{"W-2.pdf"});
        EXPECT_FALSE(secretSent);
        screen.reset();
        VLBulkUploadState::reset();
    }
}

// In bulk as in the files list, an archive goes up whole only when every
// name in it was read and none is hidden, whatever its shape; one that may
// not is skipped with the reason, which its row and the report give.
TEST_F(BulkUploadScreenTest, AnArchiveGoesUpWholeOnlyWhenEveryNameInItWasReadAndNoneIsHidden) {
    const QString heldForHidden = VLFileUploadsController::hiddenFilesHoldReason({}).section(QLatin1Char('('), 0, 0);
    for (const bool hidden : {false, true}) {
        for (const ArchiveShape& shape : archiveShapes(hidden)) {
            SCOPED_TRACE(std::string(shape.name) + (hidden ? ", with hidden files" : ""));
            QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
            write(QStringLiteral("year/as/Secrets.zip"), shape.bytes);
            write(QStringLiteral("year/as/W-2.pdf"), "w2");
            report.reset();
            recorded.errors.clear();
            makeScreen();
            chooseFolder(QStringLiteral("year"));
            Directory* alice = topFolder(QStringLiteral("as"));
            ASSERT_TRUE(alice);
            ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
            FileUpload* archive = fileBelow(alice, QStringLiteral("Secrets.zip"));
            if (shape.outcome == ShapeOutcome::HeldForHidden) {
                ASSERT_TRUE(archive);
                EXPECT_TRUE(screen->rowDelegate()->textsFor(archive).status.startsWith(heldForHidden))
                    << screen->rowDelegate()->textsFor(archive).status.toStdString();
            } else if (shape.outcome == ShapeOutcome::HeldForUnread) {
                ASSERT_TRUE(archive);
                screen->outlineView()->expandAll();
                QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
                screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/bulk-archive-names-unread.png"));
                EXPECT_EQ(screen->rowDelegate()->textsFor(archive).status,
                          VLFileUploadsController::unreadNamesHoldReason());
            } else if (shape.outcome == ShapeOutcome::SentWhole) {
                ASSERT_TRUE(archive);
                EXPECT_EQ(screen->rowDelegate()->textsFor(archive).status, QStringLiteral("\u2191 Upload as .zip"));
            }

            const std::size_t before = requests().size();
            screen->uploadFilesButtonDidClick();
            ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
            QStringList sent;
            const auto all = requests();
            for (std::size_t i = before; i < all.size(); ++i)
                for (const auto& file : all[i].files) sent.append(QString::fromStdString(file.filename));
            sent.sort();
            QStringList expected{QStringLiteral("W-2.pdf")};
            if (shape.outcome == ShapeOutcome::Unpacked) expected += {"notes.txt", "report.pdf", "scan.pdf"};
            if (shape.outcome == ShapeOutcome::SentWhole) expected += QStringLiteral("Secrets.zip");
            expected.sort();
            QStringList reported;
            for (const bulk::ReportRow& row : report->rows)
                reported.append(row.path + QStringLiteral(": ") + row.error);
            EXPECT_EQ(sent, expected) << reported.join(QLatin1Char('\n')).toStdString();
            if (shape.outcome == ShapeOutcome::HeldForHidden) {
                bool reported = false;
                for (const bulk::ReportRow& row : report->rows)
                    reported = reported || (row.path == tree.filePath(QStringLiteral("year/as/Secrets.zip")) &&
                                            row.error.startsWith(heldForHidden));
                EXPECT_TRUE(reported);
            }
            screen.reset();
            VLBulkUploadState::reset();
        }
    }
}

// An archive with nothing to upload gets no portal folder: its row says
// what the files list says, the report names it, and nothing of it is sent.
TEST_F(BulkUploadScreenTest, AnArchiveWithNothingToUploadSaysSoAndMakesNoPortalFolder) {
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", rawZip({})},
        {"only folders", rawZip({{"Scans/", ""}, {"Scans/2024/", ""}})},
        {"only macOS's files", rawZip({{"__MACOSX/", ""}, {"__MACOSX/._report.pdf", "fork"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
        write(QStringLiteral("year/as/Hollow.zip"), c.bytes);
        write(QStringLiteral("year/as/W-2.pdf"), "w2");
        report.reset();
        makeScreen();
        chooseFolder(QStringLiteral("year"));
        Directory* alice = topFolder(QStringLiteral("as"));
        ASSERT_TRUE(alice);
        ASSERT_TRUE(waitUntil([&] { return alice->isBulkReady(); }));
        EXPECT_TRUE(alice->children().isEmpty());
        FileUpload* archive = fileBelow(alice, QStringLiteral("Hollow.zip"));
        ASSERT_TRUE(archive);
        const QString says = QStringLiteral("The archive \u201cHollow.zip\u201d holds no file to upload.");
        EXPECT_EQ(screen->rowDelegate()->textsFor(archive).status, says);

        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
        EXPECT_EQ(report->filesCount, 1);
        ASSERT_EQ(report->rows.size(), 1);
        EXPECT_EQ(report->rows.first().error, says);
        EXPECT_FALSE(portalWasToldOf("Hollow"));
        EXPECT_FALSE(uploadedFileNames().contains(QStringLiteral("Hollow.zip")));
        // The archive's unpack folder, asked to go once nothing came out of
        // it, goes on the remover's worker, which a loaded machine may not
        // have run yet.
        ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
        EXPECT_EQ(ownUnpackFolders(), QStringList());
        screen.reset();
        VLBulkUploadState::reset();
    }
}

// Choosing a folder with archives leaves the window's thread free: the tree
// comes once they are unpacked, the screen says so meanwhile and nothing
// can be sent; Back stops the unpacking and leaves nothing on disk.
TEST_F(BulkUploadScreenTest, ArchivesAreUnpackedOffTheWindowsThreadAndBackStopsThem) {
    write(QStringLiteral("year/as/W-2.pdf"), "w2");
    const QByteArray large(8 * 1024 * 1024, 'x');
    std::vector<RawEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({QByteArray("scan") + QByteArray::number(i) + ".pdf", large});
    write(QStringLiteral("year/as/Scans.zip"), rawZip(entries));
    makeScreen();
    screen->setFolderChooser([this](std::function<void(const QUrl&)> done) {
        done(QUrl::fromLocalFile(tree.filePath(QStringLiteral("year"))));
    });
    screen->show();
    screen->viewDidAppear();
    // The folder is read first, then its archives unpacked.
    ASSERT_TRUE(
        waitUntil([&] { return screen->counterTextField()->text() != QStringLiteral("Reading the folder\u2026"); }));
    // Back at once from the window's thread: it was never held.
    EXPECT_TRUE(screen->unpackingArchives());
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Unpacking archives\u2026"));
    EXPECT_FALSE(screen->uploadFilesButton()->isEnabled());
    screen->backButtonDidClick();
    EXPECT_FALSE(screen->unpackingArchives());
    EXPECT_EQ(recorded.navigation, QStringList{"files"});
    // Whatever the worker made goes, and no tree comes.
    ASSERT_TRUE(waitUntil(
        [&] { return fileslist::waitForUnpacking(std::chrono::milliseconds(0)) && ownUnpackFolders().isEmpty(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);

    // Chosen again and left to finish, the tree comes with the archive's files.
    recorded.navigation.clear();
    chooseFolder(QStringLiteral("year"));
    Directory* alice = topFolder(QStringLiteral("as"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(bulk::filesBelow(alice).size(), 9);
    EXPECT_EQ(screen->counterTextField()->text().startsWith(QStringLiteral("Files to upload")), true);
}

// The searches the matching sent: one per folder name.
std::vector<std::string> folderSearches(const std::vector<portal::RecordedRequest>& requests) {
    std::vector<std::string> names;
    for (const auto& request : requests) {
        const auto search = request.query.find("q[account_name_or_code_cont]");
        if (search != request.query.end()) names.push_back(search->second);
    }
    return names;
}

TEST_F(BulkUploadScreenTest, AScreenShownAgainDuringAMatchGoesOnMatchingWhereItStood) {
    // Only the portal's search finds these clients, and each search and
    // each client's folders answer late: the person goes Back while the
    // matching runs (a matched client's folders still on their way), and
    // returns.
    const std::vector<qint64> ids = clientsWithFolders(6, false);
    portal->addFault(
        {"GET", "/api/v1/clients", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    portal->addFault(
        {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(2000)});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    QList<QPointer<Directory>> folders;
    for (Directory* child : root->children()) folders.append(child);
    ASSERT_EQ(folders.size(), 6);
    ASSERT_TRUE(waitUntil([&] { return folderSearches(requestsTo("GET", "/api/v1/clients")).size() >= 2; }));
    // Until its search has answered, a folder's rows say it is being
    // matched.
    EXPECT_EQ(screen->rowDelegate()->textsFor(folders.last()).status, VLBulkUploadViewController::matchingText());
    EXPECT_EQ(screen->rowDelegate()->textsFor(folders.last()->bulkFileUpload().first()).status,
              VLBulkUploadViewController::matchingText());

    // Back: the main window throws the screen away; Bulk Upload makes a new
    // one over the same tree (no folder is asked for).
    screen.reset();
    makeScreen();
    bool folderAsked = false;
    screen->setFolderChooser([&folderAsked](std::function<void(const QUrl&)> done) {
        folderAsked = true;
        done(QUrl());
    });
    screen->show();
    screen->viewDidAppear();
    EXPECT_FALSE(folderAsked);
    EXPECT_TRUE(screen->matchingInProgress());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(folders.begin(), folders.end(),
                           [](const QPointer<Directory>& folder) { return folder && folder->isBulkReady(); });
    })) << "the matching did not go on";
    EXPECT_FALSE(screen->matchingInProgress());
    for (int i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(folders[i]->bulkClient());
        EXPECT_EQ(folders[i]->bulkClient()->id_(), ids[std::size_t(i)]);
        EXPECT_EQ(screen->rowDelegate()->textsFor(folders[i]).status, QStringLiteral("\u2191 Upload"));
    }
    // Each client's folders asked for once, or twice when the first screen
    // went before they came.
    for (const qint64 id : ids) EXPECT_LE(folderListRequestsOf(id), 2) << id;
    // Each folder searched once, the one whose answer the first screen did
    // not wait for once more at most.
    const std::vector<std::string> searches = folderSearches(requestsTo("GET", "/api/v1/clients"));
    EXPECT_LE(searches.size(), folders.size() + 1u);
    for (const QPointer<Directory>& folder : folders)
        EXPECT_NE(std::find(searches.begin(), searches.end(), folder->name().toStdString()), searches.end())
            << folder->name().toStdString();
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BulkUploadScreenTest, AScreenShownAgainAfterAFailedSearchKeepsTheFailureAndSearchesAgain) {
    clientsWithFolders(3, false);
    // The second search fails; the portal answers again afterwards.
    portal->addFault({"GET", "/api/v1/clients", 2, portal::Fault::Kind::status, 500, "{}"});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    const QList<Directory*> folders = root->children();
    ASSERT_EQ(folders.size(), 3);
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    ASSERT_EQ(recorded.errors.size(), 1);
    const QString failure = screen->rowDelegate()->textsFor(folders[1]).status;
    ASSERT_TRUE(failure.startsWith(QStringLiteral("Network failure: no client could be matched")))
        << failure.toStdString();

    screen.reset();
    makeScreen();
    screen->show();
    // The new screen's rows still say why, before anything is asked again.
    for (Directory* folder : {folders[1], folders[2]}) {
        SCOPED_TRACE(folder->name().toStdString());
        EXPECT_EQ(screen->rowDelegate()->textsFor(folder).status.toStdString(), failure.toStdString());
        EXPECT_EQ(screen->rowDelegate()->textsFor(folder->bulkFileUpload().first()).status.toStdString(),
                  failure.toStdString());
    }
    const std::size_t searchesBefore = folderSearches(requestsTo("GET", "/api/v1/clients")).size();
    screen->viewDidAppear();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(folders.begin(), folders.end(), [](Directory* folder) { return folder->isBulkReady(); });
    })) << "the failed folders were not searched again";
    // The two folders without an answer, searched once each.
    EXPECT_EQ(folderSearches(requestsTo("GET", "/api/v1/clients")).size(), searchesBefore + 2);
    EXPECT_EQ(recorded.errors.size(), 1);
    screen->uploadFiles();
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    EXPECT_EQ(report->filesCount, 3);
    EXPECT_TRUE(report->rows.isEmpty()) << report->csvReportString.toStdString();
}

TEST_F(BulkUploadScreenTest, UploadDuringAMatchNamesTheWaitingFoldersAndReportsThemAsNotSearched) {
    clientsWithFolders(4, false);
    // Every search answers late, every document later still: an answer that
    // came after the upload started would arrive while the run goes on.
    portal->addFault(
        {"GET", "/api/v1/clients", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(3000)});
    portal->addFault(
        {"POST", "/api/v1/clients/*", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(6000)});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    const QList<Directory*> folders = root->children();
    ASSERT_EQ(folders.size(), 4);
    ASSERT_TRUE(waitUntil([&] { return folders[0]->isBulkReady(); }, 30000));
    ASSERT_TRUE(screen->matchingInProgress());
    ASSERT_TRUE(screen->uploadFilesButton()->isEnabled());

    screen->uploadFilesButtonDidClick();
    ASSERT_EQ(recorded.confirmations.size(), 1);
    {
        const RecordedDialogs::Confirmation& question = recorded.confirmations.first();
        EXPECT_TRUE(question.cancelByDefault);
        EXPECT_EQ(question.cancelTitle, QStringLiteral("WAIT"));
        EXPECT_EQ(question.confirmTitle, QStringLiteral("UPLOAD NOW"));
        EXPECT_TRUE(question.text.startsWith(QStringLiteral("3 folders are still being matched to clients: ")))
            << question.text.toStdString();
        for (Directory* folder : folders.mid(1))
            EXPECT_TRUE(question.text.contains(QStringLiteral("\u201c%1\u201d").arg(folder->name())))
                << question.text.toStdString();
        EXPECT_FALSE(question.text.contains(folders[0]->name())) << question.text.toStdString();
    }
    // WAIT: nothing goes, the matching goes on.
    recorded.answer(false);
    EXPECT_FALSE(VLBulkUploadState::uploadingInProgress());
    EXPECT_TRUE(screen->matchingInProgress());

    // The second folder's search, sent as the first answered, has reached
    // the portal: what the portal records from now on came after it.
    ASSERT_TRUE(waitUntil([&] { return folderSearches(requestsTo("GET", "/api/v1/clients")).size() >= 2; }));
    screen->uploadFilesButtonDidClick();
    ASSERT_EQ(recorded.confirmations.size(), 1);
    const std::size_t searchesAtUpload = folderSearches(requestsTo("GET", "/api/v1/clients")).size();
    recorded.answer(true);
    EXPECT_FALSE(screen->matchingInProgress());
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }, 60000));
    EXPECT_EQ(report->filesCount, 1);
    // The folders still waiting went without a client, and say why; none is
    // said to have no account or an unknown error.
    QStringList errors;
    for (const bulk::ReportRow& row : report->rows) errors.append(row.error);
    EXPECT_FALSE(errors.isEmpty());
    for (const QString& error : errors) EXPECT_EQ(error.toStdString(), bulk::notMatchedYetText().toStdString());
    // No search went out after the upload started, and no folder of the
    // run got a client under it.
    EXPECT_EQ(folderSearches(requestsTo("GET", "/api/v1/clients")).size(), searchesAtUpload);
    for (Directory* folder : folders.mid(1)) EXPECT_EQ(folder->bulkClient(), nullptr) << folder->name().toStdString();
}

TEST_F(BulkUploadScreenTest, OneClientForAllSaysWhichMatchedFoldersItWouldChangeAndDefaultsToChangingNothing) {
    Client* alice = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    Client* bob = storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    Client* northwind = storeClient(103, QStringLiteral("Northwind"), QStringLiteral("NW"));
    for (const char* path : {"year/AS/a.pdf", "year/BCJ/b.pdf", "year/Unknown/c.pdf", "solo/AS/a.pdf",
                             "solo/Unknown/c.pdf", "solo/Nobody/d.pdf"})
        write(QString::fromLatin1(path));
    const QString changing = QStringLiteral(
        "Set client for all files and documents?\nYES also gives 2 folders already matched to other clients to "
        "Northwind.");
    const QString plain = QStringLiteral("Set client for all files and documents?");
    struct Case {
        const char* what;
        const char* tree;
        Client* chosen;
        QString text;
        bool cancelByDefault;
        bool answer;
        // The clients of the top folders afterwards, by name.
        std::vector<std::pair<const char*, Client*>> clients;
    };
    const Case cases[] = {
        {"two matched folders change: the question says so, and no keeps them",
         "year",
         northwind,
         changing,
         true,
         false,
         {{"AS", alice}, {"BCJ", bob}, {"Unknown", northwind}}},
        {"YES still gives every folder the client",
         "year",
         northwind,
         changing,
         true,
         true,
         {{"AS", northwind}, {"BCJ", northwind}, {"Unknown", northwind}}},
        {"only folders of the same client or none: the plain question",
         "solo",
         alice,
         plain,
         false,
         true,
         {{"AS", alice}, {"Unknown", alice}, {"Nobody", alice}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        VLBulkUploadState::reset();
        recorded.confirmations.clear();
        makeScreen();
        chooseFolder(QString::fromLatin1(each.tree));
        ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
        screen->chooseClientForItem(topFolder(QStringLiteral("Unknown")), each.chosen);
        ASSERT_EQ(recorded.confirmations.size(), 1);
        const RecordedDialogs::Confirmation question = recorded.confirmations.first();
        EXPECT_EQ(question.text.toStdString(), each.text.toStdString());
        EXPECT_EQ(question.title, QStringLiteral("Select client"));
        EXPECT_EQ(question.cancelTitle, QStringLiteral("CANCEL"));
        EXPECT_EQ(question.confirmTitle, QStringLiteral("YES"));
        EXPECT_EQ(question.cancelByDefault, each.cancelByDefault);
        recorded.answer(each.answer);
        for (const auto& [name, client] : each.clients) {
            SCOPED_TRACE(name);
            Directory* folder = topFolder(QString::fromLatin1(name));
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->bulkClient(), client);
            EXPECT_EQ(folder->bulkFileUpload().first()->client(), client);
        }
        screen.reset();
    }
}

TEST_F(BulkUploadScreenTest, AFileWhoseClientsFoldersHadNotComeIsNotSaidToHaveNone) {
    storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    // The client's folders are still on their way when Upload is pressed.
    portal->addFault(
        {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(5000)});
    write(QStringLiteral("year/AS/a.pdf"));
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* as = topFolder(QStringLiteral("AS"));
    ASSERT_TRUE(as);
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    ASSERT_TRUE(as->bulkClient());
    ASSERT_FALSE(as->isBulkReady());
    // Its rows say the folders are on their way, and Upload asks first.
    EXPECT_EQ(screen->rowDelegate()->textsFor(as).status, BulkUploadRowDelegate::foldersLoadingText());
    EXPECT_EQ(screen->rowDelegate()->textsFor(as->bulkFileUpload().first()).status,
              BulkUploadRowDelegate::foldersLoadingText());
    screen->uploadFilesButtonDidClick();
    ASSERT_EQ(recorded.confirmations.size(), 1);
    EXPECT_TRUE(recorded.confirmations.first().cancelByDefault);
    EXPECT_EQ(recorded.confirmations.first().text.toStdString(),
              "1 folder is still waiting for its client\u2019s folders from the portal: \u201cAS\u201d.\nIf you "
              "upload now, their files are not uploaded.");
    recorded.answer(true);
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }));
    ASSERT_EQ(report->rows.size(), 1) << report->csvReportString.toStdString();
    EXPECT_EQ(report->rows.first().error.toStdString(),
              "Not uploaded: the folders of Alice Smith had not come from the portal when the upload started");
}

// A second bulk of the same folders: the first one matched every folder
// and stored each client's folders, then was discarded. The second matches
// from the store, and its look-ups of the clients' folders are on their way
// when the person goes Back; Bulk Upload again asks the portal once more
// for each of them, however recent the first tree's look-ups, and every
// file goes. No row says a client has no folder while its folders have not
// come.
TEST_F(BulkUploadScreenTest, ASecondTreeLeftByBackAsksAgainForEveryClientWhoseFoldersHadNotCome) {
    const std::vector<qint64> ids = clientsWithFolders(6, false);
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(root->children().begin(), root->children().end(),
                           [](Directory* folder) { return folder->isBulkReady(); });
    }));
    screen->discardUploadFiles();
    recorded.answer(true);
    ASSERT_EQ(VLBulkUploadState::bulkDirectoryRoot(), nullptr);
    screen.reset();

    // Later, the same folders again; the portal holds the clients' folders.
    advanceClock(60000);
    portal->holdRequests("GET", "/api/v1/clients/*");
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    QList<QPointer<Directory>> folders;
    for (Directory* child : root->children()) folders.append(child);
    ASSERT_EQ(folders.size(), 6);
    // Every folder is matched from the store, a few a turn of the event
    // loop, and every client's look-up has reached the portal: none still
    // on its way is counted after the count taken below.
    ASSERT_TRUE(waitUntil([&] {
        return portal->heldRequests() >= static_cast<int>(ids.size()) &&
               std::all_of(folders.begin(), folders.end(),
                           [](const QPointer<Directory>& folder) { return folder && folder->bulkClient(); });
    }));
    // Back, moments later: the look-ups go with the screen (those the
    // client gave up on meanwhile failed: not one of them answered).
    std::map<qint64, int> asked;
    screen.reset();
    portal->releaseHeldRequests();
    for (const qint64 id : ids) asked[id] = folderListRequestsOf(id);
    advanceClock(1000);
    recorded.errors.clear();

    makeScreen();
    screen->setFolderChooser([](std::function<void(const QUrl&)>) { FAIL() << "a folder was asked for again"; });
    screen->show();
    screen->viewDidAppear();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(folders.begin(), folders.end(),
                           [](const QPointer<Directory>& folder) { return folder && folder->isBulkReady(); });
    })) << "the clients' folders were not asked for again";
    for (const qint64 id : ids) EXPECT_EQ(folderListRequestsOf(id), asked[id] + 1) << id;
    screen->uploadFilesButtonDidClick();
    EXPECT_TRUE(recorded.confirmations.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return report.has_value(); }, 60000));
    EXPECT_EQ(report->filesCount, 6);
    EXPECT_TRUE(report->rows.isEmpty()) << report->csvReportString.toStdString();
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

// The portal stops answering while the screen stays open, then answers
// again: the matching goes on by itself, with one message for the outage
// and one request a retry while it lasts. Searches for the clients, and
// look-ups of their folders.
TEST_F(BulkUploadScreenTest, AnOutageThatEndsWhileTheScreenStaysOpenLetsTheMatchingGoOnByItself) {
    struct Case {
        const char* what;
        bool stored;       // the clients are stored: only their folders are asked for
        qint64 firstId;    // of the case's own clients
        const char* path;  // what the portal fails (a fault's pattern)
        QString failure;   // how a failed row begins
    };
    const Case cases[] = {
        {"the searches fail", false, 5001, "/api/v1/clients",
         QStringLiteral("Network failure: no client could be matched")},
        {"the folder look-ups fail", true, 6001, "/api/v1/clients/*",
         QStringLiteral("Network failure: the folders of ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VLBulkUploadState::reset();
        recorded = {};
        portal->clearFaults();
        QDir(tree.filePath(QStringLiteral("year"))).removeRecursively();
        clientsWithFolders(3, c.stored, c.firstId);
        portal->addFault({"GET", c.path, 0, portal::Fault::Kind::status, 503, "{}"});
        // The requests the fault answers.
        const std::string pattern = c.path;
        const auto failing = [&] {
            std::size_t n = 0;
            for (const auto& request : requests())
                if (request.method == "GET" &&
                    (pattern.back() == '*' ? request.path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0
                                           : request.path == pattern))
                    ++n;
            return n;
        };
        const std::size_t failingBefore = failing();
        makeScreen();
        screen->setRetryDelay(std::chrono::milliseconds(50));
        chooseFolder(QStringLiteral("year"));
        Directory* root = VLBulkUploadState::bulkDirectoryRoot();
        ASSERT_TRUE(root);
        const QList<Directory*> folders = root->children();
        ASSERT_EQ(folders.size(), 3);
        const auto failedRows = [&] {
            return std::count_if(folders.begin(), folders.end(), [&](Directory* folder) {
                return screen->rowDelegate()->textsFor(folder).status.startsWith(c.failure);
            });
        };
        ASSERT_TRUE(waitUntil([&] { return failedRows() == 3; })) << failedRows() << " rows say the failure";
        // While the outage lasts, the portal is tried again, one request a
        // try, and the message is not said again.
        const std::size_t atFailure = failing();
        ASSERT_TRUE(waitUntil([&] { return failing() >= atFailure + 2; })) << "the portal was not tried again";
        EXPECT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();

        portal->clearFaults();
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(folders.begin(), folders.end(), [](Directory* folder) { return folder->isBulkReady(); });
        })) << "the matching did not go on once the portal answered";
        EXPECT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_GT(failing(), failingBefore);
        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] { return report.has_value(); }, 60000));
        EXPECT_EQ(report->filesCount, 3);
        EXPECT_TRUE(report->rows.isEmpty()) << report->csvReportString.toStdString();
        report.reset();
        screen.reset();
    }
}

// A matching started again while a search of the one before is out: the
// earlier matching's answer never reaches the rows of this one, which stay
// "being matched" until each folder's own search of this matching has
// answered; each folder is searched once by it.
TEST_F(BulkUploadScreenTest, AnAnswerOfAnEarlierMatchingNeverReachesTheRowsOfTheNextOne) {
    for (const char* name : {"Nobody 1", "Nobody 2", "Nobody 3"})
        write(QStringLiteral("year/%1/a.pdf").arg(QLatin1String(name)));
    portal->addFault(
        {"GET", "/api/v1/clients", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(1500)});
    makeScreen();
    chooseFolder(QStringLiteral("year"));
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    ASSERT_TRUE(root);
    const QList<Directory*> folders = root->children();
    ASSERT_EQ(folders.size(), 3);
    const auto searches = [&] { return folderSearches(requestsTo("GET", "/api/v1/clients")); };
    ASSERT_TRUE(waitUntil([&] { return searches().size() == 1; }));

    screen->findClientsByFolderNames();
    // The second folder's search of this matching goes out once the first
    // one's has answered, long after anything of the earlier matching
    // could have come: the rows left still say they are being matched.
    ASSERT_TRUE(waitUntil([&] { return searches().size() >= 3; }));
    EXPECT_TRUE(screen->matchingInProgress());
    EXPECT_EQ(screen->rowDelegate()->textsFor(folders.last()).status, VLBulkUploadViewController::matchingText());
    ASSERT_TRUE(waitUntil([&] { return !screen->matchingInProgress(); }));
    for (Directory* folder : folders) {
        SCOPED_TRACE(folder->name().toStdString());
        EXPECT_EQ(VLBulkUploadState::matchStateOf(folder), bulk::MatchState::NoClientFound);
        const std::vector<std::string> searched = searches();
        EXPECT_EQ(std::count(searched.begin() + 1, searched.end(), folder->name().toStdString()), 1);
    }
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

// A person types in a row's client chooser, goes to a row with the arrow
// keys and presses Return, while the list changes under them. Whatever
// changed, the row gets the client the person saw selected, or no client:
// never one that merely stands where the selected one stood.
class BulkChooserPickTest;
struct ChooserChange {
    const char* name;
    // Alina Jones is known to the portal too (with an id before Alice
    // Smith's, so a search's answer lists her first).
    bool alinaOnPortal;
    // The row the person goes to, as its client's name; the change may
    // take it away.
    const char* selects;
    // What happens before Return.
    std::function<void(BulkChooserPickTest&)> change;
    // The client the row ends with ("" for none): the one seen selected
    // when the change kept it.
    const char* picked;
};

class BulkChooserPickTest : public BulkUploadScreenTest, public ::testing::WithParamInterface<ChooserChange> {
public:
    using BulkUploadScreenTest::addPortalClients;
    using BulkUploadScreenTest::context;
    using BulkUploadScreenTest::portal;
    using BulkUploadScreenTest::requestsTo;
    using BulkUploadScreenTest::screen;
    using BulkUploadScreenTest::storeClient;

    Client* client(const QString& name) {
        for (Client* c : all<Client>())
            if (c->accountName() == name) return c;
        return nullptr;
    }
    void remove(const QString& name) {
        context()->deleteObject(client(name));
        context()->processPendingChanges();
    }
    // The portal's answer to the search for the typed text has filled the
    // list.
    void waitForTheSearchsAnswer() {
        ASSERT_TRUE(waitUntil([&] {
            return screen->clientsController()->currentSearchString() == QStringLiteral("ali") &&
                   !screen->clientsController()->downloadInProgress();
        }));
        for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

TEST_P(BulkChooserPickTest, ReturnPicksTheClientSeenSelectedOrNone) {
    const ChooserChange& c = GetParam();
    storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    storeClient(31, QStringLiteral("Alina Jones"), QStringLiteral("AJ"));
    storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
    context()->processPendingChanges();
    if (c.alinaOnPortal) addPortalClients({{31, "Alina Jones"}});
    write(QStringLiteral("year/one/a.pdf"));
    makeScreen();
    // The portal is asked for the typed text as soon as the keys are in;
    // its answer comes on a later turn, after the arrow keys.
    screen->setClientSearchDelay(std::chrono::milliseconds(0));
    useTreeOf(QStringLiteral("year"));
    screen->show();
    screen->reloadData();
    Directory* one = topFolder(QStringLiteral("one"));
    ASSERT_TRUE(one);
    screen->openClientChooserForItem(one);
    VLPopoverViewController* list = screen->clientsPopover();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->popoverController()->popoverIsVisible());
    QWidget* search = list->searchTextInputView();
    ASSERT_TRUE(waitUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && search->isAncestorOf(focused);
    }));

    // Typed and walked to in one go: no event runs between the keys.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ali"));
    ASSERT_EQ(screen->arrangedClients().size(), 2);
    const int target = int(screen->arrangedClients().indexOf(client(QString::fromUtf8(c.selects))));
    ASSERT_GE(target, 0);
    for (int step = 0; step <= target; ++step) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    const int selected = list->tableView()->selectedRow();
    ASSERT_EQ(selected, target);
    // What the person sees selected is the client the row stands for.
    const Client* seen = screen->arrangedClients().at(selected);
    ASSERT_EQ(list->tableView()->model()->index(selected, 0).data().toString(),
              seen->code() + QStringLiteral("   ") + seen->accountName());

    c.change(*this);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // A choice reaches the row's records a slice at a time.
    ASSERT_TRUE(waitUntil([&] { return !screen->assigningClients(); }));

    if (*c.picked) {
        ASSERT_TRUE(one->bulkClient());
        EXPECT_EQ(one->bulkClient()->accountName(), QString::fromUtf8(c.picked));
    } else {
        EXPECT_EQ(one->bulkClient(), nullptr) << "picked " << one->bulkClient()->accountName().toStdString();
    }
    if (list->popoverController()->popoverIsVisible()) list->popoverController()->forceClosePopover();
}

const ChooserChange kChooserChanges[] = {
    {"NothingChanges", true, "Alina Jones", [](BulkChooserPickTest&) {}, "Alina Jones"},
    {"TheStoreAddsAClientSortingBefore", false, "Alina Jones",
     [](BulkChooserPickTest& test) {
         test.storeClient(302, QStringLiteral("Alfred Ali"), QStringLiteral("AA"));
         test.context()->processPendingChanges();
     },
     "Alina Jones"},
    {"TheStoreTakesAwayTheClientBefore", false, "Alina Jones",
     [](BulkChooserPickTest& test) { test.remove(QStringLiteral("Alice Smith")); }, "Alina Jones"},
    // The person's own typing leaves one row: the one they typed for.
    {"TheTypingGoesOnToAnotherClient", false, "Alice Smith",
     [](BulkChooserPickTest&) { QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("n")); }, "Alina Jones"},
    // The lone row left is not the one the person chose.
    {"TheStoreTakesAwayTheSelectedClient", false, "Alina Jones",
     [](BulkChooserPickTest& test) { test.remove(QStringLiteral("Alina Jones")); }, ""},
    // The portal no longer knows the selected client: its answer is the
    // other one alone.
    {"TheSearchsAnswerLeavesOnlyAnotherClient", false, "Alina Jones",
     [](BulkChooserPickTest& test) { test.waitForTheSearchsAnswer(); }, ""},
    // The portal's order puts the selected client on another row.
    {"TheSearchsAnswerReordersTheList", true, "Alice Smith",
     [](BulkChooserPickTest& test) { test.waitForTheSearchsAnswer(); }, "Alice Smith"},
};

INSTANTIATE_TEST_SUITE_P(ListChanges, BulkChooserPickTest, ::testing::ValuesIn(kChooserChanges),
                         [](const ::testing::TestParamInfo<ChooserChange>& info) { return info.param.name; });

}  // namespace
}  // namespace vellora::test
