// The upload history: which records it lists, each row's state, the cancel
// button bound to its record, the documents link and clearing.

#include "WorkspaceFixture.h"

#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "workspace/VLFileUploadHistoryCellView.h"
#include "workspace/VLUploadHistoryViewController.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

using namespace managedobject;

// Checks the upload history screen through its rows and click handlers, over the store and engine
// of the base fixture. A test stores records with record(), builds the screen with open(), then
// reads cells by row number or calls a handler directly. Changes made after opening go through the
// context, whose pending changes must be processed before the rows are read again. Clicks that
// lead out of the screen end in the fixture's recorded hooks, so links and navigation are checked
// without a browser or a second screen.
class UploadHistoryTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        client = storeClient(101, QStringLiteral("Alice Smith"), QStringLiteral("AS"));
    }
    void TearDown() override {
        // The screen was given raw pointers to the store and the engine, so it goes before the
        // base fixture tears down.
        screen.reset();
        WorkspaceFixture::TearDown();
    }

    // Sets the status directly instead of running the engine, so a record can stand as Uploading
    // with no transfer behind it. Tests that need another client or an error text change the
    // returned record afterwards.
    FileUpload* record(const QString& name, qint64 status, bool bulk = false) {
        FileUpload* upload = vl_newInContext<FileUpload>(context());
        upload->updateWithPath(write(name), 10);
        upload->setBulkUpload(bulk);
        upload->setStatus(status);
        upload->setClient(client);
        // The growing offset gives each record a later date than the one before, even within one
        // millisecond: the first is dated one second ahead, the third three seconds. Newest-first
        // order is therefore the reverse of creation order.
        upload->setUploadDate(QDateTime::currentDateTime().addSecs(++order));
        // Announces the record at once, so a screen that is already open lists it without a
        // reload.
        context()->processPendingChanges();
        return upload;
    }

    void open() {
        screen = std::make_unique<VLUploadHistoryViewController>(store.get(), engine.get(), recorded.navigationHooks());
        // A short interval lets the tests that wait for the refresh to stop finish quickly.
        screen->setRefreshInterval(std::chrono::milliseconds(10));
        screen->resize(800, 500);
        screen->show();
    }

    std::unique_ptr<VLUploadHistoryViewController> screen;
    // Set anew by SetUp and given to each record; the fixture holds only a plain pointer to it.
    Client* client = nullptr;
    // Seconds added to the date of the latest record; raised before use, so the first record gets
    // 1.
    int order = 0;
};

TEST_F(UploadHistoryTest, RowsShowEachStateNewestFirstWithoutWaitingOrBulkRecords) {
    FileUpload* failedBare = record(QStringLiteral("bare.pdf"), FileUpload::Failed);
    FileUpload* failed = record(QStringLiteral("failed.pdf"), FileUpload::Failed);
    failed->setUploadErrorString(QStringLiteral("Quota <b>exceeded</b>"));
    FileUpload* done = record(QStringLiteral("done.pdf"), FileUpload::Done);
    FileUpload* cancelled = record(QStringLiteral("cancelled.pdf"), FileUpload::Cancelled);
    record(QStringLiteral("waiting.pdf"), FileUpload::Waiting);
    record(QStringLiteral("bulk.pdf"), FileUpload::Done, true);
    open();

    // The waiting and bulk records are the two newest, so if either were listed it would take row
    // 0 and shift the rows checked below. The four that remain come in reverse order of creation.
    ASSERT_EQ(screen->arrangedObjects(), (QList<FileUpload*>{cancelled, done, failed, failedBare}));
    struct Row {
        int row;
        QString text;
        QRgb color;
    };
    // Row 3 failed without an error string and falls back to "Unknown error"; row 2 shows its own
    // message in the same colour.
    for (const Row& r : {Row{0, QStringLiteral("Cancelled"), qRgb(0x7D, 0x82, 0x9B)},
                         Row{1, QStringLiteral("Success"), qRgb(0x12, 0xBB, 0x65)},
                         Row{2, QStringLiteral("Quota <b>exceeded</b>"), qRgb(0xEB, 0x58, 0x58)},
                         Row{3, QStringLiteral("Unknown error"), qRgb(0xEB, 0x58, 0x58)}}) {
        SCOPED_TRACE(r.row);
        VLFileUploadHistoryCellView* cell = screen->cellAtRow(r.row);
        EXPECT_EQ(cell->statusTextField()->text(), r.text);
        // Plain text keeps the tags of an error message as literal characters; with automatic
        // detection QLabel would take them for markup.
        EXPECT_EQ(cell->statusTextField()->textFormat(), Qt::PlainText);
        EXPECT_EQ(cell->statusTextField()->palette().color(QPalette::WindowText).rgb(), r.color);
        EXPECT_FALSE(cell->progressIndicator()->isVisible());
    }
    EXPECT_EQ(screen->cellAtRow(2)->errorPopoverMessage(), QStringLiteral("Quota <b>exceeded</b>"));
    // Row 1 is the successful upload: with no error to tell, it gets no bubble at all.
    EXPECT_EQ(screen->cellAtRow(1)->errorPopover(), nullptr);
    // Nothing is active: the refresh stopped after its first tick.
    EXPECT_FALSE(screen->isRefreshTimerRunning());
}

