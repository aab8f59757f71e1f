// The files list screen driven as a user would: files added by every road,
// archives, the client chooser of each row, the counter and status texts,
// the same-client proposal, the commands and the drive's dialogs.

#include "WorkspaceFixture.h"

#include "foundation/Constants.h"

#include "PortalState.h"
#include "foundation/FuseError.h"
#include "kit/KeyboardTrace.h"
#include "kit/VLButton.h"
#include "kit/VLHintViewController.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "kit/VLView.h"
#include "services/data/VLClientsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Bill.h"
#include "services/support/NotificationCenter.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadsController.h"
#include "workspace/FilesListArchives.h"
#include "workspace/VLCreateNewClientViewController.h"
#include "workspace/VLDetailPanesController.h"
#include "workspace/VLFileUploadCellView.h"
#include "workspace/VLFileUploadViewController.h"
#include "workspace/VLFilesListViewController.h"
#include "workspace/VLPreviewPanelController.h"
#include "workspace/VLSelectBillViewController.h"
#include "workspace/VLSelectDirectoryViewController.h"

#include "HeldRemovals.h"
#include "QtPrinters.h"
#include "RawZip.h"
#include "SharedDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace vellora::test {
namespace {

using namespace managedobject;

class FilesListTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        clientA = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
        clientB = storeClient(102, QStringLiteral("Bob & Carol Jones"), QStringLiteral("BCJ"));
        screen = std::make_unique<VLFilesListViewController>(store.get(), engine.get(), recorded.dialogs(),
                                                             recorded.navigationHooks());
        screen->resize(1000, 640);
        screen->show();
    }
    void TearDown() override {
        screen.reset();
        WorkspaceFixture::TearDown();
    }

    // Whether the client list has no page on its way.
    bool clientsIdle() const { return !screen->clientsController()->downloadInProgress(); }
    // Opens the client chooser of a waiting file, with the portal answering
    // `perPage` clients a page; none when it did not open.
    VLPopoverViewController* openClientChooserPaging(int perPage) {
        screen->clientsController()->setPerPage(perPage);
        pending(QStringLiteral("a.pdf"));
        VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
        chooser->openPopover();
        return dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    }

    // Adds the paths and waits until their records (and any archives) are
    // in the list.
    void add(const QStringList& paths) {
        const int before = int(requests().size());
        (void)before;
        bool called = false;
        screen->addFilesAtPaths(paths);
        // The records arrive on a later turn; archives after the worker.
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            return screen->pendingArchiveBatches() == 0 && !screen->addingFiles();
        }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        (void)called;
    }

    QStringList listedNames() const {
        QStringList names;
        for (FileUpload* upload : screen->arrangedObjects()) names << upload->fileName();
        return names;
    }

    // A pending record made as the uploads controller makes one.
    FileUpload* pending(const QString& name, qint64 size = 10) {
        FileUpload* upload = vl_newInContext<FileUpload>(context());
        upload->updateWithPath(write(name), quint64(size));
        upload->setCreationDate(QDateTime::currentDateTime().addMSecs(++order));
        context()->processPendingChanges();
        return upload;
    }

    // A pending file of client A in its "We Prepared" folder, and a bill of
    // the client's to lock it to.
    FileUpload* fileOfClientAWithABill() {
        Directory* root = storeRoot(clientA, 1004, QStringLiteral("We Prepared"), QStringLiteral("we_prepared"));
        auto* bill = vl_newInContext<Bill>(context());
        bill->setAmount(250.0);
        bill->setDescriptionText(QStringLiteral("2023 tax return preparation"));
        bill->setClient(clientA);
        FileUpload* file = pending(QStringLiteral("return.pdf"));
        file->setClient(clientA);
        file->setRemoteRootDir(root);
        context()->processPendingChanges();
        return file;
    }

    // The detail panes' footer as the main window wires it: the screen's
    // bar under the files.
    DetailPanesFooter footerOfTheScreen() {
        DetailPanesFooter footer;
        footer.showSubmitChangesControls = [this](const QString& title) { screen->showSubmitChangesControls(title); };
        footer.showFileUploadsControls = [this] { screen->showFileUploadsControls(); };
        footer.setSubmitChangesDidClickHandler = [this](std::function<void()> h) {
            screen->setSubmitChangesDidClickHandler(std::move(h));
        };
        footer.setCancelChangesDidClickHandler = [this](std::function<void()> h) {
            screen->setCancelChangesDidClickHandler(std::move(h));
        };
        footer.setEscapeCancelsChanges = [this](bool cancels) { screen->setEscapeCancelsChanges(cancels); };
        return footer;
    }

    // The detail panes beside the list, wired as the main window wires
    // them, showing the first row's file.
    std::unique_ptr<VLDetailPanesController> panesShowingTheFirstRow() {
        DetailPanesEnvironment environment;
        environment.dialogs = recorded.dialogs();
        auto panes = std::make_unique<VLDetailPanesController>(store.get(), screen->fileUploadDetailsView(),
                                                               footerOfTheScreen(), environment);
        screen->setSelectionDidChangeHandler(
            [shown = panes.get()](FileUpload* upload) { shown->reloadFileUploadViewForFileUpload(upload); });
        screen->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        screen->selectRow(0);
        QCoreApplication::processEvents();
        return panes;
    }

    // Gives every listed file client A through "Set client for all" from
    // the first, answered yes, one record a slice, and waits for it to end.
    // Answers how many turns of the window's loop came while `given` held
    // for some files and not yet for the others.
    int turnsPartwayThroughSetClientForAll(const std::function<bool(FileUpload*)>& given) {
        screen->setSliceDuration(std::chrono::milliseconds(0));
        const QList<FileUpload*> records = screen->arrangedObjects();
        int turnsPartway = 0;
        QTimer turn;
        turn.setInterval(0);
        QObject::connect(&turn, &QTimer::timeout, [&] {
            const auto count = std::count_if(records.cbegin(), records.cend(), given);
            if (count > 0 && count < records.size()) ++turnsPartway;
        });
        records.first()->setClient(clientA);
        screen->proposeApplySameClientToAllFrom(records.first());
        if (recorded.confirmations.size() != 1) {
            ADD_FAILURE() << recorded.confirmations.size() << " questions asked, not one";
            return 0;
        }
        turn.start();
        recorded.answer(true);
        EXPECT_TRUE(screen->settingClientForAll());
        EXPECT_TRUE(waitUntil([&] { return !screen->settingClientForAll(); }));
        return turnsPartway;
    }

    std::unique_ptr<VLFilesListViewController> screen;
    Client* clientA = nullptr;
    Client* clientB = nullptr;
    int order = 0;
};

TEST_F(FilesListTest, FilesAndFoldersAddVisibleFilesInOrderAndSkipMissingOnes) {
    const QString first = write(QStringLiteral("b.pdf"));
    write(QStringLiteral("folder/one.txt"));
    write(QStringLiteral("folder/.hidden.txt"));
    write(QStringLiteral("folder/__MACOSX/sub/three.pdf"));
    write(QStringLiteral("folder/sub/two.docx"));
    add({first, tree.filePath(QStringLiteral("folder")), tree.filePath(QStringLiteral("missing.pdf"))});

    EXPECT_EQ(listedNames(), (QStringList{"b.pdf", "one.txt", "two.docx"}));
    EXPECT_TRUE(recorded.errors.isEmpty());
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 0"));
    EXPECT_FALSE(screen->uploadFilesButton()->isEnabled());
    EXPECT_EQ(screen->selectedRow(), 0);
}

// A folder of 20,000 files added, then discarded: the window's event loop
// keeps turning while the rows are made and while they go, rather than only
// once the last of them is done, and the rows are the folder's, in order.
TEST_F(FilesListTest, TheWindowAnswersWhileManyFilesAreAddedAndDiscarded) {
    constexpr int kFiles = 20000;
    const QString folder = tree.filePath(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < kFiles; ++i) {
        QFile file(QStringLiteral("%1/Scan %2.pdf").arg(folder).arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Short slices, so that however fast the machine, the work takes many.
    screen->setSliceDuration(std::chrono::milliseconds(1));
    // Each turn of the loop notes how many records there are by then.
    QList<qsizetype> recordsAtTurn;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout,
                     [&] { recordsAtTurn.append(vl_objectCountWithContext<FileUpload>(context())); });
    auto turnsPartway = [&] {
        return std::count_if(recordsAtTurn.cbegin(), recordsAtTurn.cend(),
                             [](qsizetype records) { return records > 0 && records < kFiles; });
    };

    turn.start();
    screen->addFilesAtPaths({folder});
    ASSERT_TRUE(waitUntil([&] { return !screen->addingFiles(); }, 300000));
    turn.stop();
    EXPECT_GE(turnsPartway(), 2);
    const QList<FileUpload*> listed = screen->arrangedObjects();
    ASSERT_EQ(listed.size(), kFiles);
    EXPECT_EQ(listed.first()->fileName(), QStringLiteral("Scan 00000.pdf"));
    EXPECT_EQ(listed.at(kFiles / 2)->fileName(), QStringLiteral("Scan 10000.pdf"));
    EXPECT_EQ(listed.last()->fileName(), QStringLiteral("Scan 19999.pdf"));
    EXPECT_TRUE(recorded.errors.isEmpty());
    EXPECT_TRUE(recorded.messages.isEmpty());

    recordsAtTurn.clear();
    turn.start();
    screen->discardUploadFiles();
    recorded.answer(true);
    // From the moment the discard is confirmed, none of them can be sent.
    EXPECT_TRUE(screen->arrangedObjects().isEmpty());
    EXPECT_FALSE(screen->uploadFilesButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return vl_objectCountWithContext<FileUpload>(context()) == 0; }, 300000));
    turn.stop();
    EXPECT_GE(turnsPartway(), 2);
    EXPECT_TRUE(screen->arrangedObjects().isEmpty());
}

// Files added again while the first adding still runs are each reported once
// as already waiting, and get no second row.
TEST_F(FilesListTest, FilesAddedAgainWhileStillBeingAddedAreDuplicates) {
    // One file a turn, so that the second adding comes while the first runs.
    screen->fileUploadsController()->setAddSliceDuration(std::chrono::milliseconds(0));
    QStringList paths;
    for (int i = 0; i < 5; ++i) paths.append(write(QStringLiteral("again/%1.pdf").arg(i)));
    screen->addFilesAtPaths({tree.filePath(QStringLiteral("again"))});
    EXPECT_TRUE(screen->addingFiles());
    add({paths.at(3), paths.at(1)});

    EXPECT_EQ(listedNames(), (QStringList{"0.pdf", "1.pdf", "2.pdf", "3.pdf", "4.pdf"}));
    ASSERT_EQ(recorded.messages.size(), 1);
    EXPECT_EQ(recorded.messages.first().first,
              QStringLiteral("This files is already selected for upload:\n%1\n%2\n").arg(paths.at(3), paths.at(1)));
}

TEST_F(FilesListTest, AFileAlreadyWaitingIsReportedOnceAsAnUploadError) {
    const QString path = write(QStringLiteral("a.pdf"));
    add({path});
    add({path});
    EXPECT_EQ(listedNames(), QStringList{"a.pdf"});
    ASSERT_EQ(recorded.messages.size(), 1);
    EXPECT_EQ(recorded.messages.first().first,
              QStringLiteral("This files is already selected for upload:\n") + path + QStringLiteral("\n"));
    EXPECT_EQ(recorded.messages.first().second, QStringLiteral("Upload error"));
}

TEST_F(FilesListTest, UnreadablePartsOfAFolderAreNamedInOneMessage) {
    write(QStringLiteral("folder/ok.txt"));
    QFile::link(tree.filePath(QStringLiteral("nowhere.txt")), tree.filePath(QStringLiteral("folder/broken.txt")));
    QFile::link(tree.filePath(QStringLiteral("gone")), tree.filePath(QStringLiteral("folder/broken-folder")));
    add({tree.filePath(QStringLiteral("folder"))});

    EXPECT_EQ(listedNames(), QStringList{"ok.txt"});
    ASSERT_EQ(recorded.errors.size(), 1);
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("broken.txt")));
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("broken-folder")));
}

TEST_F(FilesListTest, AnArchiveIsUnpackedPrivatelyAndGivesWayToItsFiles) {
    const QString archive = tree.filePath(QStringLiteral("papers.zip"));
    writeZip(archive, {{"a.pdf", "%PDF"}, {"sub/b.docx", "doc"}, {"inner.zip", "PK"}});
    add({archive});

    const QList<FileUpload*> records = screen->arrangedObjects();
    ASSERT_EQ(listedNames(), (QStringList{"a.pdf", "inner.zip", "b.docx"}));
    for (FileUpload* upload : records)
        EXPECT_TRUE(VLZip::isInsideUnpackFolder(upload->path())) << upload->path().toStdString();
    // An archive that came out of an archive is not unpacked again.
    EXPECT_EQ(records.at(1)->exceptionMessage(),
              QStringLiteral("Failure: Archive inside an archive: not unpacked or uploaded"));
    const QString folder = QFileInfo(records.first()->path()).dir().absolutePath();
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_TRUE(recorded.errors.isEmpty());
}

// An archive gives way to its files only with every one of them listed or
// named: an archive from Japanese Windows keeps its names whole (none is cut
// into made-up folders and a hidden ".xlsx"), and hidden files are named.
TEST_F(FilesListTest, EveryFileOfAnArchiveGetsARowOrIsNamed) {
    const QString japan = write(QStringLiteral("Japan.zip"), japaneseExplorerZip());
    add({japan});
    EXPECT_EQ(listedNames(), (QStringList{kShinkokusho.text, kSeikyusho.text, kYoteihyo.text}));
    EXPECT_EQ(recorded.errors, QStringList());

    const QString hidden = tree.filePath(QStringLiteral("hidden.zip"));
    writeZip(hidden, {{"a.pdf", "a"}, {".env", "secret"}, {"sub/.notes\n.txt", "notes"}, {".DS_Store", "finder"}});
    add({hidden});
    EXPECT_EQ(listedNames(), (QStringList{kShinkokusho.text, kSeikyusho.text, kYoteihyo.text, "a.pdf"}));
    EXPECT_EQ(recorded.errors,
              QStringList{QStringLiteral("These files of the archive \u201chidden.zip\u201d are not uploaded "
                                         "(hidden files are left out):\n.env\nsub/.notes\u240A.txt")});
}

// An archive treats its hidden files as a bulk upload does: they are named
// and never sent, neither as files nor inside the archive. An archive with
// nothing else gives way to nothing: its row goes with the message.
TEST_F(FilesListTest, AnArchivesHiddenFilesAreNamedAndNeverUploaded) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    context()->processPendingChanges();
    const QString leftOut =
        QStringLiteral("These files of the archive \u201c%1.zip\u201d are not uploaded (hidden files are left out):\n");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        QStringList rows;
        QString says;
    } cases[] = {
        {"dot files",
         {{".env", "SECRET=1"}, {".config/settings.ini", "SECRET=2"}, {"folder/.secret.txt", "SECRET=3"}},
         {},
         leftOut + QStringLiteral(".config/settings.ini\n.env\nfolder/.secret.txt")},
        {"git", {{".git/config", "SECRET=4"}}, {}, leftOut + QStringLiteral(".git/config")},
        {"macOS",
         {{".env", "SECRET=5"}, {"__MACOSX/._x", "fork"}, {"._x", "fork"}, {".DS_Store", "finder"}},
         {},
         leftOut + QStringLiteral(".env")},
        {"mixed", {{".env", "SECRET=6"}, {"a.pdf", "%PDF a"}}, {"a.pdf"}, leftOut + QStringLiteral(".env")},
        {"bookkeeping",
         {{".DS_Store", "finder"}, {"__MACOSX/._a.pdf", "fork"}},
         {},
         QStringLiteral("The archive \u201c%1.zip\u201d holds no file to upload.")},
        // Everything in "__MACOSX" is Finder's, whatever it is called: left
        // out as a bulk upload leaves it out, and never named.
        {"macOS folder",
         {{"__MACOSX/report.pdf", "SECRET=7"},
          {"__MACOSX/sub/notes.txt", "SECRET=8"},
          {"a.pdf", "%PDF a"},
          {".env", "SECRET=9"}},
         {"a.pdf"},
         leftOut + QStringLiteral(".env")},
        {"only a macOS folder",
         {{"__MACOSX/report.pdf", "SECRET=10"}},
         {},
         QStringLiteral("The archive \u201c%1.zip\u201d holds no file to upload.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        writeZip(tree.filePath(name + QStringLiteral(".zip")), c.entries);
        add({tree.filePath(name + QStringLiteral(".zip"))});
        EXPECT_EQ(listedNames(), c.rows);
        EXPECT_EQ(recorded.errors, QStringList{c.says.arg(name)});

        // UPLOAD sends what is listed, and nothing of the hidden files.
        const std::size_t before = requests().size();
        const QList<FileUpload*> listed = screen->arrangedObjects();
        for (FileUpload* upload : listed) {
            upload->setClient(clientA);
            upload->setRemoteRootDir(root);
        }
        context()->processPendingChanges();
        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] {
            for (FileUpload* upload : listed)
                if (upload->status() != FileUpload::Done && upload->status() != FileUpload::Failed) return false;
            return true;
        }));
        QStringList sent;
        const auto received = requests();
        for (std::size_t i = before; i < received.size(); ++i) {
            EXPECT_EQ(received[i].body.find("SECRET"), std::string::npos) << received[i].path;
            for (const auto& part : received[i].files) {
                sent.append(QString::fromStdString(part.filename));
                EXPECT_EQ(part.content.find("SECRET"), std::string::npos) << part.filename;
            }
        }
        EXPECT_EQ(sent, c.rows);
        recorded.errors.clear();
        recorded.navigation.clear();
    }
}

// A folder entry of an archive from Windows never becomes a row, and the
// files of one folder go together whatever the code page of their names.
TEST_F(FilesListTest, AWindowsArchivesFolderEntriesGetNoRowAndItsFilesStayInTheirFolder) {
    const std::uint8_t dos = 0;
    const QString archive = write(QStringLiteral("Windows.zip"),
                                  rawZip({{.name = kShorui.bytes + '\\', .host = dos, .attributes = 0x10},
                                          {.name = "Dossier\\notes.txt", .data = "notes", .host = dos},
                                          {.name = "Dossier\\R\xE9sum\xE9.pdf", .data = "%PDF cv", .host = dos}}));
    add({archive});
    QStringList names = listedNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("R\u0398sum\u0398.pdf"), "notes.txt"}));
    EXPECT_EQ(recorded.errors, QStringList());
    QStringList folders;
    for (FileUpload* upload : screen->arrangedObjects()) {
        const QFileInfo file(upload->path());
        EXPECT_EQ(file.size(), qint64(upload->size()));
        folders.append(file.dir().dirName());
    }
    EXPECT_EQ(folders, (QStringList{"Dossier", "Dossier"}));
}

TEST_F(FilesListTest, AnArchiveWithARefusedEntryStaysWithAClearError) {
    const QString archive = tree.filePath(QStringLiteral("evil.zip"));
    writeZip(archive, {{"../escape.txt", "x"}, {"ok.txt", "y"}});
    add({archive});

    EXPECT_EQ(listedNames(), QStringList{"evil.zip"});
    ASSERT_EQ(recorded.errors.size(), 1);
    EXPECT_TRUE(
        recorded.errors.first().startsWith(QStringLiteral("The archive \u201cevil.zip\u201d could not be unpacked")));
    EXPECT_FALSE(QFileInfo::exists(tree.filePath(QStringLiteral("escape.txt"))));
}

// A name that climbs out of its folder is said to be one, however it
// climbs: a Unix entry whose backslashes would climb on Windows is no
// hidden file for its leading dots.
TEST_F(FilesListTest, ANameThatClimbsOutOfItsFolderIsSaidToBeOneAndNotAHiddenFile) {
    const std::uint8_t unixHost = 3;
    struct Case {
        const char* name;
        QByteArray entry;
    } cases[] = {{"slashes", "../x.txt"},
                 {"Unix backslashes", "..\\..\\x.txt"},
                 {"Unix backslashes in a folder", "Docs/..\\..\\x.txt"}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.errors.clear();
        const QString name = QStringLiteral("climb%1.zip").arg(++made);
        add({write(name, rawZip({{.name = "ok.txt", .data = "y", .host = unixHost},
                                 {.name = c.entry, .data = "x", .host = unixHost}}))});
        ASSERT_EQ(recorded.errors.size(), 1);
        const QString said = recorded.errors.first();
        EXPECT_TRUE(said.startsWith(QStringLiteral("The archive \u201c%1\u201d could not be unpacked: ").arg(name)))
            << said.toStdString();
        EXPECT_TRUE(
            said.endsWith(QStringLiteral("holds an entry that points outside its folder (%1) and is not unpacked.")
                              .arg(QString::fromLatin1(c.entry))))
            << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String("hidden"))) << said.toStdString();
        for (FileUpload* row : screen->arrangedObjects()) {
            if (row->fileName() != name) continue;
            const QString status = screen->statusStringForFileUpload(*row);
            EXPECT_FALSE(status.contains(QLatin1String("hidden"))) << status.toStdString();
        }
    }
}

// The names of the files the portal received in requests after the first
// `from`.
QStringList filesSentSince(const std::vector<portal::RecordedRequest>& all, std::size_t from) {
    QStringList names;
    for (std::size_t i = from; i < all.size(); ++i)
        for (const auto& file : all[i].files) names.append(QString::fromStdString(file.filename));
    return names;
}

// An archive that cannot be unpacked and holds hidden files is held back for
// good: its row says why, the message names them, and UPLOAD sends only
// the other files.
TEST_F(FilesListTest, ARefusedArchiveWithHiddenFilesIsHeldBackNamingThemAndNeverSent) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    const QString hold =
        VLFileUploadsController::hiddenFilesHoldReason({QStringLiteral(".env"), QStringLiteral("Docs/.git/config")});
    for (const RefusedArchive& refused : refusedArchivesWithHiddenFiles()) {
        SCOPED_TRACE(refused.reason);
        recorded.errors.clear();
        recorded.navigation.clear();
        const QString archive = write(QStringLiteral("Secrets.zip"), refused.bytes);
        const QString document = write(QStringLiteral("W-2.pdf"), "%PDF-1.4 w2");
        add({archive, document});
        ASSERT_EQ(listedNames(), (QStringList{"Secrets.zip", "W-2.pdf"}));
        for (FileUpload* upload : screen->arrangedObjects()) {
            upload->setClient(clientA);
            upload->setRemoteRootDir(root);
        }
        context()->processPendingChanges();
        FileUpload* held = screen->arrangedObjects().first();
        QPointer<FileUpload> other = screen->arrangedObjects().last();
        EXPECT_FALSE(held->isReady());
        EXPECT_EQ(screen->statusStringForFileUpload(*held), hold);
        ASSERT_EQ(recorded.errors.size(), 1);
        EXPECT_TRUE(recorded.errors.first().startsWith(
            QStringLiteral("The archive \u201cSecrets.zip\u201d could not be unpacked")));
        EXPECT_TRUE(recorded.errors.first().endsWith(QStringLiteral("hidden files it holds:\n.env\nDocs/.git/config")))
            << recorded.errors.first().toStdString();

        const std::size_t before = requests().size();
        screen->uploadFilesButtonDidClick();
        EXPECT_EQ(recorded.navigation, QStringList{"history"});
        ASSERT_TRUE(waitUntil([&] { return other && other->status() >= FileUpload::Done; }));
        EXPECT_EQ(other->status(), FileUpload::Done);
        EXPECT_EQ(filesSentSince(requests(), before), QStringList{"W-2.pdf"});
        EXPECT_EQ(held->status(), FileUpload::Waiting);
        context()->deleteObject(held);
        context()->processPendingChanges();
    }
}

// Whether any file the portal received after the first `from` requests
// holds `bytes`.
bool sentHolding(const std::vector<portal::RecordedRequest>& all, std::size_t from, const std::string& bytes) {
    for (std::size_t i = from; i < all.size(); ++i)
        for (const auto& file : all[i].files)
            if (file.content.find(bytes) != std::string::npos) return true;
    return false;
}

// A refused archive whose entries' own headers, or an archive inside it,
// name what its directory does not is held back for good, its row and the
// message naming the hidden file or the entry read apart: neither it nor
// its secret reaches the portal, and UPLOAD sends the rest.
TEST_F(FilesListTest, AnArchiveReadApartByItsOwnHeadersOrInsideIsHeldNamingTheName) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    for (const ArchiveReadApart& apart : archivesReadApart()) {
        SCOPED_TRACE(apart.shape);
        recorded.errors.clear();
        recorded.navigation.clear();
        const QString archive = write(QStringLiteral("Secrets.zip"), apart.bytes);
        add({archive, write(QStringLiteral("W-2.pdf"), "%PDF-1.4 w2")});
        ASSERT_EQ(listedNames(), (QStringList{"Secrets.zip", "W-2.pdf"}));
        for (FileUpload* upload : screen->arrangedObjects()) {
            upload->setClient(clientA);
            upload->setRemoteRootDir(root);
        }
        context()->processPendingChanges();
        FileUpload* held = screen->arrangedObjects().first();
        QPointer<FileUpload> other = screen->arrangedObjects().last();
        EXPECT_FALSE(held->isReady());
        const QString status = screen->statusStringForFileUpload(*held);
        EXPECT_TRUE(status.startsWith(QStringLiteral("Failure: cannot be unpacked, and "))) << status.toStdString();
        EXPECT_TRUE(status.contains(apart.named)) << status.toStdString();
        ASSERT_EQ(recorded.errors.size(), 1);
        EXPECT_TRUE(recorded.errors.first().contains(apart.named)) << recorded.errors.first().toStdString();
        EXPECT_TRUE(recorded.errors.first().contains(apart.hidden ? QStringLiteral("hidden files it holds")
                                                                  : QStringLiteral("other tools may find in it")))
            << recorded.errors.first().toStdString();

        const std::size_t before = requests().size();
        screen->uploadFilesButtonDidClick();
        EXPECT_EQ(recorded.navigation, QStringList{"history"});
        ASSERT_TRUE(waitUntil([&] { return other && other->status() >= FileUpload::Done; }));
        EXPECT_EQ(other->status(), FileUpload::Done);
        EXPECT_EQ(filesSentSince(requests(), before), QStringList{"W-2.pdf"});
        EXPECT_FALSE(sentHolding(requests(), before, "AWS_SECRET"));
        EXPECT_EQ(held->status(), FileUpload::Waiting);
        context()->deleteObject(held);
        context()->processPendingChanges();
    }
}

// The names of what `shape` of archive becomes on the portal, beside a
// document sent with it.
QStringList sentFor(ShapeOutcome outcome, const QString& archiveName) {
    QStringList sent{QStringLiteral("W-2.pdf")};
    if (outcome == ShapeOutcome::Unpacked) sent += {"notes.txt", "report.pdf", "scan.pdf"};
    if (outcome == ShapeOutcome::SentWhole) sent += archiveName;
    sent.sort();
    return sent;
}

// An archive goes up whole only when every name in it was read and none is
// hidden, whatever its shape: cut short in transfer, behind a
// self-extractor's program, followed by other bytes, or no archive at all.
// One that may not is held back for good, its row saying why, and UPLOAD
// sends the rest.
TEST_F(FilesListTest, AnArchiveGoesUpWholeOnlyWhenEveryNameInItWasReadAndNoneIsHidden) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    const QString heldForHidden = VLFileUploadsController::hiddenFilesHoldReason({}).section(QLatin1Char('('), 0, 0);
    for (const bool hidden : {false, true}) {
        for (const ArchiveShape& shape : archiveShapes(hidden)) {
            SCOPED_TRACE(std::string(shape.name) + (hidden ? ", with hidden files" : ""));
            recorded.errors.clear();
            recorded.navigation.clear();
            const QString archive = write(QStringLiteral("Secrets.zip"), shape.bytes);
            add({archive, write(QStringLiteral("W-2.pdf"), "%PDF-1.4 w2")});
            QList<QPointer<FileUpload>> sendable;
            FileUpload* held = nullptr;
            for (FileUpload* upload : screen->arrangedObjects()) {
                upload->setClient(clientA);
                upload->setRemoteRootDir(root);
                if (upload->fileName() == QLatin1String("Secrets.zip") && !upload->archiveHoldReason().isEmpty())
                    held = upload;
                else
                    sendable.append(upload);
            }
            context()->processPendingChanges();
            if (shape.outcome == ShapeOutcome::HeldForHidden) {
                ASSERT_TRUE(held);
                EXPECT_FALSE(held->isReady());
                EXPECT_TRUE(screen->statusStringForFileUpload(*held).startsWith(heldForHidden))
                    << screen->statusStringForFileUpload(*held).toStdString();
                EXPECT_TRUE(screen->statusStringForFileUpload(*held).contains(QStringLiteral(".env")));
                ASSERT_FALSE(recorded.errors.isEmpty());
                EXPECT_TRUE(recorded.errors.last().contains(QStringLiteral("hidden files it holds:\n.env")))
                    << recorded.errors.last().toStdString();
            } else if (shape.outcome == ShapeOutcome::HeldForUnread) {
                ASSERT_TRUE(held);
                QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
                screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/files-list-archive-names-unread.png"));
                EXPECT_EQ(screen->statusStringForFileUpload(*held), VLFileUploadsController::unreadNamesHoldReason());
                ASSERT_FALSE(recorded.errors.isEmpty());
                EXPECT_TRUE(recorded.errors.last().contains(QStringLiteral("not every name in it can be read")))
                    << recorded.errors.last().toStdString();
            } else {
                EXPECT_FALSE(held) << screen->statusStringForFileUpload(*held).toStdString();
            }

            const std::size_t before = requests().size();
            screen->uploadFilesButtonDidClick();
            ASSERT_TRUE(waitUntil([&] {
                for (const QPointer<FileUpload>& upload : sendable)
                    if (upload && upload->status() < FileUpload::Done) return false;
                return true;
            }));
            QStringList sent = filesSentSince(requests(), before);
            sent.sort();
            EXPECT_EQ(sent, sentFor(shape.outcome, QStringLiteral("Secrets.zip")));
            if (held) {
                EXPECT_EQ(held->status(), FileUpload::Waiting);
            }
            for (FileUpload* upload : screen->arrangedObjects()) context()->deleteObject(upload);
            context()->processPendingChanges();
        }
    }
}