TEST_F(UploadHistoryTest, AFailedRowKeepsItsBubbleForTheSameMessageAndReplacesItForANewOne) {
    FileUpload* failed = record(QStringLiteral("failed.pdf"), FileUpload::Failed);
    failed->setUploadErrorString(QStringLiteral("first"));
    context()->processPendingChanges();
    open();
    // Kept to compare identity: a reload with an unchanged message must leave this very object in
    // place, or a periodic refresh would take the bubble away from someone reading it.
    INPopoverController* bubble = screen->cellAtRow(0)->errorPopover();
    ASSERT_NE(bubble, nullptr);
    screen->reloadData();
    EXPECT_EQ(screen->cellAtRow(0)->errorPopover(), bubble);
    // This time there is no reloadData(): the new message has to reach the row through the
    // context's change processing alone.
    failed->setUploadErrorString(QStringLiteral("second"));
    context()->processPendingChanges();
    // The text is compared, not the pointer, since a new object may be given the address of a
    // deleted one.
    EXPECT_EQ(screen->cellAtRow(0)->errorPopoverMessage(), QStringLiteral("second"));
}

TEST_F(UploadHistoryTest, AnUploadingRowShowsItsProgressAndTheRefreshRunsUntilItEnds) {
    // The status is set by hand and the engine has no transfer for this record, which is the case
    // the "100%" below stands for.
    FileUpload* running = record(QStringLiteral("running.pdf"), FileUpload::Uploading);
    open();
    EXPECT_EQ(screen->cellAtRow(0)->statusTextField()->text(), QStringLiteral("100%"));  // no transfer known
    EXPECT_TRUE(screen->cellAtRow(0)->progressIndicator()->isVisible());
    EXPECT_TRUE(screen->isRefreshTimerRunning());
    EXPECT_EQ(screen->cellAtRow(0)->statusButton()->accessibleName(), QStringLiteral("Cancel upload"));
    running->setStatus(FileUpload::Done);
    context()->processPendingChanges();
    // The timer need not stop at the moment the status changes, so the test waits for it instead
    // of checking once.
    ASSERT_TRUE(waitUntil([&] { return !screen->isRefreshTimerRunning(); }));
    EXPECT_EQ(screen->cellAtRow(0)->statusTextField()->text(), QStringLiteral("Success"));
    // The ended row's button cancels nothing: a screen reader hears how it ended.
    EXPECT_EQ(screen->cellAtRow(0)->statusButton()->accessibleName(), QStringLiteral("Success"));
}

// Calls the static text function with chosen fractions, so no screen or running transfer is
// needed. 0.375 gives 37.5 percent, which rounds up to "38%"; the fraction is exact in binary, so
// the half is a true half.
TEST_F(UploadHistoryTest, ProgressTextsRoundToWholePercent) {
    FileUpload upload;
    (void)upload;
    struct Case {
        double fraction;
        const char* text;
    };
    FileUpload* running = record(QStringLiteral("r.pdf"), FileUpload::BlobUploaded);
    for (const Case& c : {Case{0.0, "0%"}, Case{0.375, "38%"}, Case{0.99, "99%"}}) {
        EXPECT_EQ(VLUploadHistoryViewController::statusTextFor(*running, c.fraction), QString::fromLatin1(c.text));
    }
}