// UPLOAD pressed while an archive is being unpacked does not send it whole:
// its row says it is being unpacked, and once it is, its files get rows of
// their own and the archive gives way.
TEST_F(FilesListTest, UploadDuringAnUnpackHoldsTheArchiveBackUntilItsFilesHaveRows) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    const QString archive = tree.filePath(QStringLiteral("Scans.zip"));
    writeZip(archive, {{"scan1.pdf", "%PDF one"}, {"scan2.pdf", "%PDF two"}, {".env", "AWS_SECRET=abc123"}});
    std::function<void()> release;
    screen->setArchiveUnpacker([&release](const QList<fileslist::ArchiveJob>& jobs, QObject* owner,
                                          std::function<void(const QList<fileslist::UnpackedArchive>&)> done) {
        fileslist::unpackArchivesInBackground(
            jobs, owner,
            [&release, done](const QList<fileslist::UnpackedArchive>& r) { release = [done, r] { done(r); }; });
    });
    screen->addFilesAtPaths({archive, write(QStringLiteral("W-2.pdf"), "%PDF-1.4 w2")});
    ASSERT_TRUE(waitUntil([&] { return bool(release); }));
    context()->processPendingChanges();
    ASSERT_EQ(listedNames(), (QStringList{"Scans.zip", "W-2.pdf"}));
    for (FileUpload* upload : screen->arrangedObjects()) {
        upload->setClient(clientA);
        upload->setRemoteRootDir(root);
    }
    context()->processPendingChanges();
    FileUpload* unpacking = screen->arrangedObjects().first();
    QPointer<FileUpload> other = screen->arrangedObjects().last();
    EXPECT_FALSE(unpacking->isReady());
    EXPECT_EQ(screen->statusStringForFileUpload(*unpacking), QStringLiteral("Unpacking the archive\u2026"));
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 1"));

    const std::size_t before = requests().size();
    screen->uploadFilesButtonDidClick();
    ASSERT_TRUE(waitUntil([&] { return other && other->status() >= FileUpload::Done; }));
    EXPECT_EQ(other->status(), FileUpload::Done);
    EXPECT_EQ(filesSentSince(requests(), before), QStringList{"W-2.pdf"});
    EXPECT_EQ(unpacking->status(), FileUpload::Waiting);

    release();
    ASSERT_TRUE(waitUntil([&] { return screen->pendingArchiveBatches() == 0; }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"scan1.pdf", "scan2.pdf"}));
    EXPECT_EQ(recorded.errors,
              QStringList{QStringLiteral("These files of the archive \u201cScans.zip\u201d are not uploaded (hidden "
                                         "files are left out):\n.env")});
}

// Signing out while an archive is being unpacked stops the unpacking: no
// record comes of it in any session, and nothing unpacked stays on disk.
TEST_F(FilesListTest, SignOutDuringAnUnpackStopsItAndLeavesNothingBehind) {
    // 24 files of 64 MiB of zeros, each the same few compressed bytes.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    const QByteArray zlib = qCompress(zeros, 1);
    std::vector<RawEntry> entries{{".env", "AWS_SECRET=abc123"}};
    for (int i = 0; i < 24; ++i)
        entries.push_back({.name = QByteArray("scan") + QByteArray::number(i) + ".pdf",
                           .data = zlib.mid(6, zlib.size() - 10),
                           .method = 8,
                           .crc = crc32Of(zeros),
                           .size = std::uint32_t(zeros.size())});
    const QString archive = write(QStringLiteral("Large.zip"), rawZip(entries));
    std::optional<QList<fileslist::UnpackedArchive>> handedBack;
    screen->setArchiveUnpacker([&handedBack](const QList<fileslist::ArchiveJob>& jobs, QObject* owner,
                                             std::function<void(const QList<fileslist::UnpackedArchive>&)> done) {
        fileslist::unpackArchivesInBackground(jobs, owner,
                                              [&handedBack, done](const QList<fileslist::UnpackedArchive>& r) {
                                                  handedBack = r;
                                                  done(r);
                                              });
    });
    screen->addFilesAtPaths({archive});
    const QString root = VLZip::archivesRootFolder();
    // Under way: a file of it has bytes on disk.
    ASSERT_TRUE(waitUntil([&] {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).size() > 0) return true;
        return false;
    }));
    store->clearCoreDataWithCallback({});
    ASSERT_TRUE(waitUntil([&] { return handedBack.has_value(); }));
    ASSERT_EQ(handedBack->size(), 1);
    EXPECT_TRUE(handedBack->first().stopped);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(screen->arrangedObjects().isEmpty());
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join('\n').toStdString();
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// The archive's record goes only when some unpacked file got a record of its
// own, and only while it still waits in the list.
TEST_F(FilesListTest, AnArchiveStaysWhenItsFilesGetNoRecordOrItHasMovedOn) {
    struct Case {
        const char* name;
        bool revokePermission;
        bool startUploading;
    };
    for (const Case& c : {Case{"files refused", true, false}, Case{"archive moved on", false, true}}) {
        SCOPED_TRACE(c.name);
        const QString archive =
            tree.filePath(QStringLiteral("%1.zip").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        writeZip(archive, {{"inside.txt", "x"}});
        // The unpacked files are held back until the test has acted.
        std::function<void()> release;
        screen->setArchiveUnpacker([&release](const QList<fileslist::ArchiveJob>& jobs, QObject* owner,
                                              std::function<void(const QList<fileslist::UnpackedArchive>&)> done) {
            fileslist::unpackArchivesInBackground(
                jobs, owner,
                [&release, done](const QList<fileslist::UnpackedArchive>& r) { release = [done, r] { done(r); }; });
        });
        screen->addFilesAtPaths({archive});
        ASSERT_TRUE(waitUntil([&] { return bool(release); }));
        context()->processPendingChanges();
        FileUpload* record = screen->arrangedObjects().last();
        ASSERT_EQ(record->fileName(), QFileInfo(archive).fileName());
        QPointer<FileUpload> guard(record);
        User* user = vl_firstFromContext<User>(context());
        if (c.revokePermission) user->actor()->setPolicyCanCreateDocument(false);
        if (c.startUploading) record->setStatus(FileUpload::Uploading);
        release();
        ASSERT_TRUE(waitUntil([&] { return screen->pendingArchiveBatches() == 0; }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(guard && !guard->isDeleted());
        user->actor()->setPolicyCanCreateDocument(true);
        if (guard) context()->deleteObject(guard);
        context()->processPendingChanges();
        recorded.errors.clear();
    }
}

TEST_F(FilesListTest, AnUnpackedFolderGoesOnceItsRecordsAreFinishedOrAtSignOut) {
    const QString archive = tree.filePath(QStringLiteral("two.zip"));
    writeZip(archive, {{"a.txt", "a"}, {"b.txt", "b"}});
    add({archive});
    QList<FileUpload*> records = screen->arrangedObjects();
    ASSERT_EQ(records.size(), 2);
    const QString folder = QFileInfo(records.first()->path()).dir().absolutePath();
    ASSERT_TRUE(QFileInfo(folder).isDir());

    records[0]->setStatus(FileUpload::Done);
    records[1]->setStatus(FileUpload::Uploading);
    context()->processPendingChanges();
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "kept while a record is still uploading";
    records[1]->setStatus(FileUpload::Failed);
    context()->processPendingChanges();
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A second archive, cleared away with the store at sign-out.
    const QString other = tree.filePath(QStringLiteral("other.zip"));
    writeZip(other, {{"c.txt", "c"}});
    add({other});
    records = screen->arrangedObjects();
    ASSERT_EQ(records.size(), 1);
    const QString otherFolder = QFileInfo(records.first()->path()).dir().absolutePath();
    store->clearCoreDataWithCallback({});
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(QFileInfo::exists(otherFolder));
}

TEST_F(FilesListTest, AnUnpackedFolderWhoseFilesStillWaitGoesWhenTheApplicationQuits) {
    QList<FileUpload*> records;
    const QString last = tree.filePath(QStringLiteral("last.zip"));
    writeZip(last, {{"d.txt", "d"}});
    add({last});
    records = screen->arrangedObjects();
    ASSERT_EQ(records.size(), 1);
    const QString lastFolder = QFileInfo(records.first()->path()).dir().absolutePath();
    ASSERT_TRUE(QFileInfo(lastFolder).isDir());
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();  // returns once quit, after aboutToQuit
    EXPECT_FALSE(QFileInfo::exists(lastFolder)) << "quit left the unpacked copies";
}

// However the files of an archive stop being needed (a discard, a sign-out,
// their uploads ending), its folder is removed on a worker: held there, the
// window still answers and the folder is still on disk; let go, it is gone.
TEST_F(FilesListTest, AnUnpackedFolderIsRemovedOffTheWindowsThreadWhileTheWindowAnswers) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"discard",
         [this] {
             screen->discardUploadFiles();
             recorded.answer(true);
         }},
        {"uploads ended",
         [this] {
             for (FileUpload* upload : screen->arrangedObjects()) upload->setStatus(FileUpload::Done);
             context()->processPendingChanges();
         }},
        // Last: the store is a new one after it.
        {"sign-out", [this] { store->clearCoreDataWithCallback({}); }},
    };
    int round = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString archive = tree.filePath(QStringLiteral("held%1.zip").arg(++round));
        writeZip(archive, {{"a.txt", "a"}, {"sub/b.txt", "b"}});
        add({archive});
        const QList<FileUpload*> records = screen->arrangedObjects();
        ASSERT_EQ(records.size(), 2);
        const QString folder = QFileInfo(records.first()->path()).dir().absolutePath();
        ASSERT_TRUE(QFileInfo(folder).isDir());

        HeldRemovals held;
        each.act();
        ASSERT_TRUE(waitUntil([&] { return held.holding(); })) << "never handed to the remover's worker";
        bool answered = false;
        QTimer::singleShot(0, screen.get(), [&answered] { answered = true; });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "removed while its removal was held";
        held.release();
        ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_FALSE(held.ranOnWindowThread());
        ASSERT_TRUE(waitUntil([&] { return !screen->discardingFiles(); }));
    }
}

// Quit while a folder's removal still runs: the quit waits for it (bounded),
// and the folder is gone once the event loop has ended.
TEST_F(FilesListTest, QuitDuringARemovalLeavesNoUnpackedFolderBehind) {
    const QString archive = tree.filePath(QStringLiteral("quit.zip"));
    writeZip(archive, {{"a.txt", "a"}});
    add({archive});
    const QList<FileUpload*> records = screen->arrangedObjects();
    ASSERT_EQ(records.size(), 1);
    const QString folder = QFileInfo(records.first()->path()).dir().absolutePath();

    HeldRemovals held;
    screen->discardUploadFiles();
    recorded.answer(true);
    ASSERT_TRUE(waitUntil([&] { return held.holding(); }));
    // Let go only once the quit waits for it: a quit that did not wait
    // would end with the folder still there.
    held.releaseOnceWaitedFor();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();  // returns once quit, after aboutToQuit
    EXPECT_FALSE(QFileInfo::exists(folder)) << "quit left the unpacked copies";
    EXPECT_FALSE(held.ranOnWindowThread());
}

// Every file given the same client a slice at a time: the window's loop
// turns while some have it and others not yet, and at the end all have it
// and the counter says so.
TEST_F(FilesListTest, GivingEveryFileTheSameClientGoesASliceAtATime) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) pending(QStringLiteral("s-%1.pdf").arg(i));
    ASSERT_EQ(screen->arrangedObjects().size(), kFiles);
    EXPECT_GE(turnsPartwayThroughSetClientForAll([this](FileUpload* upload) { return upload->client() == clientA; }),
              2);
    for (FileUpload* upload : screen->arrangedObjects()) EXPECT_EQ(upload->client(), clientA);
}

// A client's default folder goes to thousands of its files a slice at a
// time too, after the client itself: "Set client for all" has ended only
// once every file has both.
TEST_F(FilesListTest, AClientsDefaultFolderReachesEveryFileASliceAtATime) {
    constexpr int kFiles = 300;
    Directory* source = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    for (int i = 0; i < kFiles; ++i) pending(QStringLiteral("d-%1.pdf").arg(i));
    ASSERT_EQ(screen->arrangedObjects().size(), kFiles);
    EXPECT_GE(
        turnsPartwayThroughSetClientForAll([source](FileUpload* upload) { return upload->remoteRootDir() == source; }),
        2);
    for (FileUpload* upload : screen->arrangedObjects()) {
        EXPECT_EQ(upload->client(), clientA);
        EXPECT_EQ(upload->remoteRootDir(), source);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: %1").arg(kFiles));
}

// The counter keeps count as rows come, go and change, a few or many in a
// turn: after each burst it says what the rows listed then are.
TEST_F(FilesListTest, TheCounterEqualsTheRowsReadyAfterEveryBurstOfChanges) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    QList<FileUpload*> made;
    for (int i = 0; i < 40; ++i) made.append(pending(QStringLiteral("c-%1.pdf").arg(i)));
    auto makeReady = [&](FileUpload* upload) {
        upload->setClient(clientA);
        upload->setRemoteRootDir(root);
    };
    const QString unpacking = QStringLiteral("Unpacking the archive\u2026");
    const struct {
        const char* what;
        std::function<void()> burst;
    } bursts[] = {
        {"twenty made ready",
         [&] {
             for (int i = 0; i < 20; ++i) makeReady(made.at(i));
         }},
        {"five held back, and two others being unpacked (not counted as skipped)",
         [&] {
             for (int i = 20; i < 25; ++i) made.at(i)->setArchiveHoldReason(QStringLiteral("Held for a reason"));
             for (int i = 25; i < 27; ++i) made.at(i)->setArchiveHoldReason(unpacking);
         }},
        {"ready and held rows deleted, with others",
         [&] {
             for (int i : {0, 3, 5, 21, 22, 30, 39}) context()->deleteObject(made.at(i));
         }},
        {"ready rows lose their client, a held one is let go, an unpacked one is held",
         [&] {
             for (int i : {1, 2}) made.at(i)->setClient(clientB);
             made.at(23)->setArchiveHoldReason({});
             made.at(25)->setArchiveHoldReason(QStringLiteral("Held for a reason"));
         }},
        {"new rows, ready and held as they come, added while others go",
         [&] {
             for (int i = 0; i < 6; ++i) {
                 FileUpload* upload = vl_newInContext<FileUpload>(context());
                 upload->updateWithPath(write(QStringLiteral("n-%1.pdf").arg(i)), 10);
                 upload->setCreationDate(QDateTime::currentDateTime().addMSecs(++order));
                 if (i % 2 == 0) makeReady(upload);
                 if (i == 5) upload->setArchiveHoldReason(QStringLiteral("Held for a reason"));
             }
             for (int i : {4, 6, 24}) context()->deleteObject(made.at(i));
         }},
        {"a row uploaded leaves the list", [&] { made.at(7)->setStatus(FileUpload::Uploading); }},
    };
    for (const auto& each : bursts) {
        SCOPED_TRACE(each.what);
        each.burst();
        context()->processPendingChanges();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // What the rows listed now say, read from the records themselves.
        qsizetype ready = 0;
        qsizetype skipped = 0;
        for (const FileUpload* upload : screen->arrangedObjects()) {
            ready += upload->isReady();
            skipped += !upload->exceptionMessage().isEmpty() && upload->archiveHoldReason() != unpacking;
        }
        QString expected = QStringLiteral("Files to upload: %1").arg(ready);
        if (skipped > 0) expected += QStringLiteral("\nFiles skipped due to failed validation: %1").arg(skipped);
        EXPECT_EQ(screen->counterTextField()->text(), expected);
        EXPECT_EQ(screen->uploadFilesButton()->isEnabled(), ready > 0);
    }
}

// Rows that leave (deleted, or no longer waiting) close up in place: the
// others keep their order and their own heights, each row is found where it
// is shown, and the selection passes to the row that took its place.
TEST_F(FilesListTest, RowsThatLeaveCloseUpKeepingOrderHeightsAndSelection) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    QList<FileUpload*> made;
    for (int i = 0; i < 24; ++i) {
        FileUpload* upload = pending(QStringLiteral("h-%1.pdf").arg(i));
        // Every third row ready: its status line makes it taller.
        if (i % 3 == 0) {
            upload->setClient(clientA);
            upload->setRemoteRootDir(root);
        }
        made.append(upload);
    }
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    screen->selectRow(6);
    ASSERT_EQ(screen->selectedFileUpload(), made.at(6));

    for (int i : {0, 2, 6}) context()->deleteObject(made.at(i));
    made.at(4)->setStatus(FileUpload::Uploading);
    context()->processPendingChanges();
    QCoreApplication::processEvents();

    QList<FileUpload*> staying = made;
    for (int i : {6, 4, 2, 0}) staying.removeAt(i);
    const QList<FileUpload*> listed = screen->arrangedObjects();
    EXPECT_EQ(listed, staying);
    for (int row = 0; row < listed.size(); ++row) EXPECT_EQ(screen->rowOfFileUpload(listed.at(row)), row);
    // Row 6 went while selected: the row now sixth is selected.
    EXPECT_EQ(screen->selectedRow(), 6);
    EXPECT_EQ(screen->selectedFileUpload(), made.at(10));

    // Each row on screen sits right below the one above it, at its own
    // height: taller when it has a status line.
    screen->fileUploadsScrollView()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    int top = 0;
    QSet<int> readyHeights;
    QSet<int> plainHeights;
    int shown = 0;
    for (int row = 0; row < listed.size(); ++row) {
        VLFileUploadCellView* cell = screen->cellAtRow(row);
        if (!cell) break;
        SCOPED_TRACE(row);
        ++shown;
        EXPECT_EQ(cell->geometry().top(), top);
        EXPECT_EQ(cell->shouldCollapseStatusTextFieldSpace(), !listed.at(row)->isReady());
        (listed.at(row)->isReady() ? readyHeights : plainHeights).insert(cell->geometry().height());
        top = cell->geometry().bottom() + 1;
    }
    ASSERT_GE(shown, 6);
    ASSERT_EQ(readyHeights.size(), 1);
    ASSERT_EQ(plainHeights.size(), 1);
    EXPECT_GT(*readyHeights.cbegin(), *plainHeights.cbegin());
}

TEST_F(FilesListTest, ArchivesUnpackedForAScreenThatWentAwayLeaveNoFolder) {
    const QString archive = tree.filePath(QStringLiteral("late.zip"));
    writeZip(archive, {{"a.txt", "a"}});
    const QString root = VLZip::archivesRootFolder();
    // Other test programs unpack into the same root at the same time: only
    // a folder holding this archive's own unpacked name counts.
    auto entries = [&root] {
        int ours = 0;
        for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(QDir(root).filePath(folder + QStringLiteral("/late")))) ++ours;
        return ours;
    };
    const auto before = entries();
    auto owner = std::make_unique<QObject>();
    bool delivered = false;
    fileslist::unpackArchivesInBackground({{1, archive, QStringLiteral("late")}}, owner.get(),
                                          [&delivered](const QList<fileslist::UnpackedArchive>&) { delivered = true; });
    owner.reset();
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Removed on the remover's worker.
    ASSERT_TRUE(UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60)));
    EXPECT_FALSE(delivered);
    EXPECT_EQ(entries(), before);
}

TEST_F(FilesListTest, CounterAndStatusTextsFollowTheRecords) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    FileUpload* ready1 = pending(QStringLiteral("r1.pdf"));
    FileUpload* ready2 = pending(QStringLiteral("r2.pdf"));
    FileUpload* invalid = pending(QStringLiteral("bad.EXE"));
    pending(QStringLiteral("plain1.pdf"));
    pending(QStringLiteral("plain2.pdf"));
    for (FileUpload* upload : {ready1, ready2}) {
        upload->setClient(clientA);
        upload->setRemoteRootDir(root);
    }
    context()->processPendingChanges();
    QCoreApplication::processEvents();

    EXPECT_EQ(screen->counterTextField()->text(),
              QStringLiteral("Files to upload: 2\nFiles skipped due to failed validation: 1"));
    EXPECT_TRUE(screen->uploadFilesButton()->isEnabled());

    const int readyRow = screen->rowOfFileUpload(ready2);
    EXPECT_EQ(screen->cellAtRow(readyRow)->statusTextField()->text(), QStringLiteral("Upload"));
    EXPECT_EQ(screen->cellAtRow(readyRow)->statusTextField()->palette().color(QPalette::WindowText).rgb(),
              QColor(0x12, 0xBB, 0x65).rgb());
    EXPECT_TRUE(screen->cellAtRow(readyRow)->highlightGreen());
    const int invalidRow = screen->rowOfFileUpload(invalid);
    EXPECT_EQ(screen->cellAtRow(invalidRow)->statusTextField()->text(),
              QStringLiteral("Failure: Unsupported file extension"));
    EXPECT_EQ(screen->cellAtRow(invalidRow)->statusTextField()->palette().color(QPalette::WindowText).rgb(),
              QColor(0xEE, 0x58, 0x58).rgb());
    EXPECT_TRUE(screen->cellAtRow(4)->shouldCollapseStatusTextFieldSpace());
    EXPECT_TRUE(screen->cellAtRow(0)->shouldDrawBorderTop());
    EXPECT_FALSE(screen->cellAtRow(1)->shouldDrawBorderTop());

    // Selecting the ready row takes its green mark away.
    screen->selectRow(readyRow);
    EXPECT_FALSE(screen->cellAtRow(readyRow)->highlightGreen());

    for (FileUpload* upload : screen->arrangedObjects()) context()->deleteObject(upload);
    context()->processPendingChanges();
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 0"));
    EXPECT_FALSE(screen->uploadFilesButton()->isEnabled());
}