// The cancel button acts on its own record, even after newer rows arrived
// above it.
TEST_F(UploadHistoryTest, CancelStopsTheRowsOwnUploadAfterNewRowsArrive) {
    FileUpload* older = record(QStringLiteral("older.pdf"), FileUpload::Uploading);
    open();
    // The cell is fetched while the older upload is in row 0 and kept across the arrival of the
    // newer one, as a button under the user's pointer would be.
    VLFileUploadHistoryCellView* cell = screen->cellAtRow(0);
    ASSERT_EQ(cell->fileUpload(), older);
    FileUpload* newer = record(QStringLiteral("newer.pdf"), FileUpload::Uploading);
    // Confirms that row 0 has changed hands before the click. A button that remembered its row
    // number instead of its record would now cancel the newer upload.
    ASSERT_EQ(screen->cellAtRow(0)->fileUpload(), newer);
    cell->statusButtonDidClick();
    EXPECT_EQ(older->status(), FileUpload::Cancelled);
    EXPECT_EQ(newer->status(), FileUpload::Uploading);
    // A finished upload's button does nothing.
    newer->setStatus(FileUpload::Done);
    context()->processPendingChanges();
    screen->cellAtRow(0)->statusButtonDidClick();
    EXPECT_EQ(newer->status(), FileUpload::Done);
}

TEST_F(UploadHistoryTest, TheClientLinkOpensOnlyForADocumentOnThePortal) {
    FileUpload* withDocument = record(QStringLiteral("with.pdf"), FileUpload::Done);
    // The document id is what makes the link work: the other record never gets one, so its click
    // must open nothing.
    withDocument->setDocId(5001);
    record(QStringLiteral("without.pdf"), FileUpload::Failed);
    context()->processPendingChanges();
    open();
    screen->cellAtRow(0)->clientNameButtonDidClick();  // without
    EXPECT_TRUE(recorded.openedURLs.isEmpty());
    screen->cellAtRow(1)->clientNameButtonDidClick();
    ASSERT_EQ(recorded.openedURLs.size(), 1);
    // Only the end of the path is compared, which leaves host and prefix open. "AS" is the last
    // value SetUp passed to storeClient, and 5001 is the document id set above.
    EXPECT_TRUE(recorded.openedURLs.first().path().endsWith(QStringLiteral("/app/clients/AS/documents/5001")));
}

TEST_F(UploadHistoryTest, ClearingRemovesEveryRowAndLeavesOtherRecordsAlone) {
    record(QStringLiteral("done.pdf"), FileUpload::Done);
    FileUpload* running = record(QStringLiteral("running.pdf"), FileUpload::Uploading);
    // Clearing may destroy the object. A QPointer turns null when that happens, so the check below
    // doesn't read freed memory.
    QPointer<FileUpload> guard(running);
    FileUpload* waiting = record(QStringLiteral("waiting.pdf"), FileUpload::Waiting);
    FileUpload* bulk = record(QStringLiteral("bulk.pdf"), FileUpload::Uploading, true);
    open();
    screen->clearHistoryButtonDidClick();
    context()->processPendingChanges();
    EXPECT_EQ(screen->rowCount(), 0);
    // Both outcomes count as removed: the object is gone, or it still exists and is marked
    // deleted.
    EXPECT_TRUE(!guard || guard->isDeleted());
    // Neither of these two records is listed, so clearing must pass them by, although the bulk one
    // is Uploading just like the removed row.
    EXPECT_FALSE(waiting->isDeleted());
    EXPECT_FALSE(bulk->isDeleted());
}