// A client the portal gives no folder for source documents (one just made
// with "Create New" has none at all) cannot take a file: its row says why,
// in the bulk upload's words, once the client's folders have come.
TEST_F(FilesListTest, AFileOfAClientWithoutAFolderForSourceDocumentsSaysWhyItCannotGo) {
    addPortalClients({{203, "Fresh Start LLC"}, {204, "Prepared Only"}});
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->directories[1204] = {{"id", 1204},
                                                 {"name", "We Prepared"},
                                                 {"parent_id", nullptr},
                                                 {"client_id", 204},
                                                 {"kind", "we_prepared"},
                                                 {"created_at", portal::portalNow()},
                                                 {"updated_at", portal::portalNow()}};
        return 0;
    });
    Client* fresh = storeClient(203, QStringLiteral("Fresh Start LLC"), QStringLiteral("FS"));
    Client* prepared = storeClient(204, QStringLiteral("Prepared Only"), QStringLiteral("PO"));
    const struct {
        const char* what;
        Client* client;
        QString status;
    } cases[] = {
        {"a client without any folder", fresh, QStringLiteral("Fresh Start LLC has no folder for source documents")},
        {"a client whose folders hold none for source documents", prepared,
         QStringLiteral("Prepared Only has no folder for source documents")},
        {"a client with one: ready", clientB, QStringLiteral("Upload")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        FileUpload* upload = pending(QStringLiteral("a.pdf"));
        VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
        chooser->openPopover();
        auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
        ASSERT_NE(list, nullptr);
        const int row = int(screen->arrangedClients().indexOf(each.client));
        ASSERT_GE(row, 0);
        screen->popoverViewControllerDidSelectRow(list, row);
        if (list->popoverController()) list->popoverController()->forceClosePopover();
        ASSERT_TRUE(waitUntil([&] { return screen->cellAtRow(0)->statusTextField()->text() == each.status; }))
            << screen->cellAtRow(0)->statusTextField()->text().toStdString();
        VLFileUploadCellView* cell = screen->cellAtRow(0);
        EXPECT_FALSE(cell->shouldCollapseStatusTextFieldSpace());
        EXPECT_EQ(cell->statusTextField()->palette().color(QPalette::WindowText).rgb(),
                  (upload->isReady() ? QColor(0x12, 0xBB, 0x65) : QColor(0xEE, 0x58, 0x58)).rgb());
        EXPECT_EQ(screen->counterTextField()->text(),
                  QStringLiteral("Files to upload: %1").arg(upload->isReady() ? 1 : 0));
        context()->deleteObject(upload);
        context()->processPendingChanges();
    }
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

// The client's folders do not come (an outage: after its first dialog no
// other says so): the file's row says why it cannot go, in the bulk
// upload's words, within the row and whole on hover.
TEST_F(FilesListTest, AFileWhoseClientsFoldersDidNotComeSaysWhyOnItsRow) {
    portal::Fault fault;
    fault.method = "GET";
    fault.path = "/api/v1/clients/102/directories";
    fault.nth = 0;
    fault.status = 503;
    portal->addFault(fault);
    FileUpload* upload = pending(QStringLiteral("a.pdf"));
    {
        VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
        chooser->openPopover();
        auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
        ASSERT_NE(list, nullptr);
        const int row = int(screen->arrangedClients().indexOf(clientB));
        ASSERT_GE(row, 0);
        screen->popoverViewControllerDidSelectRow(list, row);
        if (list->popoverController()) list->popoverController()->forceClosePopover();
    }
    const QString start = QStringLiteral("Network failure: the folders of Bob & Carol Jones could not be loaded (");
    const QString end = QStringLiteral("). Choose the client again to retry.");
    auto status = [&] { return screen->cellAtRow(0)->statusTextField()->text(); };
    ASSERT_TRUE(waitUntil([&] { return status().startsWith(start); })) << status().toStdString();
    EXPECT_TRUE(status().endsWith(end)) << status().toStdString();
    EXPECT_TRUE(status().contains(QStringLiteral("503"))) << status().toStdString();
    VLFileUploadCellView* cell = screen->cellAtRow(0);
    EXPECT_FALSE(cell->shouldCollapseStatusTextFieldSpace());
    EXPECT_EQ(cell->statusTextField()->palette().color(QPalette::WindowText).rgb(), QColor(0xEE, 0x58, 0x58).rgb());
    // Longer than the row: it stays inside it, whole on hover.
    QCoreApplication::processEvents();
    QLabel* line = cell->statusTextField();
    EXPECT_LE(line->mapTo(cell, QPoint(line->width(), 0)).x(), cell->width()) << "the reason runs past the row";
    EXPECT_LE(line->minimumSizeHint().width(), line->width()) << "the reason is cut instead of shortened";
    EXPECT_EQ(line->toolTip(), status());
    EXPECT_FALSE(upload->isReady());
    EXPECT_EQ(screen->counterTextField()->text(), QStringLiteral("Files to upload: 0"));
}

// A choice in a row's chooser goes to that row's record even when another
// row was selected, and a foreign root folder goes with the old client.
TEST_F(FilesListTest, AChoiceInARowsChooserActsOnThatRowAndDropsTheOldClientsRoot) {
    Directory* rootA = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    FileUpload* first = pending(QStringLiteral("first.pdf"));
    FileUpload* second = pending(QStringLiteral("second.pdf"));
    second->setClient(clientA);
    second->setRemoteRootDir(rootA);
    first->setClient(clientA);
    context()->processPendingChanges();
    screen->selectRow(0);

    VLTextInputView* chooser = screen->cellAtRow(1)->clientsPopover();
    chooser->openPopover();
    auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(screen->selectedFileUpload(), second);
    const int rowOfB = int(screen->arrangedClients().indexOf(clientB));
    ASSERT_GE(rowOfB, 0);
    screen->popoverViewControllerDidSelectRow(list, rowOfB);

    EXPECT_EQ(second->client(), clientB);
    EXPECT_EQ(second->remoteRootDir(), nullptr) << "client A's folder must not stay with client B";
    EXPECT_FALSE(second->isReady());
    EXPECT_EQ(first->client(), clientA);
    // Client B's folders arrive from the portal: its "source" root fills in.
    ASSERT_TRUE(waitUntil([&] { return second->remoteRootDir() != nullptr; }));
    EXPECT_EQ(second->remoteRootDir()->name(), QStringLiteral("Source Documents"));
    EXPECT_TRUE(clientB->rootDirs().contains(second->remoteRootDir()));
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

// The chooser's record goes while its list is open (discarded, or its upload
// done): a pick that still comes goes nowhere, not to the file selected
// instead. (The list closes with its row; the pick is given as a late one.)
TEST_F(FilesListTest, AChoiceWhoseRecordHasGoneGoesToNoOtherRecord) {
    FileUpload* first = pending(QStringLiteral("first.pdf"));
    FileUpload* second = pending(QStringLiteral("second.pdf"));
    first->setClient(clientA);
    context()->processPendingChanges();
    VLTextInputView* chooser = screen->cellAtRow(screen->rowOfFileUpload(second))->clientsPopover();
    chooser->openPopover();
    auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(list, nullptr);
    const int rowOfB = int(screen->arrangedClients().indexOf(clientB));
    ASSERT_GE(rowOfB, 0);

    context()->deleteObject(second);
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    screen->selectRow(screen->rowOfFileUpload(first));
    ASSERT_EQ(screen->selectedFileUpload(), first);
    // As the pick the list was about to give when its record went.
    screen->popoverViewControllerDidSelectRow(list, rowOfB);
    EXPECT_EQ(first->client(), clientA) << "the choice went to another file";
    EXPECT_EQ(screen->initiallySelectedRowForPopoverViewController(list), -1);
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, AClientsDefaultFolderGoesOnlyToThatClientsRecords) {
    Directory* sourceA = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    Directory* sourceB = storeRoot(clientB, 1004, QStringLiteral("Source Documents"), QStringLiteral("source"));
    storeRoot(clientB, 1005, QStringLiteral("A Prepared"), QStringLiteral("we_prepared"));
    FileUpload* ofA = pending(QStringLiteral("a.pdf"));
    FileUpload* ofAWithRoot = pending(QStringLiteral("a-rooted.pdf"));
    FileUpload* ofB = pending(QStringLiteral("b.pdf"));
    FileUpload* ofNobody = pending(QStringLiteral("none.pdf"));
    ofA->setClient(clientA);
    ofAWithRoot->setClient(clientA);
    ofAWithRoot->setRemoteRootDir(sourceA);
    ofB->setClient(clientB);
    context()->processPendingChanges();
    screen->updateDefaultFileUploadsRootDirWithClientId(102);
    const struct {
        const char* name;
        FileUpload* record;
        Directory* root;
    } cases[] = {{"B's record gets B's source folder", ofB, sourceB},
                 {"A's waiting record is left for A's folders", ofA, nullptr},
                 {"A's chosen folder stays", ofAWithRoot, sourceA},
                 {"a record without a client gets nothing", ofNobody, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record->remoteRootDir(), c.root);
    }
}

TEST_F(FilesListTest, TheSameClientIsOfferedForAllFilesWhenOneHasAClient) {
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    pending(QStringLiteral("b.pdf"));
    pending(QStringLiteral("c.pdf"));
    a->setClient(clientA);
    screen->proposeApplySameClientToAllFrom(a);
    ASSERT_EQ(recorded.confirmations.size(), 1);
    EXPECT_EQ(recorded.confirmations.first().text,
              QStringLiteral("Are all 3 files for the same client - Alice Smith?"));
    EXPECT_EQ(recorded.confirmations.first().title, QStringLiteral("Select client"));
    EXPECT_EQ(recorded.confirmations.first().confirmTitle, QStringLiteral("YES"));
    recorded.answer(true);
    for (FileUpload* upload : screen->arrangedObjects()) EXPECT_EQ(upload->client(), clientA);

    // With two records holding clients no question is asked.
    FileUpload* d = pending(QStringLiteral("d.pdf"));
    d->setClient(clientB);
    screen->proposeApplySameClientToAllFrom(d);
    EXPECT_TRUE(recorded.confirmations.isEmpty());
}

TEST_F(FilesListTest, AClientTheServerNoLongerKnowsIsTakenOffItsRecords) {
    Client* ghost = storeClient(999, QStringLiteral("Ghost"), QStringLiteral("GH"));
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    FileUpload* b = pending(QStringLiteral("b.pdf"));
    a->setClient(ghost);
    b->setClient(clientA);
    screen->downloadDataForClient(ghost);
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_EQ(recorded.errors.first(), QStringLiteral("Client not found"));
    EXPECT_EQ(a->client(), nullptr);
    EXPECT_EQ(b->client(), clientA);
}

// A folder download that keeps failing while the client list loads fine
// shows its error and refreshes once, instead of looping; the failing
// refresh is the same outage, and opens no second dialog.
TEST_F(FilesListTest, AFolderDownloadThatKeepsFailingRefreshesOnlyOnce) {
    portal::Fault fault;
    fault.method = "GET";
    fault.path = "/api/v1/clients/101/directories";
    fault.nth = 0;
    fault.status = 500;
    portal->addFault(fault);
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    a->setClient(clientA);
    screen->selectRow(screen->rowOfFileUpload(a));
    // Every look at the clock is past the folder cache: each download asks
    // the portal.
    LastDownloadTable::setClock([this] { return now = now.addSecs(60); });
    screen->downloadDataForClient(clientA);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/clients/101/directories").size() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), 2u);
    EXPECT_EQ(recorded.errors.size(), 1) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FilesListTest, ThePortalIsSearchedOnceTypingPausesAndNotAfterTheFieldIsEmptied) {
    screen->setClientSearchDelay(std::chrono::milliseconds(30));
    VLTextInputView* chooser = nullptr;
    pending(QStringLiteral("a.pdf"));
    chooser = screen->cellAtRow(0)->clientsPopover();
    chooser->openPopover();
    auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(list, nullptr);
    // New searches only: a list that fits asks for its next page by itself,
    // which after a complete pass is an update since that pass.
    auto searches = [this](const std::string& text) {
        int count = 0;
        for (const auto& request : requestsTo("GET", "/api/v1/clients")) {
            if (request.query.count("q[updated_at_gt]")) continue;
            const auto it = request.query.find("q[account_name_or_code_cont]");
            if (it != request.query.end() && it->second == text) ++count;
        }
        return count;
    };

    list->searchTextInputView()->setValueString(QStringLiteral("no"));
    list->searchTextInputView()->setValueString(QStringLiteral("nor"));
    // Right away the local filter narrows the rows (code, name, case-blind).
    EXPECT_TRUE(screen->arrangedClients().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return searches("nor") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return screen->arrangedClients().size() == 1; }));
    EXPECT_EQ(screen->arrangedClients().first()->accountName(), QStringLiteral("Northwind Traders LLC"));
    EXPECT_EQ(searches("no"), 0);

    list->searchTextInputView()->setValueString(QStringLiteral("bob"));
    list->searchTextInputView()->setValueString(QString());
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(searches("bob"), 0);
    EXPECT_EQ(screen->arrangedClients().size(), vl_objectCountWithContext<Client>(context()));
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, TheChoosersFilterIgnoresLetterCaseAndMarks) {
    storeClient(201, QStringLiteral("Zo\u00eb M\u00fcller"), QStringLiteral("ZM"));
    storeClient(202, QStringLiteral("Jos\u00e9 \u00c1lvarez"), QStringLiteral("JA"));
    storeClient(203, QStringLiteral("\u00c5ke \u00c5nstr\u00f6m"), QStringLiteral("AA"));
    storeClient(204, QStringLiteral("S\u00f8ren \u00d8rsted"), QStringLiteral("SO"));
    // Only the list's own filter: the portal search waits until the test ends.
    screen->setClientSearchDelay(std::chrono::hours(1));
    pending(QStringLiteral("a.pdf"));
    VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
    chooser->openPopover();
    auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(list, nullptr);
    const struct {
        const char* typed;
        QStringList listed;
    } cases[] = {
        {"Muller", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"M\u00dcLLER", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"zoe", {QStringLiteral("Zo\u00eb M\u00fcller")}},
        {"jose", {QStringLiteral("Jos\u00e9 \u00c1lvarez")}},
        {"ALVAREZ", {QStringLiteral("Jos\u00e9 \u00c1lvarez")}},
        {"anstrom", {QStringLiteral("\u00c5ke \u00c5nstr\u00f6m")}},
        {"\u00c5nstr\u00f6m", {QStringLiteral("\u00c5ke \u00c5nstr\u00f6m")}},
        {"soren orsted", {QStringLiteral("S\u00f8ren \u00d8rsted")}},
        {"zm", {QStringLiteral("Zo\u00eb M\u00fcller")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        list->searchTextInputView()->setValueString(QString::fromUtf8(c.typed));
        QStringList listed;
        for (Client* client : screen->arrangedClients()) listed.append(client->accountName());
        EXPECT_EQ(listed.join(QStringLiteral(", ")).toStdString(), c.listed.join(QStringLiteral(", ")).toStdString())
            << "typed \"" << c.typed << "\"";
    }
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, ScrollingTheClientListToItsBottomAsksForTheNextPage) {
    auto* list = openClientChooserPaging(1);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !screen->clientsController()->downloadInProgress(); }));
    const auto before = requestsTo("GET", "/api/v1/clients").size();
    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/clients").size() > before; }));
    ASSERT_TRUE(waitUntil([&] { return !screen->clientsController()->downloadInProgress(); }));
    EXPECT_TRUE(recorded.errors.isEmpty());
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, APageOfClientsAddsItsRowsToTheOpenChooserKeepingTheSelectedClient) {
    // Clients the store does not hold yet: one sorting before every stored
    // client, one after. One client a page.
    addPortalClients({{104, "Aaron Abbott"}, {105, "Zed Zinc"}});
    auto* list = openClientChooserPaging(1);
    ASSERT_NE(list, nullptr);
    auto idle = [this] { return clientsIdle(); };
    ASSERT_TRUE(waitUntil(idle));
    QAbstractItemModel* model = list->tableView()->model();
    const int bob = int(screen->arrangedClients().indexOf(clientB));
    ASSERT_GE(bob, 0);
    list->tableView()->selectRow(bob);
    int resets = 0;
    int inserted = 0;
    // The counting ends with this test's body: the chooser's model still
    // changes when the screen goes at tear-down.
    QObject counting;
    QObject::connect(model, &QAbstractItemModel::modelReset, &counting, [&] { ++resets; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &counting,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });

    // The bottom asks until every page has come.
    while (screen->arrangedClients().size() < vl_objectCountWithContext<Client>(context()) ||
           !screen->clientsController()->downloadedAllPages()) {
        const qsizetype before = screen->arrangedClients().size();
        screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
        ASSERT_TRUE(waitUntil([&] { return idle() && screen->arrangedClients().size() > before; }))
            << "the list stayed at " << before << " clients";
        if (screen->arrangedClients().size() >= 5) break;
    }
    QStringList names;
    for (Client* client : screen->arrangedClients()) names.append(client->accountName());
    EXPECT_EQ(names,
              (QStringList{"Aaron Abbott", "Alice Smith", "Bob & Carol Jones", "Northwind Traders LLC", "Zed Zinc"}));
    EXPECT_EQ(resets, 0) << "a page reloaded the whole chooser";
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(model->rowCount(), 5);
    ASSERT_GE(list->tableView()->selectedRow(), 0) << "the selection was lost";
    EXPECT_EQ(screen->arrangedClients().at(list->tableView()->selectedRow()), clientB);
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, ASearchsNextPageAddsItsClientsToTheChooser) {
    addPortalClients({{104, "Nora North"}, {105, "Norbert Nye"}});
    screen->setClientSearchDelay(std::chrono::milliseconds(30));
    auto* list = openClientChooserPaging(1);
    ASSERT_NE(list, nullptr);
    auto idle = [this] { return clientsIdle(); };
    ASSERT_TRUE(waitUntil(idle));
    auto searchPages = [this] {
        int pages = 0;
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            if (request.query.count("q[account_name_or_code_cont]")) ++pages;
        return pages;
    };
    list->searchTextInputView()->setValueString(QStringLiteral("nor"));
    ASSERT_TRUE(waitUntil([&] { return searchPages() == 1 && idle(); }));
    ASSERT_TRUE(waitUntil([&] { return screen->arrangedClients().size() == 1; }))
        << "the search's first page shows " << screen->arrangedClients().size() << " clients";

    // Each page the bottom asks for shows one client more, and asks no more.
    for (int shown = 2; shown <= 3; ++shown) {
        screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
        ASSERT_TRUE(waitUntil([&] { return idle() && screen->arrangedClients().size() == shown; }))
            << "after page " << shown << " of the search the chooser shows " << screen->arrangedClients().size()
            << " clients, the portal asked for " << searchPages() << " pages";
        EXPECT_EQ(searchPages(), shown);
    }
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, AfterASearchTheEmptiedChooserPagesOnThroughTheWholeList) {
    // Two more clients on the portal; one client a page.
    addPortalClients({{104, "Yates Yard"}, {105, "Zed Zinc"}});
    screen->setClientSearchDelay(std::chrono::milliseconds(30));
    auto* list = openClientChooserPaging(1);
    ASSERT_NE(list, nullptr);
    const auto wholeListPages = [this] { return wholeListClientPages(); };
    auto idle = [this] { return clientsIdle(); };

    // The bottom asks until the list grows: pages 1 and 2 hold clients
    // already stored, page 3 brings Northwind.
    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return wholeListPages().size() == 3; }));
    ASSERT_TRUE(waitUntil(idle));

    // A search, answered in full, then the field emptied again.
    list->searchTextInputView()->setValueString(QStringLiteral("nor"));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            if (request.query.count("q[account_name_or_code_cont]")) return true;
        return false;
    }));
    ASSERT_TRUE(waitUntil(idle));
    list->searchTextInputView()->setValueString(QString());

    // The bottom of the whole list asks for its next page, not the search's
    // (which has ended) and not its first again.
    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return wholeListPages().size() >= 4; })) << "no page asked after the search";
    ASSERT_TRUE(waitUntil(idle));
    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return wholeListPages().size() >= 5; }));
    ASSERT_TRUE(waitUntil(idle));
    EXPECT_EQ(wholeListPages(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(screen->arrangedClients().size(), 5);
    // Every page has come: the bottom asks nothing more.
    screen->popoverViewControllerDidReachBottomScrollView(list, nullptr);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(wholeListPages().size(), 5u);
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
    if (list->popoverController()) list->popoverController()->forceClosePopover();
}

TEST_F(FilesListTest, ReturnInTheSearchFieldPicksTheOneClientListed) {
    screen->setClientSearchDelay(std::chrono::milliseconds(30));
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    screen->selectRow(screen->rowOfFileUpload(a));
    struct Case {
        const char* text;
        const char* picked;  // none when Return must pick nothing
    } cases[] = {
        {"zzz", nullptr},  // no client is called so: nothing to pick
        {"s", nullptr},    // several listed: Return does not guess
        {"nor", "Northwind Traders LLC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VLTextInputView* chooser = screen->cellAtRow(screen->rowOfFileUpload(a))->clientsPopover();
        chooser->openPopover();
        auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
        ASSERT_NE(list, nullptr);
        list->searchTextInputView()->setValueString(QString::fromLatin1(c.text));
        // The portal's answer for the text has come and narrowed the list.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& request : requestsTo("GET", "/api/v1/clients")) {
                const auto it = request.query.find("q[account_name_or_code_cont]");
                if (it != request.query.end() && it->second == c.text) return true;
            }
            return false;
        }));
        ASSERT_TRUE(waitUntil([&] { return !screen->clientsController()->downloadInProgress(); }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QTest::keyClick(list->searchTextInputView()->textEntryWidget(), Qt::Key_Return);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        if (c.picked) {
            ASSERT_NE(a->client(), nullptr);
            EXPECT_EQ(a->client()->accountName(), QString::fromLatin1(c.picked));
        } else {
            EXPECT_EQ(a->client(), nullptr);
        }
        if (list->popoverController()) list->popoverController()->forceClosePopover();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
}

// "Refresh Server Data" (the menu's and the tray's, which both reach
// refreshServerData) shows what the portal holds now in the folder picker
// that is open, however recently its folders came.
TEST_F(FilesListTest, RefreshShowsAFolderMadeOnThePortalInTheOpenFolderPicker) {
    DetailPanesEnvironment environment;
    environment.dialogs = recorded.dialogs();
    environment.revealDelay = std::chrono::milliseconds(0);
    auto* panes = new VLDetailPanesController(store.get(), screen->fileUploadDetailsView(), DetailPanesFooter{},
                                              environment, screen.get());
    screen->setSelectionDidChangeHandler(
        [panes](FileUpload* upload) { panes->reloadFileUploadViewForFileUpload(upload); });
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    screen->selectRow(screen->rowOfFileUpload(a));
    a->setClient(clientA);
    screen->downloadDataForClient(clientA);
    ASSERT_TRUE(waitUntil([&] { return a->remoteRootDir() != nullptr; }));
    panes->presentSelectDirectoryViewControllerForForm(panes->fileUploadViewController());
    VLSelectDirectoryViewController* picker = panes->selectDirectoryViewController();
    ASSERT_NE(picker, nullptr);
    auto shows = [picker](const QString& name) {
        const QAbstractItemModel* model = picker->outlineView()->model();
        return !model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty() ||
               !model->match(model->index(0, 0), Qt::UserRole + 2, name, 1, Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
    };
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("Source Documents")); }));

    // Someone makes a folder on the portal meanwhile.
    const std::int64_t rootId = a->remoteRootDir()->id_().value_or(0);
    portal->withState([rootId](portal::PortalState& state) {
        const std::int64_t id = state.newId();
        state.firm("demo")->directories[id] = {{"id", id},
                                               {"name", "Made Meanwhile"},
                                               {"kind", "source"},
                                               {"client_id", 101},
                                               {"parent_id", rootId},
                                               {"created_at", portal::portalNow()},
                                               {"updated_at", portal::portalNow()}};
        return 0;
    });
    const auto foldersBefore = requestsTo("GET", "/api/v1/clients/101/directories").size();
    screen->refreshServerData();
    ASSERT_TRUE(waitUntil([&] { return shows(QStringLiteral("Made Meanwhile")); }))
        << "the open picker still shows the folders it had";
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One refresh, one request for the folders.
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), foldersBefore + 1);
    EXPECT_TRUE(recorded.errors.isEmpty()) << recorded.errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FilesListTest, AnEmptyListTurnsClientNotificationBackOn) {
    platform::appDefaults()->setValue(QStringLiteral("informClient"), false);
    screen->hide();
    screen->show();
    EXPECT_TRUE(screen->informClientButton()->isChecked());
    EXPECT_TRUE(platform::appDefaults()->value(QStringLiteral("informClient")).toBool());
    // With files waiting, the stored choice holds.
    pending(QStringLiteral("a.pdf"));
    screen->informClientButton()->click();
    EXPECT_FALSE(platform::appDefaults()->value(QStringLiteral("informClient")).toBool());
    screen->hide();
    screen->show();
    EXPECT_FALSE(screen->informClientButton()->isChecked());
}

TEST_F(FilesListTest, UploadSendsTheReadyRecordsAndShowsTheHistory) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    FileUpload* ready = pending(QStringLiteral("ready.pdf"));
    FileUpload* waiting = pending(QStringLiteral("waiting.pdf"));
    ready->setClient(clientA);
    ready->setRemoteRootDir(root);
    context()->processPendingChanges();
    screen->informClientButton()->setChecked(false);
    screen->uploadFilesButtonDidClick();

    EXPECT_EQ(ready->status(), FileUpload::Uploading);
    EXPECT_EQ(waiting->status(), FileUpload::Waiting);
    EXPECT_EQ(recorded.navigation, QStringList{"history"});
    ASSERT_TRUE(
        waitUntil([&] { return ready->status() == FileUpload::Done || ready->status() == FileUpload::Failed; }));
    EXPECT_EQ(ready->status(), FileUpload::Done) << ready->uploadErrorString().toStdString();
}

// The selected record leaves the list as it goes up: the row that takes its
// place is selected, and the panes are told, as when a row is deleted.
TEST_F(FilesListTest, AnUploadedSelectedRecordHandsTheSelectionToTheRowInItsPlace) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    pending(QStringLiteral("a.pdf"));
    FileUpload* ready = pending(QStringLiteral("ready.pdf"));
    FileUpload* c = pending(QStringLiteral("c.pdf"));
    ready->setClient(clientA);
    ready->setRemoteRootDir(root);
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    FileUpload* seen = nullptr;
    int told = 0;
    screen->setSelectionDidChangeHandler([&](FileUpload* upload) {
        seen = upload;
        ++told;
    });
    screen->selectRow(1);
    ASSERT_EQ(seen, ready);
    told = 0;
    screen->uploadFilesButtonDidClick();
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    EXPECT_EQ(listedNames(), (QStringList{"a.pdf", "c.pdf"}));
    EXPECT_EQ(screen->selectedFileUpload(), c);
    EXPECT_EQ(seen, c);
    EXPECT_GE(told, 1);
    ASSERT_TRUE(
        waitUntil([&] { return ready->status() == FileUpload::Done || ready->status() == FileUpload::Failed; }));
}

// The list is made anew on coming back from the history, and selects its
// first row before its owner listens: the owner is told of that selection
// as it starts listening, so the form shows the row marked selected.
TEST_F(FilesListTest, TheOwnerListeningLateIsToldOfTheSelectedRow) {
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    pending(QStringLiteral("b.pdf"));
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    ASSERT_EQ(screen->selectedFileUpload(), a);
    FileUpload* seen = nullptr;
    screen->setSelectionDidChangeHandler([&seen](FileUpload* upload) { seen = upload; });
    EXPECT_EQ(seen, a);
}

TEST_F(FilesListTest, TheNotifyCheckboxDecidesWhetherThePortalTellsTheClient) {
    Directory* root = storeRoot(clientA, 1001, QStringLiteral("Tax Returns"), QStringLiteral("we_prepared"));
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        FileUpload* upload = pending(QStringLiteral("notify-%1.pdf").arg(notify));
        upload->setClient(clientA);
        upload->setRemoteRootDir(root);
        context()->processPendingChanges();
        screen->informClientButton()->setChecked(notify);
        const auto before = requests().size();
        screen->uploadFilesButtonDidClick();
        ASSERT_TRUE(waitUntil([&] { return upload->status() >= FileUpload::Done; }));
        std::string body;
        const auto all = requests();
        for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].path.find("batch_create") != std::string::npos) body = all[i].body;
        }
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(body.find("\"notify_client\":true") != std::string::npos, notify) << body;
    }
}

TEST_F(FilesListTest, DiscardRemovesEveryRecordAfterConfirmationAndTurnsNotificationOn) {
    pending(QStringLiteral("a.pdf"));
    pending(QStringLiteral("bad.exe"));
    screen->informClientButton()->setChecked(false);
    // CANCEL first: nothing goes, the choice of notification stays; then YES.
    const struct {
        bool confirmed;
        int listed;
        bool notify;
    } answers[] = {{false, 2, false}, {true, 0, true}};
    for (const auto& c : answers) {
        SCOPED_TRACE(c.confirmed ? "YES" : "CANCEL");
        screen->discardUploadFiles();
        ASSERT_EQ(recorded.confirmations.size(), 1);
        EXPECT_EQ(recorded.confirmations.first().text, QStringLiteral("Are you sure you want to discard the upload?"));
        EXPECT_EQ(recorded.confirmations.first().title, QStringLiteral("Discard the upload"));
        EXPECT_EQ(recorded.confirmations.first().cancelTitle, QStringLiteral("CANCEL"));
        recorded.answer(c.confirmed);
        context()->processPendingChanges();
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->arrangedObjects().size(), c.listed);
        EXPECT_EQ(all<FileUpload>().size(), c.listed);
        EXPECT_EQ(screen->informClientButton()->isChecked(), c.notify);
    }
}

// A discard turns notifying clients back on: the settings file is written
// (and flushed to disk, on the window's thread) only when that changes it.
TEST_F(FilesListTest, ADiscardWritesTheNotifySettingOnlyWhenItChangesIt) {
    const QString file = platform::appDefaultsFile();
    auto settingsFileHolds = [&file](const QByteArray& text) {
        QFile settings(file);
        return settings.open(QIODevice::ReadOnly) && settings.readAll().contains(text);
    };
    auto discard = [this] {
        pending(QStringLiteral("a.pdf"));
        screen->discardUploadFiles();
        recorded.answer(true);
        ASSERT_TRUE(waitUntil([&] { return all<FileUpload>().isEmpty(); }));
    };
    // Stored as on: a note in the file shows whether it was written again.
    {
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("; left as it was\n[General]\ninformClient=true\n");
    }
    discard();
    EXPECT_TRUE(settingsFileHolds("; left as it was")) << "written again with nothing to change";
    EXPECT_TRUE(screen->informClientButton()->isChecked());

    // Turned off, then discarded: stored as on again.
    pending(QStringLiteral("b.pdf"));
    screen->informClientButton()->setChecked(false);
    screen->informClientToggleDidClick();
    EXPECT_EQ(platform::appDefaults()->value(QStringLiteral("informClient")).toBool(), false);
    discard();
    EXPECT_EQ(platform::appDefaults()->value(QStringLiteral("informClient")).toBool(), true);
    EXPECT_TRUE(screen->informClientButton()->isChecked());
}

// A row reload queued for a record finds that record's row when it runs,
// even after an earlier row went away in the same turn.
TEST_F(FilesListTest, ARowReloadRedrawsItsOwnRecordAfterRowsMoved) {
    FileUpload* gone = pending(QStringLiteral("gone.pdf"));
    FileUpload* kept = pending(QStringLiteral("kept.pdf"));
    FileUpload* other = pending(QStringLiteral("other.pdf"));
    QCoreApplication::processEvents();
    VLFileUploadCellView* keptCell = screen->cellAtRow(1);
    ASSERT_NE(keptCell, nullptr);
    // The change is noted while "kept" is row 1; before its redraw runs the
    // row above goes, and the list moves "kept" up without redrawing it:
    // only the row's own reload can show the new client, and it must find
    // the record's new row.
    kept->setClient(clientA);
    context()->deleteObject(gone);
    context()->processPendingChanges();
    EXPECT_TRUE(keptCell->clientsPopover()->valueString().isEmpty()) << "the list itself redrew the row";
    QCoreApplication::processEvents();
    const int row = screen->rowOfFileUpload(kept);
    ASSERT_EQ(row, 0);
    EXPECT_EQ(screen->cellAtRow(row), keptCell);
    EXPECT_TRUE(screen->cellAtRow(row)->clientsPopover()->valueString().contains(QStringLiteral("Alice Smith")));
    EXPECT_EQ(screen->cellAtRow(1)->fileUpload(), other);
    EXPECT_TRUE(screen->cellAtRow(1)->clientsPopover()->valueString().isEmpty());

    // A client renamed by a refresh shows its new name in the rows.
    clientA->setAccountName(QStringLiteral("Alice Smith-Jones"));
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->cellAtRow(0)->clientsPopover()->valueString().contains(QStringLiteral("Alice Smith-Jones")));

    // A change with no move redraws the row too.
    other->setClient(clientB);
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->cellAtRow(1)->clientsPopover()->valueString().contains(QStringLiteral("Bob & Carol Jones")));
}

// Many files: the rows keep the height their chooser needs and the list
// scrolls; only the rows in sight have views, handed on as the list
// scrolls; every client shows in its chooser.
TEST_F(FilesListTest, ManyFilesScrollAtFullRowHeightWithAScreenfulOfRowViews) {
    for (const QSize size : {QSize(1024, 720), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        screen->resize(size);
        for (int i = 0; i < 300; ++i) {
            FileUpload* upload = vl_newInContext<FileUpload>(context());
            upload->updateWithPath(tree.filePath(QStringLiteral("scan-%1.pdf").arg(i)), 10);
            upload->setCreationDate(QDateTime::currentDateTime().addMSecs(++order));
            upload->setClient(i % 2 ? clientA : clientB);
        }
        context()->processPendingChanges();
        QCoreApplication::processEvents();
        ASSERT_EQ(screen->arrangedObjects().size(), 300);
        QScrollBar* bar = screen->fileUploadsScrollView()->verticalScrollBar();
        EXPECT_GT(bar->maximum(), 0) << "the rows were squeezed into the view";
        for (const int value : {0, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(value);
            QCoreApplication::processEvents();
            const int top = bar->value();
            const int bottom = top + screen->fileUploadsScrollView()->viewport()->height();
            int seen = 0;
            for (int row = 0; row < 300; ++row) {
                VLFileUploadCellView* cell = screen->cellAtRow(row);
                if (!cell || cell->geometry().bottom() < top || cell->geometry().top() >= bottom) continue;
                ++seen;
                SCOPED_TRACE(row);
                EXPECT_GE(cell->height(), cell->sizeHint().height());
                VLTextInputView* chooser = cell->clientsPopover();
                EXPECT_GE(chooser->height(), chooser->sizeHint().height()) << "the chooser is cut";
                EXPECT_TRUE(chooser->valueString().contains(row % 2 ? QStringLiteral("Alice Smith")
                                                                    : QStringLiteral("Bob & Carol Jones")));
                EXPECT_EQ(cell->fileUpload(), screen->arrangedObjects().at(row));
            }
            EXPECT_GE(seen, 3);
        }
        EXPECT_LT(screen->rowViewCount(), 40) << "a view per row, not per row in sight";
        for (FileUpload* upload : screen->arrangedObjects()) context()->deleteObject(upload);
        context()->processPendingChanges();
    }
}

// "Same client for all" redraws every row and lets rows grow (their status
// line appears): the selected row stays where it was on screen.
TEST_F(FilesListTest, GivingEveryFileTheSameClientKeepsTheSelectedRowInPlace) {
    screen->resize(1024, 720);
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    for (int i = 0; i < 120; ++i) pending(QStringLiteral("f-%1.pdf").arg(i));
    QCoreApplication::processEvents();
    screen->selectRow(80);
    QCoreApplication::processEvents();
    QScrollBar* bar = screen->fileUploadsScrollView()->verticalScrollBar();
    const int before = screen->cellAtRow(80)->geometry().top() - bar->value();
    FileUpload* chosen = screen->arrangedObjects().at(80);
    chosen->setClient(clientA);
    screen->proposeApplySameClientToAllFrom(chosen);
    recorded.answer(true);
    context()->processPendingChanges();
    for (FileUpload* upload : screen->arrangedObjects()) upload->setRemoteRootDir(root);
    context()->processPendingChanges();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(screen->arrangedObjects().first()->isReady());
    EXPECT_EQ(screen->selectedRow(), 80);
    ASSERT_NE(screen->cellAtRow(80), nullptr);
    EXPECT_EQ(screen->cellAtRow(80)->geometry().top() - bar->value(), before);
    EXPECT_FALSE(screen->cellAtRow(80)->statusTextField()->text().isEmpty());
    // The grown row gives its chooser the room it needs.
    VLFileUploadCellView* grown = screen->cellAtRow(80);
    EXPECT_GE(grown->height(), grown->sizeHint().height());
    EXPECT_GE(grown->clientsPopover()->height(), grown->clientsPopover()->sizeHint().height());
}

// The name is the save-a-copy link; the rest of its box selects the row.
TEST_F(FilesListTest, OnlyTheNameItselfSavesACopyAndTheRestOfItsBoxSelectsTheRow) {
    pending(QStringLiteral("a.pdf"));
    FileUpload* b = pending(QStringLiteral("b.pdf"));
    QCoreApplication::processEvents();
    screen->selectRow(0);
    QStringList asked;
    screen->setSavePathChooser([&asked](const QString& name, std::function<void(const QString&)> done) {
        asked << name;
        done(QString());
    });
    QPushButton* link = screen->cellAtRow(1)->fileNameButton();
    ASSERT_GT(link->width(), link->fontMetrics().horizontalAdvance(QStringLiteral("b.pdf")) + 20);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() - 5, link->height() / 2));
    EXPECT_TRUE(asked.isEmpty()) << "a click beside the name opened the save dialog";
    EXPECT_EQ(screen->selectedFileUpload(), b);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, link->height() / 2));
    EXPECT_EQ(asked, QStringList{"b.pdf"});
}

// Hostile names show on one line, with direction controls and invisible
// characters visible, in the row, its hint and the chooser.
TEST_F(FilesListTest, HostileNamesShowOnOneLineWithTheirControlsVisible) {
    FileUpload* evil = pending(QStringLiteral("Evil \u202Etxt.exe"));
    FileUpload* spill = pending(QStringLiteral("two\nlines.pdf"));
    Client* rtl = storeClient(103, QStringLiteral("Evil \u202EtneilC\u200B"), QStringLiteral("EV"));
    spill->setClient(rtl);
    context()->processPendingChanges();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    VLFileUploadCellView* evilRow = screen->cellAtRow(screen->rowOfFileUpload(evil));
    VLFileUploadCellView* spillRow = screen->cellAtRow(screen->rowOfFileUpload(spill));
    EXPECT_EQ(evilRow->fileNameButton()->text(), QStringLiteral("Evil <U+202E>txt.exe"));
    EXPECT_EQ(evilRow->fileNameHint()->messageTextField()->text(), QStringLiteral("Evil <U+202E>txt.exe"));
    EXPECT_EQ(spillRow->fileNameButton()->text(), QStringLiteral("two\u240Alines.pdf"));
    const QString chooser = spillRow->clientsPopover()->valueString();
    EXPECT_TRUE(chooser.contains(QStringLiteral("Evil <U+202E>tneilC<U+200B>"))) << chooser.toStdString();
    EXPECT_FALSE(chooser.contains(QChar(0x202E)));
}