TEST_F(UploadHistoryTest, ClearingWhileATransferRunsRemovesTheRowAndTheTransferEndsQuietly) {
    // The blob is held back so that clearing finds the transfer running.
    portal->addFault({"POST", "/api/v1/blobs", 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(800)});
    FileUpload* upload = record(QStringLiteral("running.pdf"), FileUpload::Waiting);
    upload->setRemoteRootDir(storeRoot(client, 1003, QStringLiteral("Source Documents"), QStringLiteral("source")));
    // Taken while the record is alive; after clearing, the pointer can't be used to ask the
    // context for it.
    const ManagedObject::ObjectID id = upload->objectID();
    QPointer<FileUpload> guard(upload);
    engine->uploadFiles({upload}, true, 0);
    // Waits until the portal has the blob request, so that the clearing below falls within its 800
    // ms delay.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("POST", "/api/v1/blobs").empty(); }));
    ASSERT_EQ(engine->transferCount(), 1u);
    // The engine must have moved the record on from Waiting, a state the history doesn't list;
    // otherwise there would be no row to clear.
    ASSERT_EQ(upload->status(), FileUpload::Uploading);
    open();
    ASSERT_EQ(screen->rowCount(), 1);

    screen->clearHistoryButtonDidClick();
    context()->processPendingChanges();
    EXPECT_EQ(screen->rowCount(), 0);
    EXPECT_TRUE(!guard || guard->isDeleted());
    // The transfer ends by itself and brings no row back.
    ASSERT_TRUE(waitUntil([&] { return engine->transferCount() == 0; }));
    // Gives late callbacks of the ended transfer a chance to run, up to 20 ms a round, so that a
    // row they brought back would be seen.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(screen->rowCount(), 0);
    // Looks the record up by id, since a transfer that saved its result at the end could have
    // created it again.
    EXPECT_EQ(context()->existingObject(id), nullptr);
    EXPECT_TRUE(recorded.errors.isEmpty());
}

// A long history costs a screenful of row views, reused as it scrolls, each
// showing its own record wherever the list stands; clearing it leaves no
// row, no record and no transfer of the cleared uploads behind.
TEST_F(UploadHistoryTest, ALongHistoryHasViewsOnlyForTheRowsInSightAndClearingLeavesNothingOfIt) {
    // Ten times the bound of 30 views checked below, so one view per record would fail clearly.
    constexpr int kRecords = 300;
    QList<FileUpload*> records;
    for (int i = 0; i < kRecords; ++i)
        records << record(QStringLiteral("scan-%1.pdf").arg(i, 3, 10, QLatin1Char('0')), FileUpload::Done);
    open();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(screen->rowCount(), kRecords);
    const int viewsAtTop = screen->rowViewCount();
    EXPECT_GT(viewsAtTop, 0);
    EXPECT_LT(viewsAtTop, 30);
    EXPECT_EQ(screen->cellAtRow(0)->fileUpload(), records.last());  // newest first
    // The last row is out of sight and has no view. cellAtRow() gives null for such a row, so a
    // caller has to scroll to it first.
    EXPECT_EQ(screen->cellAtRow(kRecords - 1), nullptr);

    // Goes down to the middle, on to the end and back near the top, so views are reused in both
    // directions.
    for (const int row : {150, kRecords - 1, 7}) {
        SCOPED_TRACE(row);
        screen->scrollToRow(row);
        VLFileUploadHistoryCellView* cell = screen->cellAtRow(row);
        ASSERT_NE(cell, nullptr);
        // The list holds the oldest record first and the screen the newest, so the index is
        // mirrored: row 150 is record 149, row 299 is record 0 and row 7 is record 292.
        FileUpload* shown = records.at(kRecords - 1 - row);
        EXPECT_EQ(cell->fileUpload(), shown);
        EXPECT_EQ(cell->remoteFileNameWithoutExtTextField()->text(), shown->remoteFileName());
        EXPECT_TRUE(cell->isVisible());
        EXPECT_LT(screen->rowViewCount(), 30);
    }

    screen->clearHistoryButtonDidClick();
    context()->processPendingChanges();
    // Objects given to deleteLater() die only when this event is delivered, so it is sent here
    // before counting what is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->rowCount(), 0);
    EXPECT_EQ(screen->cellAtRow(0), nullptr);
    EXPECT_TRUE(vl_allFromContext<FileUpload>(context()).isEmpty());
    EXPECT_EQ(engine->transferCount(), 0u);
}