TEST_F(FilesListTest, ASavedCopyIsStreamedAndAFailureIsShown) {
    FileUpload* upload = pending(QStringLiteral("copy-me.pdf"));
    QFile source(upload->path());
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(QByteArray(700 * 1024, 'x'));
    source.close();
    const auto saveCopy = [&](const QString& target) {
        std::optional<bool> saved;
        screen->saveCopyOfFileUpload(upload, target, [&](bool made) { saved = made; });
        EXPECT_TRUE(waitUntil([&] { return saved.has_value(); }));
        return saved.value_or(false);
    };

    const QString target = tree.filePath(QStringLiteral("saved.pdf"));
    EXPECT_TRUE(saveCopy(target));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(700 * 1024, 'x'));
    EXPECT_TRUE(recorded.errors.isEmpty());

    EXPECT_FALSE(saveCopy(tree.filePath(QStringLiteral("no/such/folder/saved.pdf"))));
    ASSERT_EQ(recorded.errors.size(), 1);
    EXPECT_TRUE(
        recorded.errors.first().startsWith(QStringLiteral("A copy of \u201ccopy-me.pdf\u201d could not be saved")));
}

// A file whose reads stall (one on the drive while the portal is slow; a
// pipe here): saving a copy hands the read to a worker, so the window's
// thread goes on at once, and the copy is made when the file comes.
TEST_F(FilesListTest, ASavedCopyOfAFileWhoseReadsStallNeverHoldsTheWindow) {
    FileUpload* upload = pending(QStringLiteral("stalled.pdf"));
    QFile::remove(upload->path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(upload->path()).constData(), 0600), 0);
    const QString target = tree.filePath(QStringLiteral("saved.pdf"));
    // The file comes when the test says so, or after 20 s at the latest: a
    // save that waited for it on this thread would return only then.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bool timedOut = false;
    std::thread writer([&] {
        {
            std::unique_lock lock(mutex);
            timedOut = !released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        }
        QFile pipe(upload->path());
        if (pipe.open(QIODevice::WriteOnly)) pipe.write("%PDF-1.4 late\n");
    });
    std::optional<bool> saved;
    screen->saveCopyOfFileUpload(upload, target, [&](bool made) { saved = made; });
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(timedOut) << "the save waited for the file";
        release = true;
        released.notify_all();
    }
    EXPECT_FALSE(saved.has_value());
    const bool answered = waitUntil([&] { return saved.has_value(); });
    writer.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(*saved);
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 late\n"));
}

TEST_F(FilesListTest, TheDrivesSetUpDialogsAnswerOnlyTheDrivesOwnCodes) {
    const QString driveDomain = QString::fromStdString(fuse::fuseErrorDomain());
    struct Case {
        QString domain;
        qint64 code;
        QString expectedTitle;  // empty: a plain error
    };
    const Case cases[] = {
        {driveDomain, 100, QStringLiteral("FUSE not found")},
        {driveDomain, 200, QStringLiteral("FUSE Device")},
        {VLAppErrorDomain(), 100, QString()},
        {driveDomain, 211, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.domain).arg(c.code).toStdString());
        recorded.confirmations.clear();
        recorded.errors.clear();
        VLFilesListViewController::DriveCommands commands;
        commands.isConnected = [] { return false; };
        commands.connect = [c](std::function<void(const std::optional<Error>&)> done) {
            done(Error(c.domain, c.code,
                       {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("drive says no")}}));
        };
        screen->setDriveCommands(commands);
        screen->mainMenuButtonDidClick();
        VLPopoverViewController* menu = screen->mainMenuViewController();
        ASSERT_NE(menu, nullptr);
        screen->popoverViewControllerDidSelectRow(menu, 2);
        ASSERT_TRUE(waitUntil([&] { return !recorded.confirmations.isEmpty() || !recorded.errors.isEmpty(); }));
        if (c.expectedTitle.isEmpty()) {
            EXPECT_TRUE(recorded.confirmations.isEmpty());
            EXPECT_EQ(recorded.errors, QStringList{"drive says no"});
        } else {
            ASSERT_EQ(recorded.confirmations.size(), 1);
            EXPECT_EQ(recorded.confirmations.first().title, c.expectedTitle);
            // The same Linux dialogs as after sign-in; confirming opens the
            // FUSE page.
            EXPECT_FALSE(recorded.confirmations.first().text.contains(QStringLiteral("macOS")));
            EXPECT_TRUE(recorded.confirmations.first().text.contains(c.code == 100 ? QStringLiteral("fuse3 package")
                                                                                   : QStringLiteral("/dev/fuse")));
            recorded.openedURLs.clear();
            recorded.answer(true);
            EXPECT_EQ(recorded.openedURLs, QList<QUrl>{QUrl(QString::fromUtf8(VLInstallFuseURL))});
        }
        if (screen->mainMenuPopover()) screen->mainMenuPopover()->forceClosePopover();
    }
}

TEST_F(FilesListTest, WithoutCreateRightsTheOpenMenuIsRefused) {
    vl_firstFromContext<User>(context())->actor()->setPolicyCanCreateDirectory(false);
    screen->addButtonDidClick();
    EXPECT_EQ(recorded.errors, QStringList{"Your user permissions don't allow you to perform this action"});
    EXPECT_EQ(screen->openMenuPopover(), nullptr);
}

TEST_F(FilesListTest, TheMainMenuWithoutBiometricsHasSixRows) {
    screen->mainMenuButtonDidClick();
    VLPopoverViewController* menu = screen->mainMenuViewController();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(screen->numberOfRowsInPopoverViewController(menu), 6);
    VLPopoverCellView cell;
    screen->popoverViewControllerWouldInitializeCellView(menu, cell, 3);
    EXPECT_TRUE(cell.titleLabel.text.endsWith(QStringLiteral("Launch at Login")));
    screen->popoverViewControllerWouldInitializeCellView(menu, cell, 4);
    EXPECT_EQ(cell.titleLabel.text, QStringLiteral("Log out"));
    screen->popoverViewControllerDidSelectRow(menu, 4);
    EXPECT_EQ(recorded.navigation, QStringList{"logout"});
    if (screen->mainMenuPopover()) screen->mainMenuPopover()->forceClosePopover();
}

TEST_F(FilesListTest, TheOpenMenuAddsChosenFilesAndFoldersAndOpensTheBulkUpload) {
    const QString a = write(QStringLiteral("pick/a.pdf"));
    write(QStringLiteral("dir1/x.txt"));
    write(QStringLiteral("dir2/y.txt"));
    screen->setFileChooser([a](std::function<void(const QList<QUrl>&)> done) { done({QUrl::fromLocalFile(a)}); });
    screen->setFolderChooser([this](std::function<void(const QList<QUrl>&)> done) {
        done({QUrl::fromLocalFile(tree.filePath(QStringLiteral("dir1"))),
              QUrl::fromLocalFile(tree.filePath(QStringLiteral("dir2")))});
    });
    screen->addButtonDidClick();
    VLPopoverViewController* menu = screen->openMenuViewController();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(screen->numberOfRowsInPopoverViewController(menu), 3);
    screen->popoverViewControllerDidSelectRow(menu, 0);
    screen->popoverViewControllerDidSelectRow(menu, 1);
    ASSERT_TRUE(waitUntil([&] { return screen->arrangedObjects().size() == 3; }));
    EXPECT_EQ(listedNames(), (QStringList{"a.pdf", "x.txt", "y.txt"}));
    // "Bulk Upload", clicked as a person clicks it: the main window shows
    // the bulk upload screen (as the program always can), the menu closes,
    // and no message stands in for it.
    screen->addButtonDidClick();
    ASSERT_TRUE(menu->popoverController() && menu->popoverController()->popoverIsVisible());
    VLTableView* rows = menu->tableView();
    const QRect bulkRow = rows->visualRect(rows->model()->index(2, 0));
    ASSERT_TRUE(bulkRow.isValid());
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, bulkRow.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorded.navigation, QStringList{QStringLiteral("bulk")});
    EXPECT_TRUE(recorded.messages.isEmpty());
    EXPECT_FALSE(menu->popoverController()->popoverIsVisible());
}

TEST_F(FilesListTest, OpenedFilesArriveByTheNotificationAndRaiseTheApp) {
    const QString a = write(QStringLiteral("printed.pdf"));
    const QString b = write(QStringLiteral("shared.txt"));
    NotificationCenter::defaultCenter().post(QStringLiteral("VLAppDelegateOpenFilesNotification"), nullptr,
                                             {{QStringLiteral("VLFilePathsKey"), QStringList{a, b}}});
    ASSERT_TRUE(waitUntil([&] { return screen->arrangedObjects().size() == 2; }));
    EXPECT_EQ(listedNames(), (QStringList{"printed.pdf", "shared.txt"}));
}

TEST_F(FilesListTest, KeptPathsAreTakenWhenTheScreenIsMade) {
    const QString kept = write(QStringLiteral("kept.pdf"));
    WorkspaceNavigation navigation = recorded.navigationHooks();
    int takes = 0;
    navigation.takePendingOpenFiles = [&] {
        ++takes;
        return takes == 1 ? QStringList{kept} : QStringList();
    };
    screen = std::make_unique<VLFilesListViewController>(store.get(), engine.get(), recorded.dialogs(), navigation);
    ASSERT_TRUE(waitUntil([&] { return screen->arrangedObjects().size() == 1; }));
    EXPECT_EQ(listedNames(), QStringList{"kept.pdf"});
}

TEST_F(FilesListTest, DeletingARowMovesTheSelectionAndTheKeyboardWorksTheList) {
    pending(QStringLiteral("a.pdf"));
    FileUpload* b = pending(QStringLiteral("b.pdf"));
    pending(QStringLiteral("c.pdf"));
    QCoreApplication::processEvents();
    FileUpload* seen = nullptr;
    screen->setSelectionDidChangeHandler([&seen](FileUpload* upload) { seen = upload; });
    screen->fileUploadsTableView()->setFocus();
    QTest::keyClick(screen->fileUploadsTableView(), Qt::Key_Down);
    EXPECT_EQ(screen->selectedFileUpload(), b);
    EXPECT_EQ(seen, b);
    screen->showSubmitChangesControls(QStringLiteral("CHOOSE BILL"));
    screen->cellAtRow(1)->deleteButton()->click();
    context()->processPendingChanges();
    EXPECT_EQ(listedNames(), (QStringList{"a.pdf", "c.pdf"}));
    EXPECT_EQ(screen->selectedRow(), 1);
    EXPECT_EQ(seen, screen->selectedFileUpload());
    QTest::keyClick(screen->fileUploadsTableView(), Qt::Key_Delete);
    context()->processPendingChanges();
    QTest::keyClick(screen->fileUploadsTableView(), Qt::Key_Delete);
    context()->processPendingChanges();
    EXPECT_TRUE(screen->arrangedObjects().isEmpty());
    EXPECT_EQ(seen, nullptr);
    // No pane stays open without a record.
    EXPECT_FALSE(screen->submitChangesControlsView()->isVisibleTo(screen.get()));
    EXPECT_TRUE(screen->fileUploadsControlsView()->isVisibleTo(screen.get()));
}

// The keyboard alone: arrows move through the rows, Tab goes from the list
// to the selected row's chooser (scrolled into sight) and on out of the
// list, Shift+Tab comes back, Space or Down opens the chooser.
TEST_F(FilesListTest, TabReachesTheSelectedRowsChooserAndLeavesTheListFromThere) {
    screen->resize(1024, 720);
    for (int i = 0; i < 40; ++i) pending(QStringLiteral("k-%1.pdf").arg(i));
    QCoreApplication::processEvents();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    QWidget* list = screen->fileUploadsTableView();
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }));
    for (int i = 0; i < 30; ++i) QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(screen->selectedRow(), 30);
    // Scrolled away from the selected row, then Tab.
    screen->fileUploadsScrollView()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    QTest::keyClick(list, Qt::Key_Tab);
    VLTextInputView* chooser = screen->cellAtRow(30)->clientsPopover();
    EXPECT_TRUE(chooser->hasFocus());
    QScrollBar* bar = screen->fileUploadsScrollView()->verticalScrollBar();
    const QRect place = screen->cellAtRow(30)->geometry();
    EXPECT_GE(place.top(), bar->value());
    EXPECT_LE(place.bottom(), bar->value() + screen->fileUploadsScrollView()->viewport()->height());

    QTest::keyClick(chooser, Qt::Key_Space);
    auto* popover = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(popover->popoverController(), nullptr);
    EXPECT_TRUE(popover->popoverController()->popoverIsVisible());
    popover->popoverController()->forceClosePopover();
    QCoreApplication::processEvents();

    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(screen->fileUploadsScrollView()->isAncestorOf(focus)) << "Tab stayed among the rows";
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Backtab);
    EXPECT_TRUE(list->hasFocus());
}

// A picker in the form's place (bills, folders) is read top to bottom by the
// keyboard too: Tab from the footer goes to its "< Back", its new-item
// button, then its list; Shift+Tab from the list goes back up through the
// buttons above it, never straight down to the footer.
TEST_F(FilesListTest, ShiftTabFromAPickersListReachesTheButtonsAboveIt) {
    FileUpload* file = fileOfClientAWithABill();
    const std::unique_ptr<VLDetailPanesController> shown = panesShowingTheFirstRow();
    VLDetailPanesController& panes = *shown;
    VLFileUploadViewController* form = panes.fileUploadViewController();
    ASSERT_EQ(form->fileUpload(), file);

    struct Picker {
        const char* name;
        QWidget* back;
        QWidget* action;
        QWidget* list;
    };
    const std::function<Picker()> opens[] = {
        [&] {
            form->lockToBillButton()->click();
            VLSelectBillViewController* picker = panes.selectBillViewController();
            return picker ? Picker{"bills", picker->backButton(), picker->createNewBillButton(), picker->tableView()}
                          : Picker{"bills", nullptr, nullptr, nullptr};
        },
        [&] {
            form->chooseDirectoryButton()->click();
            VLSelectDirectoryViewController* picker = panes.selectDirectoryViewController();
            return picker ? Picker{"folders", picker->backButton(), picker->createSubDirButton(), picker->outlineView()}
                          : Picker{"folders", nullptr, nullptr, nullptr};
        },
    };
    auto name = [] {
        QWidget* focused = QApplication::focusWidget();
        return focused ? describeForKeyboardTrace(focused).toStdString() : std::string("nothing");
    };
    for (const auto& open : opens) {
        const Picker picker = open();
        SCOPED_TRACE(picker.name);
        ASSERT_TRUE(picker.back && picker.action && picker.list);
        ASSERT_TRUE(waitUntil([&] { return picker.list->isVisible() && picker.action->isVisible(); }));
        QWidget* submit = screen->submitChangesButton();
        ASSERT_TRUE(submit->isVisible());

        submit->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return submit->hasFocus(); }));
        for (QWidget* stop : {picker.back, picker.action, picker.list}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(stop->hasFocus()) << "Tab went to " << name();
        }
        for (QWidget* stop : {picker.action, picker.back, submit}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            ASSERT_TRUE(stop->hasFocus()) << "Shift+Tab went to " << name();
        }
        screen->cancelChangesButton()->click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return form->isVisible(); }));
    }
    screen->setSelectionDidChangeHandler({});
}