TEST_F(UploadHistoryTest, BackShowsTheFilesList) {
    open();
    // The screen doesn't switch by itself; it calls a navigation hook, which the fixture records
    // as "files".
    screen->backButtonDidClick();
    EXPECT_EQ(recorded.navigation, QStringList{"files"});
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// A long history opens at its top (the newest upload); long names lose
// their middle, not their extension; hostile names show on one line with
// their controls visible.
TEST_F(UploadHistoryTest, ALongHistoryOpensAtItsTopWithNamesOnOneLineElidedInTheMiddle) {
    // 180 characters, too wide for a row of the 800 pixel window. It is stored first and so ends
    // up in the last row.
    const QString longName =
        QStringLiteral("Quarterly statement ") + QString(150, QLatin1Char('x')) + QStringLiteral(" final.pdf");
    record(longName, FileUpload::Done);
    // U+202E turns the writing direction round: drawn as it is, "txt.exe" would read as "exe.txt".
    record(QStringLiteral("Evil \u202Etxt.exe"), FileUpload::Failed);
    for (int i = 0; i < 60; ++i) record(QStringLiteral("scan-%1.pdf").arg(i), FileUpload::Done);
    FileUpload* newest = record(QStringLiteral("two\nlines.pdf"), FileUpload::Done);
    open();
    // The window takes the keyboard as it opens: the first control in the
    // Tab chain must not drag the list to its own row.
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Without a scroll range the position would be 0 whatever happened, and the checks on it would
    // prove nothing.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    // A dialog over the window gives the keyboard back when it closes; the
    // list stays at its top.
    {
        // The inner block ends the dialog's life, which closes it and hands activation back to the
        // screen.
        QDialog dialog(screen.get());
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_EQ(screen->cellAtRow(0)->fileUpload(), newest);
    // U+240A is the visible symbol for a line feed; it takes the place of the real one and keeps
    // the name on one line.
    EXPECT_EQ(screen->cellAtRow(0)->remoteFileNameWithoutExtTextField()->text(), QStringLiteral("two\u240Alines.pdf"));

    // 63 rows: the long name in row 62, the one with the control character in row 61, then the 60
    // scans and the newest on top.
    const int rows = int(screen->arrangedObjects().size());
    // The oldest rows are out of sight: brought into it, they have views.
    screen->scrollToRow(rows - 1);
    ASSERT_NE(screen->cellAtRow(rows - 2), nullptr);
    ASSERT_NE(screen->cellAtRow(rows - 1), nullptr);
    const QString evil = screen->cellAtRow(rows - 2)->remoteFileNameWithoutExtTextField()->text();
    EXPECT_EQ(evil, QStringLiteral("Evil <U+202E>txt.exe"));
    QLabel* elided = screen->cellAtRow(rows - 1)->remoteFileNameWithoutExtTextField();
    // U+2026 is the ellipsis. The next two checks hold both ends of the name in place, so the cut
    // can only be between them.
    EXPECT_TRUE(elided->text().contains(QChar(0x2026))) << elided->text().toStdString();
    EXPECT_TRUE(elided->text().endsWith(QStringLiteral(" final.pdf")));
    EXPECT_TRUE(elided->text().startsWith(QStringLiteral("Quarterly")));
    // The shortened text has to fit the label's present width, or the label would clip the
    // extension after all.
    EXPECT_LE(elided->fontMetrics().horizontalAdvance(elided->text()), elided->width());
}

// A name whose capitals carry marks shows them: the row is drawn tall
// enough for them, so "\u00dcber" never reads as "Uber".
TEST_F(UploadHistoryTest, NamesShowTheMarksOnTheirCapitals) {
    // The two clients differ only in the ring on the first letter; the stroked O is in both, so it
    // can't account for a difference in the pictures.
    Client* marked = storeClient(102, QStringLiteral("\u00c5sa \u00d8rsted"), QStringLiteral("\u00c5\u00d8"));
    Client* plain = storeClient(103, QStringLiteral("Asa \u00d8rsted"), QStringLiteral("A\u00d8"));
    FileUpload* withMarks = record(QStringLiteral("\u00dcber-Dokument \u00c5sa \u00d8rsted.pdf"), FileUpload::Done);
    withMarks->setClient(marked);
    FileUpload* withoutMarks = record(QStringLiteral("Uber-Dokument Asa \u00d8rsted.pdf"), FileUpload::Done);
    withoutMarks->setClient(plain);
    context()->processPendingChanges();
    // Inside a window whose frame has a style sheet, as in the program.
    QWidget frame;
    // The name matches the selector below, so the border and background apply to this frame and
    // not to the widgets inside it.
    frame.setObjectName(QStringLiteral("contentView"));
    frame.setStyleSheet(QStringLiteral("#contentView { background: #ffffff; border: 1px solid #d5d6e4; }"));
    // Built by hand instead of with open(), which would show the screen as a window of its own
    // before it had a parent.
    screen = std::make_unique<VLUploadHistoryViewController>(store.get(), engine.get(), recorded.navigationHooks());
    screen->setParent(&frame);
    frame.resize(800, 500);
    screen->resize(800, 500);
    frame.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    VLFileUploadHistoryCellView* shown = nullptr;
    VLFileUploadHistoryCellView* bare = nullptr;
    for (int row = 0; row < 2; ++row) {
        VLFileUploadHistoryCellView* cell = screen->cellAtRow(row);
        ASSERT_TRUE(cell);
        // Cells are matched by record, so the test doesn't depend on which of the two comes first.
        if (cell->fileUpload() == withMarks) shown = cell;
        if (cell->fileUpload() == withoutMarks) bare = cell;
    }
    ASSERT_TRUE(shown && bare);
    // Cut marks would leave the two names drawn alike.
    const struct {
        const char* name;
        QWidget* marked;
        QWidget* plain;
    } parts[] = {
        {"document name", shown->remoteFileNameWithoutExtTextField(), bare->remoteFileNameWithoutExtTextField()},
        {"client", shown->clientNameButton(), bare->clientNameButton()}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.name);
        const QImage a = part.marked->grab().toImage();
        const QImage b = part.plain->grab().toImage();
        // Pictures of different sizes would compare unequal for that reason alone, and the check
        // below would pass without any marks drawn.
        ASSERT_EQ(a.size(), b.size());
        EXPECT_NE(a, b);
    }
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/upload-history-marks.png")));
    // The frame is local and would delete its child at the end of the test, while the unique_ptr
    // owns the screen too, so the screen goes first.
    screen.reset();
}

TEST_F(UploadHistoryTest, TheHistoryIsGrabbedForAPersonToLookAt) {
    FileUpload* failed = record(QStringLiteral("W-2 2023.pdf"), FileUpload::Failed);
    failed->setUploadErrorString(QStringLiteral("Name has already been taken"));
    record(QStringLiteral("Receipts & notes.txt"), FileUpload::Done);
    record(QStringLiteral("Engagement Letter.pdf"), FileUpload::Cancelled);
    record(QStringLiteral("2023 Tax Return.pdf"), FileUpload::Uploading);
    open();
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VL_SCREENSHOT_DIR));
    EXPECT_TRUE(screen->grab().save(QStringLiteral(VL_SCREENSHOT_DIR "/upload-history.png")));
    // Newest first, "Receipts & notes.txt" is row 2, below the uploading and the cancelled file.
    // Its ampersand must be neither dropped nor doubled as a shortcut mark.
    EXPECT_EQ(screen->cellAtRow(2)->remoteFileNameWithoutExtTextField()->text(),
              QStringLiteral("Receipts & notes.txt"));
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Tab walks Back, CLEAR HISTORY, then each row's client link and status
// button, and goes round; the list's scroll area, which would show nothing
// with the keyboard on it, is no stop.
TEST_F(UploadHistoryTest, TabVisitsEveryControlInReadingOrderWithNoInvisibleStop) {
    record(QStringLiteral("older.pdf"), FileUpload::Done);
    record(QStringLiteral("newer.pdf"), FileUpload::Failed);
    open();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    // Gives the walk a known start. Back is then expected as the last stop, which shows that the
    // chain goes round.
    screen->backButton()->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> expected = {
        screen->clearHistoryButton(),         screen->cellAtRow(0)->clientNameButton(),
        screen->cellAtRow(0)->statusButton(), screen->cellAtRow(1)->clientNameButton(),
        screen->cellAtRow(1)->statusButton(), screen->backButton(),
    };
    for (QWidget* stop : expected) {
        // The key goes to whatever has the focus, so each step starts from the stop just
        // confirmed; a wrong stop ends the test, as the later ones would mean nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, stop) << "Tab went to " << (focused ? focused->metaObject()->className() : "nothing");
    }
}

}  // namespace
}  // namespace vellora::test