// The submit bar under an open picker belongs to it: Escape on "CANCEL" or
// on the picker's own choose button goes back to the form as from the
// picker, applying nothing. Under the form the bar's Escape does nothing.
TEST_F(FilesListTest, EscapeOnAPickersSubmitBarGoesBackToTheForm) {
    FileUpload* file = fileOfClientAWithABill();
    const std::unique_ptr<VLDetailPanesController> shown = panesShowingTheFirstRow();
    VLDetailPanesController& panes = *shown;
    VLFileUploadViewController* form = panes.fileUploadViewController();
    ASSERT_EQ(form->fileUpload(), file);
    const Directory* folderBefore = file->remoteDir();

    struct Case {
        const char* name;
        std::function<void()> open;
        QWidget* bar;
    } cases[] = {
        {"bills, CANCEL", [&] { form->lockToBillButton()->click(); }, screen->cancelChangesButton()},
        {"bills, CHOOSE", [&] { form->lockToBillButton()->click(); }, screen->submitChangesButton()},
        {"folders, CANCEL", [&] { form->chooseDirectoryButton()->click(); }, screen->cancelChangesButton()},
        {"folders, CHOOSE", [&] { form->chooseDirectoryButton()->click(); }, screen->submitChangesButton()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QCoreApplication::processEvents();
        ASSERT_NE(panes.currentPane(), VLDetailPanesController::Pane::form);
        ASSERT_TRUE(waitUntil([&] { return c.bar->isVisible(); }));
        c.bar->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return c.bar->hasFocus(); }));
        QTest::keyClick(c.bar, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(panes.currentPane(), VLDetailPanesController::Pane::form);
        EXPECT_TRUE(waitUntil([&] { return form->isVisible(); }));
        EXPECT_EQ(file->bill(), nullptr);
        EXPECT_EQ(file->remoteDir(), folderBefore);
    }
    // Under the form the bar shows the upload controls; their Escape leaves
    // the files where they are.
    screen->uploadFilesButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(screen->uploadFilesButton(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(panes.currentPane(), VLDetailPanesController::Pane::form);
    EXPECT_EQ(form->fileUpload(), file);
    screen->setSelectionDidChangeHandler({});
}

// Letters typed on a row's chooser reached by Tab are a search, not lost:
// they open its list with them in "Quick Search".
TEST_F(FilesListTest, TypingOnARowsChooserOpensItsListSearchingForTheText) {
    pending(QStringLiteral("a.pdf"));
    QCoreApplication::processEvents();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
    chooser->setFocus();
    ASSERT_TRUE(waitUntil([&] { return chooser->hasFocus(); }));
    QTest::keyClicks(chooser, QStringLiteral("al"));
    auto* popover = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(popover->popoverController(), nullptr);
    EXPECT_TRUE(popover->popoverController()->popoverIsVisible());
    EXPECT_EQ(popover->searchTerm(), QStringLiteral("al"));
    popover->popoverController()->forceClosePopover();
    QCoreApplication::processEvents();
}

// The client chooser by keys alone: Tab leaves its list for "Create New" and
// goes round to the search field, Shift+Tab walks the same stops back, and
// the arrow keys move within the list. An empty list is no stop.
TEST_F(FilesListTest, TabLeavesTheClientChoosersListForTheNextControl) {
    struct Case {
        const char* search;
        bool rows;
    };
    const Case cases[] = {{"", true}, {"zzz-nobody", false}};
    pending(QStringLiteral("a.pdf"));
    QCoreApplication::processEvents();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    VLTextInputView* chooser = screen->cellAtRow(0)->clientsPopover();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        chooser->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return chooser->hasFocus(); }));
        QTest::keyClick(chooser, Qt::Key_Space);
        auto* popover = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
        ASSERT_NE(popover, nullptr);
        QWidget* search = popover->searchTextInputView();
        auto has = [](QWidget* stop) {
            QWidget* focused = QApplication::focusWidget();
            return focused && (focused == stop || stop->isAncestorOf(focused));
        };
        ASSERT_TRUE(waitUntil([&] { return has(search); })) << "the search field has not the keyboard";
        if (*c.search) QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.search));
        QAbstractItemModel* rows = popover->tableView()->model();
        ASSERT_TRUE(waitUntil([&] { return clientsIdle() && (rows->rowCount() > 0) == c.rows; }))
            << rows->rowCount() << " rows";
        ASSERT_TRUE(has(search));

        QList<QWidget*> forward = {popover->tableView(), popover->actionButton(), search};
        QList<QWidget*> backward = {popover->actionButton(), popover->tableView(), search};
        if (!c.rows) {
            forward.removeOne(popover->tableView());
            backward.removeOne(popover->tableView());
        }
        auto name = [] {
            QWidget* focused = QApplication::focusWidget();
            return focused ? focused->metaObject()->className() : "nothing";
        };
        for (QWidget* stop : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            ASSERT_TRUE(has(stop)) << "Tab went to " << name() << ", not " << stop->metaObject()->className();
        }
        for (QWidget* stop : backward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCoreApplication::processEvents();
            ASSERT_TRUE(has(stop)) << "Shift+Tab went to " << name() << ", not " << stop->metaObject()->className();
        }
        if (c.rows) {
            ASSERT_GE(rows->rowCount(), 2);
            popover->tableView()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(popover->tableView(), Qt::Key_Down);
            QTest::keyClick(popover->tableView(), Qt::Key_Down);
            EXPECT_EQ(popover->tableView()->selectedRow(), 1);
            EXPECT_TRUE(has(popover->tableView())) << "an arrow key left the list";
        }
        ASSERT_TRUE(popover->popoverController()->popoverIsVisible()) << "a key closed the chooser";
        popover->popoverController()->forceClosePopover();
        QCoreApplication::processEvents();
    }
}

TEST_F(FilesListTest, SpaceOffersThePreviewOnlyForASelectedRowWithTheListFocused) {
    EXPECT_FALSE(screen->shouldDisplayQuickLook());
    pending(QStringLiteral("a.pdf"));
    QCoreApplication::processEvents();
    screen->activateWindow();
    screen->fileUploadsTableView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return screen->fileUploadsTableView()->hasFocus(); }));
    EXPECT_TRUE(screen->shouldDisplayQuickLook());
    EXPECT_EQ(VLPreviewPanel::shared(), screen->previewPanel());
    screen->previewPanel()->makeKeyAndOrderFront(screen.get());
    EXPECT_EQ(screen->previewPanel()->currentPath(), screen->selectedFileUpload()->path());
    screen->previewPanel()->orderOut();
}

TEST_F(FilesListTest, ANewClientFromARowGoesToThatRowsRecord) {
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    FileUpload* b = pending(QStringLiteral("b.pdf"));
    screen->selectRow(0);
    screen->showCreateNewClientViewControllerForView(screen->cellAtRow(1)->clientNameView(), b);
    VLCreateNewClientViewController* form = screen->createNewClientViewController();
    ASSERT_NE(form, nullptr);
    // Blank: the form stays, nothing is sent.
    form->createNewClientInputTextView()->setValueString(QStringLiteral("   "));
    form->nextResponder();
    EXPECT_EQ(form->createNewClientInputTextView()->errorMessage(), QStringLiteral("Required"));
    EXPECT_TRUE(requestsTo("POST", "/api/v1/clients").empty());
    form->createNewClientInputTextView()->setValueString(QStringLiteral("New <b>Client</b>"));
    form->nextResponder();
    ASSERT_TRUE(waitUntil([&] { return b->client() != nullptr; }));
    EXPECT_EQ(b->client()->accountName(), QStringLiteral("New <b>Client</b>"));
    EXPECT_EQ(a->client(), nullptr);
    EXPECT_EQ(requestsTo("POST", "/api/v1/clients").size(), 1u);
}

TEST_F(FilesListTest, AFailedNewClientIsShownAndLeavesTheRecordAlone) {
    portal::Fault fault;
    fault.method = "POST";
    fault.path = "/api/v1/clients";
    fault.status = 500;
    portal->addFault(fault);
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    screen->showCreateNewClientViewControllerForView(screen->cellAtRow(0)->clientNameView(), a);
    VLCreateNewClientViewController* form = screen->createNewClientViewController();
    ASSERT_NE(form, nullptr);
    form->createNewClientInputTextView()->setValueString(QStringLiteral("Refused Co"));
    form->nextResponder();
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_EQ(recorded.errors, QStringList{"Server internal error: code 500"});
    EXPECT_EQ(a->client(), nullptr);
}

// The form beside the list, wired as the main window wires it: removing
// the only file, however it goes, leaves an empty form showing nothing of
// it (its bill, folder, approval or e-signature).
TEST_F(FilesListTest, TheEmptyFormShowsNothingOfTheFileThatWasRemoved) {
    enum class Removal { rowsCross, ctrlDelete, upload };
    const struct Case {
        const char* name;
        Removal removal;
    } cases[] = {
        {"the row's cross", Removal::rowsCross}, {"Ctrl+Delete", Removal::ctrlDelete}, {"upload", Removal::upload}};
    Directory* root = storeRoot(clientA, 1004, QStringLiteral("We Prepared"), QStringLiteral("we_prepared"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetailPanesEnvironment environment;
        environment.dialogs = recorded.dialogs();
        VLDetailPanesController panes(store.get(), screen->fileUploadDetailsView(), footerOfTheScreen(), environment);
        screen->setSelectionDidChangeHandler(
            [&panes](FileUpload* upload) { panes.reloadFileUploadViewForFileUpload(upload); });
        VLFileUploadViewController* form = panes.fileUploadViewController();

        auto* bill = vl_newInContext<Bill>(context());
        bill->setAmount(250.0);
        bill->setPostedAt(QDateTime(QDate(2024, 3, 1), QTime(9, 30)));
        bill->setDescriptionText(QStringLiteral("2023 tax return preparation"));
        bill->setClient(clientA);
        FileUpload* file = pending(QStringLiteral("return.pdf"));
        file->setClient(clientA);
        file->setRemoteRootDir(root);
        file->setBill(bill);
        file->setApprovalRequestType(1);
        context()->processPendingChanges();
        QCoreApplication::processEvents();
        screen->selectRow(0);
        QCoreApplication::processEvents();
        ASSERT_EQ(form->fileUpload(), file);
        ASSERT_TRUE(form->billTextLabel()->isVisibleTo(form));
        ASSERT_TRUE(form->billTextLabel()->text().contains(QStringLiteral("$250.00")));

        switch (c.removal) {
            case Removal::rowsCross:
                screen->cellAtRow(0)->deleteButton()->click();
                break;
            case Removal::ctrlDelete:
                screen->fileUploadsTableView()->setFocus();
                QTest::keyClick(screen->fileUploadsTableView(), Qt::Key_Delete, Qt::ControlModifier);
                break;
            case Removal::upload:
                screen->uploadFilesButtonDidClick();
                break;
        }
        context()->processPendingChanges();
        QCoreApplication::processEvents();
        EXPECT_TRUE(screen->arrangedObjects().isEmpty());
        EXPECT_EQ(form->fileUpload(), nullptr);
        EXPECT_FALSE(form->billTextLabel()->isVisibleTo(form));
        EXPECT_TRUE(form->billTextLabel()->text().isEmpty()) << form->billTextLabel()->text().toStdString();
        for (QWidget* row : {form->billView(), form->requestApprovalView(), form->requestSignatureView()})
            EXPECT_FALSE(row->isVisibleTo(form));
        EXPECT_FALSE(form->lockToBillButton()->isChecked());
        EXPECT_FALSE(form->requestApprovalButton()->isChecked());
        EXPECT_TRUE(form->directoryTextInputView()->valueString().isEmpty());
        EXPECT_TRUE(form->destinationOptionsTextInputView()->valueString().isEmpty());
        if (c.removal == Removal::upload) {
            ASSERT_TRUE(
                waitUntil([&] { return file->status() == FileUpload::Done || file->status() == FileUpload::Failed; }));
        }
        screen->setSelectionDidChangeHandler({});
    }
}

// The portal refuses the new client: after its error the form is back on
// its row with the name typed and the keyboard in it; one request a
// confirmation, and the next form starts empty.
TEST_F(FilesListTest, ARefusedNewClientComesBackTypedWithTheKeyboardInIt) {
    portal->addFault({"POST", "/api/v1/clients", 1, portal::Fault::Kind::status, 422,
                      R"({"errors":{"general":[{"code":422,"message":"Account name is taken","reason":"x"}]}})"});
    FileUpload* a = pending(QStringLiteral("a.pdf"));
    screen->showCreateNewClientViewControllerForView(screen->cellAtRow(0)->clientNameView(), a);
    QPointer<VLCreateNewClientViewController> form = screen->createNewClientViewController();
    ASSERT_NE(form, nullptr);
    QCoreApplication::processEvents();
    VLTextInputView* input = form->createNewClientInputTextView();
    input->becomeFirstResponder();
    QTest::keyClicks(input->textEntryWidget(), QStringLiteral("Refused Co"));
    QTest::keyClick(input->textEntryWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !recorded.errors.isEmpty(); }));
    EXPECT_TRUE(recorded.errors.first().contains(QStringLiteral("Account name is taken")));
    EXPECT_EQ(requestsTo("POST", "/api/v1/clients").size(), 1u);
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->popoverControllerObject()->popoverIsVisible());  // not back before the dialog is read

    recorded.closeError();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->popoverControllerObject()->popoverIsVisible());
    EXPECT_EQ(input->valueString(), QStringLiteral("Refused Co"));
    EXPECT_TRUE(input->isEnabled());
    ASSERT_TRUE(waitUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && input->isAncestorOf(focused);
    }));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" Ltd"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return a->client() != nullptr; }));
    EXPECT_EQ(a->client()->accountName(), QStringLiteral("Refused Co Ltd"));
    EXPECT_EQ(requestsTo("POST", "/api/v1/clients").size(), 2u);
    EXPECT_EQ(recorded.errors.size(), 1);

    screen->showCreateNewClientViewControllerForView(screen->cellAtRow(0)->clientNameView(), a);
    ASSERT_NE(screen->createNewClientViewController(), nullptr);
    EXPECT_EQ(screen->createNewClientViewController()->createNewClientInputTextView()->valueString(), QString());
}

TEST_F(FilesListTest, TheScreenIsGrabbedForAPersonToLookAt) {
    Directory* root = storeRoot(clientA, 1003, QStringLiteral("Source Documents"), QStringLiteral("source"));
    FileUpload* ready = pending(QStringLiteral("2023 Tax Return.pdf"));
    ready->setClient(clientA);
    ready->setRemoteRootDir(root);
    pending(QStringLiteral("setup.exe"));
    pending(QStringLiteral("W-2 <b>bold.pdf"));
    context()->processPendingChanges();
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/files-list.png")));
    // Portal and user text is plain: the name shows with its tags, and an
    // ampersand is no keyboard shortcut.
    EXPECT_EQ(screen->cellAtRow(2)->fileNameHint()->messageTextField()->text(), QStringLiteral("W-2 <b>bold.pdf"));
    EXPECT_EQ(screen->cellAtRow(2)->fileNameHint()->messageTextField()->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace vellora::test
