// The dialog queue, the About window and help, the update feed, files
// arriving by every road, and quitting with the drive mounted.

#include "ShellFixture.h"

#include "services/session/DriveFileSystem.h"

#include "bulk/VLBulkUploadReportViewController.h"
#include "bulk/VLBulkUploadViewController.h"
#include "kit/VLButton.h"
#include "shell/ReleaseNotes.h"
#include "shell/Updater.h"
#include "shell/VLAboutViewController.h"
#include "shell/VLStatusBarItem.h"

#include "kit/VLTextField.h"

#include "bulk/BulkUploadRowDelegate.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadService.h"
#include "services/uploads/VLFileUploadsController.h"
#include "workspace/VLFilesListViewController.h"

#include "foundation/FuseError.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace vellora::test {
namespace {

// The suites built on ShellFixture share one running app: launch() starts it, dialog() gives the
// dialog now on screen or null, and dialogTitle() and dialogText() read that dialog. A test that
// dismisses the last dialog checks this with dialog() being null.
class DialogQueueTest : public ShellFixture {};
class ScreenKeyboardTest : public ShellFixture {};

// Three errors arrive and one shows. The others wait and come up one at a time as the dialog in
// front closes, by Escape, by Return, and by the confirming button in turn. The checks run with no
// wait between them, so the next dialog has to be up by the time the closing call returns.
TEST_F(DialogQueueTest, ErrorsShowOneAfterAnotherInArrivalOrder) {
    launch();
    // The error's domain decides the title here: this one comes up as "Action Forbidden", while
    // the plain messages after it come up as "Error".
    controller()->presentModalError(Error(VLActionForbiddenErrorDomain(), 0,
                                          {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("one")}}));
    controller()->presentModalErrorMessage(QStringLiteral("two"));
    controller()->presentModalErrorMessage(QStringLiteral("two"));  // nothing merged
    EXPECT_EQ(dialogTitle(), QStringLiteral("Action Forbidden"));
    EXPECT_EQ(dialogText(), QStringLiteral("one"));
    EXPECT_EQ(dialog()->confirmButtonTitle(), QStringLiteral("OK, GOT IT"));
    EXPECT_FALSE(dialog()->cancelButton()->isVisibleTo(dialog()));
    // The count leaves out the dialog on screen: three were presented, one shows, two wait.
    EXPECT_EQ(controller()->queuedModalWindowCount(), 2);
    // Escape closes it, as the close button does.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialogText(), QStringLiteral("two"));
    QTest::keyClick(dialog(), Qt::Key_Return);
    // The same text as before is the point. Return closed the first "two" and the equal message
    // behind it took its place, so equal messages are kept apart and one key press closes one
    // dialog.
    EXPECT_EQ(dialogText(), QStringLiteral("two"));
    dialog()->confirmButtonDidClick();
    EXPECT_EQ(dialog(), nullptr);
    // The window's content has to be usable again once the queue has run dry, not merely free of
    // dialogs.
    EXPECT_TRUE(controller()->contentView()->isEnabled());
}

// The files an archive left out are a note, not an error: nothing failed.
// It comes under its own title with an information sign; an error still
// says "Error", with no sign.
TEST_F(DialogQueueTest, TheFilesAnArchiveLeftOutComeAsANoteNotAnError) {
    launch();
    // The two names become the lines of the dialog's text, after a sentence that names the
    // archive. The result is optional, so it is checked before it is dereferenced below.
    const std::optional<Error> leftOut =
        VLZip::givingWayError(QStringLiteral("Scans.zip"), {QStringLiteral(".env"), QStringLiteral("sub/.git/config")});
    ASSERT_TRUE(leftOut.has_value());
    // The note goes through the same call as a failure. Its title and its sign therefore come from
    // what the error itself carries, not from a separate way of presenting it.
    controller()->presentModalError(*leftOut);
    controller()->presentModalErrorMessage(QStringLiteral("The folder could not be created."));
    EXPECT_EQ(dialogTitle(), QStringLiteral("Files left out"));
    EXPECT_EQ(dialogText(), QStringLiteral("These files of the archive \u201cScans.zip\u201d are not uploaded (hidden "
                                           "files are left out):\n.env\nsub/.git/config"));
    EXPECT_TRUE(dialog()->informationIconLabel()->isVisible());
    EXPECT_FALSE(dialog()->informationIconLabel()->pixmap().isNull());
    QTest::keyClick(dialog(), Qt::Key_Return);
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    // isVisibleTo asks whether the label would show inside its dialog, whatever the state of the
    // window around it. That makes the negative check about the label itself.
    EXPECT_FALSE(dialog()->informationIconLabel()->isVisibleTo(dialog()));
    dialog()->confirmButtonDidClick();
    EXPECT_EQ(dialog(), nullptr);
}

// Drives one confirmation through each of its three ways out. The callback must run once, with
// true for the confirming button alone, and it must run when the dialog has already left the
// screen, so that a callback may present a dialog of its own.
TEST_F(DialogQueueTest, ConfirmationCompletesOnceAfterTheDialogIsGone) {
    launch();
    struct Case {
        const char* name;
        // A pointer to the member function lets one loop body press a different button in each
        // case.
        void (VLModalWindowController::*press)();
        bool expected;
    };
    const Case cases[] = {{"confirm", &VLModalWindowController::confirmButtonDidClick, true},
                          {"cancel", &VLModalWindowController::cancelButtonDidClick, false},
                          {"close", &VLModalWindowController::closeButtonDidClick, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<bool> answers;
        // Written inside the callback, because the order can't be told afterwards: by then the
        // dialog is gone whichever came first.
        bool dialogGoneFirst = false;
        controller()->presentModalConfirmation(QStringLiteral("Sure?"), QStringLiteral("Confirmation"),
                                               QStringLiteral("CANCEL"), QStringLiteral("YES, I'M SURE"),
                                               [&](bool confirmed) {
                                                   dialogGoneFirst = dialog() == nullptr;
                                                   answers.append(confirmed);
                                               });
        // Kept because dialog() is null after the first press, while the second press must reach
        // the same object. This relies on the dialog being deleted later by the event loop and not
        // inside the press, so no events may be processed between the two calls.
        VLModalWindowController* shown = dialog();
        (shown->*c.press)();
        (shown->*c.press)();  // a second press finds the answer given
        // Comparing the whole list checks both the value and the count: a callback run twice would
        // give two entries.
        EXPECT_EQ(answers, QList<bool>{c.expected});
        EXPECT_TRUE(dialogGoneFirst);
    }
}

// The shorter overloads fill in what the caller leaves out: "Confirmation" as the title, "CANCEL"
// and "YES, I'M SURE" on the buttons. A title that is given must win over the default, as "Delete"
// does.
TEST_F(DialogQueueTest, ShorterConfirmationsGiveTheirTitleAndButtons) {
    launch();
    struct Case {
        const char* name;
        // Takes the callback as an argument, so that the loop can open the same confirmation twice
        // and collect the answers in a list of its own.
        std::function<void(std::function<void(bool)>)> present;
        QString title;
    };
    const Case cases[] = {
        {"text only",
         [this](std::function<void(bool)> done) {
             controller()->presentModalConfirmation(QStringLiteral("Sure?"), std::move(done));
         },
         QStringLiteral("Confirmation")},
        {"text and title",
         [this](std::function<void(bool)> done) {
             controller()->presentModalConfirmation(QStringLiteral("Sure?"), QStringLiteral("Delete"), std::move(done));
         },
         QStringLiteral("Delete")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<bool> answers;
        c.present([&answers](bool confirmed) { answers.append(confirmed); });
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialogTitle(), c.title);
        EXPECT_EQ(dialogText(), QStringLiteral("Sure?"));
        EXPECT_EQ(dialog()->cancelButtonTitle(), QStringLiteral("CANCEL"));
        EXPECT_EQ(dialog()->confirmButtonTitle(), QStringLiteral("YES, I'M SURE"));
        EXPECT_TRUE(dialog()->cancelButton()->isVisibleTo(dialog()));
        dialog()->cancelButtonDidClick();
        // Opened afresh, since a confirmation gives one answer. The list then holds false from the
        // cancelled one and true from this one.
        c.present([&answers](bool confirmed) { answers.append(confirmed); });
        dialog()->confirmButtonDidClick();
        EXPECT_EQ(answers, (QList<bool>{false, true}));
        EXPECT_EQ(dialog(), nullptr);
    }
}

// A question whose YES would undo earlier choices opens with the keyboard
// on its cancelling answer: Return, Enter or Space there changes nothing.
// The usual confirmation keeps YES as its default.
TEST_F(DialogQueueTest, AQuestionDefaultingToCancelAnswersNoToTheKeyboard) {
    launch();
    // The questions are asked through the set of callables the controller hands out, not through
    // its presentModal methods, so this also covers the way from one to the other.
    const WorkspaceDialogs dialogs = controller()->workspaceDialogs();
    struct Case {
        const char* what;
        bool cancelByDefault;
        Qt::Key key;
        bool expected;
    };
    // The first three cases try each key that presses a focused button. The last one is the
    // control: the same question asked the usual way must answer true to Return, which shows that
    // the false answers come from the default and not from a key that does nothing.
    const Case cases[] = {
        {"cancel by default, Return", true, Qt::Key_Return, false},
        {"cancel by default, Enter", true, Qt::Key_Enter, false},
        {"cancel by default, Space", true, Qt::Key_Space, false},
        {"the usual question, Return", false, Qt::Key_Return, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<bool> answers;
        const auto done = [&answers](bool confirmed) { answers.append(confirmed); };
        if (c.cancelByDefault)
            dialogs.confirmCancelByDefault(QStringLiteral("Give all?"), QStringLiteral("Select client"),
                                           QStringLiteral("CANCEL"), QStringLiteral("YES"), done);
        else
            dialogs.confirm(QStringLiteral("Give all?"), QStringLiteral("Select client"), QStringLiteral("CANCEL"),
                            QStringLiteral("YES"), done);
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialog()->cancelIsDefault(), c.cancelByDefault);
        // The key is sent to whichever widget has the keyboard and not to a button picked by the
        // test, so the answer depends on where the dialog really put the focus.
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, c.cancelByDefault ? static_cast<QWidget*>(dialog()->cancelButton())
                                             : static_cast<QWidget*>(dialog()->confirmButton()));
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, c.key);
        EXPECT_EQ(answers, QList<bool>{c.expected});
        EXPECT_EQ(dialog(), nullptr);
    }
}

// "Discard the upload" throws every file away: it opens with the keyboard
// on CANCEL, so that Return keeps the files, in the files list and in the
// bulk upload; YES, I'M SURE discards them.
TEST_F(DialogQueueTest, ReturnOnDiscardTheUploadKeepsTheFiles) {
    // The discard looks for the tree's unpacked archives, which makes their
    // folder in the temporary folder: it goes with the test.
    const QString archives = QDir::tempPath() + QStringLiteral("/ArchivesTempDir");
    // Noted before anything can create the folder. The guard below then leaves a folder alone that
    // was there earlier, and rmdir removes no folder that still has something in it.
    const bool archivesThere = QFileInfo::exists(archives);
    // A guard and not a last statement, because a failing ASSERT returns from the test early.
    const auto removeArchives = qScopeGuard([&] {
        if (!archivesThere) QDir().rmdir(archives);
    });
    // Has the sign-in bring up the controller's own files list, which the cast to
    // VLFilesListViewController below needs. It is set before launch() and the sign-in, so that it
    // is in place when the screen is made.
    FilesListScreen::setFactory([this]() -> QWidget* { return controller()->makeWorkspaceFilesList(); });
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    VLFilesListViewController* list = nullptr;
    // The cast is tried again on each round of the wait and leaves its result in list, which is
    // null until the files list is the current screen.
    ASSERT_TRUE(waitUntil([&] {
        return (list = qobject_cast<VLFilesListViewController*>(controller()->currentViewController())) != nullptr;
    }));
    while (dialog()) dialog()->cancelButtonDidClick();
    // One folder serves both cases: a.pdf alone goes into the files list, and the whole folder
    // with its subfolder becomes the bulk upload's tree.
    const QString folder = scratch.path() + QStringLiteral("/discard");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Nobody")));
    for (const QString& path : {folder + QStringLiteral("/a.pdf"), folder + QStringLiteral("/Nobody/b.pdf")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    // Takes the road of files opened from outside, which with the list on screen puts the file
    // straight in.
    delegate->handleOpenFilesRequest({folder + QStringLiteral("/a.pdf")});
    ASSERT_TRUE(waitUntil([&] { return list->arrangedObjects().size() == 1; }));
    while (dialog()) dialog()->cancelButtonDidClick();

    // discard opens the question on the screen concerned, and filesKept tells whether the files
    // are still there. Both are run twice in a case: once for Return and once for the confirming
    // button.
    struct Case {
        const char* what;
        std::function<void()> discard;
        std::function<bool()> filesKept;
    };
    // The order matters. The bulk case puts another screen in the place of the files list, so the
    // case that uses the list pointer comes first.
    const Case cases[] = {
        {"the files list", [list] { list->discardUploadFiles(); },
         [list] { return list->arrangedObjects().size() == 1; }},
        {"the bulk upload",
         [this] {
             // Looked up when discard runs and not when the table is built, since the bulk screen
             // is presented inside the loop.
             auto* bulk = qobject_cast<VLBulkUploadViewController*>(controller()->currentViewController());
             ASSERT_NE(bulk, nullptr);
             bulk->cancelButton()->click();
         },
         [] { return VLBulkUploadState::bulkDirectoryRoot() != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is a char pointer, so it is turned into a std::string to compare the characters
        // and not the addresses. The tree has to be set before the screen is presented: with no
        // tree, as in the status bar test further down, the screen asks for a folder at once.
        if (std::string(c.what) == "the bulk upload") {
            VLFileUploadsController uploads(delegate->persistenceController());
            VLBulkUploadState::setBulkDirectoryRoot(
                uploads.createSubtreeForRootURL(QUrl::fromLocalFile(folder), nullptr));
            controller()->presentBulkUploadViewController();
        }
        // An ASSERT inside discard leaves just the lambda. This wrapper carries the failure on and
        // stops the test before it looks at a dialog that never opened.
        ASSERT_NO_FATAL_FAILURE(c.discard());
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialogTitle(), QStringLiteral("Discard the upload"));
        // Fatal, because the next line sends a key to this very widget and would prove nothing
        // from another one.
        ASSERT_EQ(QApplication::focusWidget(), dialog()->cancelButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_TRUE(c.filesKept()) << "Return discarded the files";
        // The question was answered with no, so it has to be asked anew for the other answer.
        c.discard();
        ASSERT_NE(dialog(), nullptr);
        dialog()->confirmButtonDidClick();
        // Checked with no wait: the files must be gone by the time the confirming button's handler
        // returns.
        EXPECT_FALSE(c.filesKept()) << "YES, I'M SURE kept the files";
    }
}

// Error dialogs the window shows, counted as they open.
class ErrorDialogCounter : public QObject {
public:
    // A filter on the application sees the events of every widget in it, so a dialog is counted
    // even if it opens and closes between two checks of the test. Looking at dialog() now and then
    // could miss it. The count starts where the object is made, so it has to exist before the
    // dialogs do.
    ErrorDialogCounter() { qApp->installEventFilter(this); }
    ~ErrorDialogCounter() override { qApp->removeEventFilter(this); }
    // Holds the texts and not a number, so that a failing check can print which dialogs were
    // shown. A dialog that waits in the queue has had no Show event and is not in here.
    QStringList shown;

protected:
    // Listens and takes nothing: returning false lets each event go on to its widget. The title is
    // read at the moment of showing, so a dialog counts if it was called "Error" by then.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<VLModalWindowController*>(watched))
                if (dialog->modalTitle() == QStringLiteral("Error")) shown.append(dialog->modalText());
        return false;
    }
};

// A portal that fails every look-up of the clients' folders while it answers
// the searches for the clients: however many folders fail, and however the
// portal fails them, the window shows one error dialog for the outage, and
// none more while the screen keeps trying; the rows say the rest.
TEST_F(DialogQueueTest, AnOutageIsOneErrorDialogHoweverManyLookUpsItFails) {
    // Follows VLAPIClient's own limit, so the number of folders grows with it. Each of these
    // clients gets one folder on disk and one row on the screen, and the checks below compare
    // against this same number.
    constexpr int kClients = 3 * VLAPIClient::kCallsOnTheWire;
    struct Case {
        const char* what;
        portal::Fault fault;
    };
    // Three ways for one look-up to fail: an answer that is an error, a connection that breaks,
    // and an answer that comes too late. The last stalls for 6000 ms, longer than the 1500 ms the
    // client is given below, so the client gives up first.
    const Case cases[] = {
        {"503", {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::status, 503, "{}"}},
        {"a dropped connection", {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::drop, 200, ""}},
        {"a time-out",
         {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::stall, 200, "", std::chrono::milliseconds(6000)}},
    };
    // A discard looks for the tree's unpacked archives, which makes their
    // folder in the temporary folder: it goes with the test.
    const QString archives = QDir::tempPath() + QStringLiteral("/ArchivesTempDir");
    const bool archivesThere = QFileInfo::exists(archives);
    const auto removeArchives = qScopeGuard([&] {
        if (!archivesThere) QDir().rmdir(archives);
    });
    FilesListScreen::setFactory([this]() -> QWidget* { return controller()->makeWorkspaceFilesList(); });
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(
        waitUntil([&] { return qobject_cast<VLFilesListViewController*>(controller()->currentViewController()); }));
    while (dialog()) dialog()->cancelButtonDidClick();
    // Clients the portal knows and the store does not: each folder's client
    // is searched for (and found), then its folders are looked up.
    qint64 nextId = 7001;
    // The ids run on from case to case and start nowhere again: with n clients the first case has
    // 7001 to 7000 + n, and the second begins at 7001 + n. Each case thus has clients the store
    // has not met in an earlier one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Named after the first id of the case, before the loop below moves nextId on: the first
        // folder is bulk-7001.
        const QString folder = scratch.path() + QStringLiteral("/bulk-%1").arg(nextId);
        std::vector<qint64> ids;
        for (int i = 0; i < kClients; ++i) ids.push_back(nextId++);
        portal->withState([&ids](portal::PortalState& state) {
            // The clients go into the firm the test signed in to. They are added after the
            // sign-in, so what the app fetched then did not hold them.
            auto& firm = *state.firm("demo");
            for (const qint64 id : ids) {
                // The folder on disk made further down has to bear exactly this name, or the
                // search would not find the client: id 7001 gives "Outage Client 7001" in both
                // places.
                const std::string name = "Outage Client " + std::to_string(id);
                firm.clients[id] = {{"id", id},
                                    {"account_name", name},
                                    {"full_name", name},
                                    {"code", ""},
                                    {"status", "online"},
                                    {"email", nullptr},
                                    {"created_at", portal::portalNow()},
                                    {"updated_at", portal::portalNow()}};
                // One folder per client for the look-up to find once the portal answers again.
                // Adding 10000 gives each a number of its own that can be traced back: client 7001
                // has directory 17001.
                firm.directories[id + 10000] = {{"id", id + 10000},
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
            const QString client = folder + QStringLiteral("/Outage Client %1").arg(id);
            ASSERT_TRUE(QDir().mkpath(client));
            QFile file(client + QStringLiteral("/doc.pdf"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
        }
        // The fault is in place before the tree and the screen are made, so that the first look-up
        // of each row already fails.
        portal->clearFaults();
        portal->addFault(c.fault);
        // This default belongs to the class and not to one client object, so it would stay with
        // later tests. The guard puts ten seconds back at the end of each case, also when an
        // ASSERT leaves early.
        VLAPIClient::setDefaultTimeoutInterval(std::chrono::milliseconds(1500));
        const auto restoreTimeout =
            qScopeGuard([] { VLAPIClient::setDefaultTimeoutInterval(std::chrono::seconds(10)); });

        // Made anew for each case and before the screen opens. Every case must come to exactly one
        // dialog of its own, which also shows that an outage after a recovery is told again.
        ErrorDialogCounter dialogs;
        VLFileUploadsController uploads(delegate->persistenceController());
        VLBulkUploadState::setBulkDirectoryRoot(uploads.createSubtreeForRootURL(QUrl::fromLocalFile(folder), nullptr));
        controller()->presentBulkUploadViewController();
        auto* bulk = qobject_cast<VLBulkUploadViewController*>(controller()->currentViewController());
        ASSERT_NE(bulk, nullptr);
        // These pointers belong to the tree in VLBulkUploadState. They are good until the upload
        // is discarded at the end of the case, and nothing below uses them after that.
        const QList<Directory*> folders = VLBulkUploadState::bulkDirectoryRoot()->children();
        ASSERT_EQ(folders.size(), kClients);
        // Counts by the text the row delegate gives for the status, which is what the user reads,
        // and not by a flag inside the directory.
        const auto failedRows = [&] {
            return std::count_if(folders.begin(), folders.end(), [bulk](Directory* each) {
                return bulk->rowDelegate()->textsFor(each).status.startsWith(
                    QStringLiteral("Network failure: the folders of "));
            });
        };
        // The long wait is for the stalled case, where each look-up takes its full 1500 ms to fail
        // and there are more rows than can be looked up at one time.
        ASSERT_TRUE(waitUntil([&] { return failedRows() == kClients; }, 60000))
            << failedRows() << " of " << kClients << " rows say their folders did not come";
        EXPECT_EQ(dialogs.shown.size(), 1) << dialogs.shown.join(QLatin1Char('\n')).toStdString();
        // Needed beside the count of shown dialogs: a second error waiting behind the first would
        // not have been shown yet, so the counter alone would miss it.
        EXPECT_EQ(controller()->queuedModalWindowCount(), 0);

        // Once the dialog is read, the screen's own tries of the look-ups
        // that keep failing open none.
        const auto folderLookUps = [this] {
            // Takes the portal's record of requests and counts the GETs whose path holds
            // "/directories", which are the folder look-ups. The searches for clients do not add
            // to it.
            const auto all = requests();
            return int(std::count_if(all.begin(), all.end(), [](const auto& r) {
                return r.method == "GET" && r.path.find("/directories") != std::string::npos;
            }));
        };
        // Taken before the dialog is closed, so that a look-up set off by the closing is counted
        // too.
        const int lookUpsBefore = folderLookUps();
        while (dialog()) dialog()->confirmButtonDidClick();
        // Choosing the client a row already has makes the screen look its folders up again, with
        // no change to the choice itself.
        bulk->chooseClientForItem(folders.first(), folders.first()->bulkClient());
        bulk->chooseClientForItem(folders.last(), folders.last()->bulkClient());
        // Two rows were chosen, so at least two more look-ups must reach the portal. Without this
        // the next wait could pass at once on the old failed texts, before anything was tried
        // again.
        ASSERT_TRUE(waitUntil([&] { return folderLookUps() >= lookUpsBefore + 2; }));
        ASSERT_TRUE(waitUntil([&] { return failedRows() == kClients; }));
        // Gives an error dialog that is still on its way the chance to open before the checks that
        // there is none.
        QCoreApplication::processEvents();
        // A client chosen again offers it for every row: not now.
        while (dialog() && dialogTitle() == QStringLiteral("Select client")) dialog()->cancelButtonDidClick();
        EXPECT_EQ(dialogs.shown.size(), 1) << dialogs.shown.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(dialog(), nullptr) << dialogTitle().toStdString() << ": " << dialogText().toStdString();

        // The portal answers again: a row chosen again gets its folders,
        // and the next outage (the next case) is told again.
        portal->clearFaults();
        // With the fault gone, choosing the client again must bring the row all the way to ready.
        // The directory added to the portal above is what it finds.
        bulk->chooseClientForItem(folders.first(), folders.first()->bulkClient());
        ASSERT_TRUE(waitUntil([&] { return folders.first()->isBulkReady(); }));
        EXPECT_EQ(dialogs.shown.size(), 1) << dialogs.shown.join(QLatin1Char('\n')).toStdString();
        while (dialog() && dialogTitle() == QStringLiteral("Select client")) dialog()->cancelButtonDidClick();
        // Opens the question about discarding the upload. The loop after it answers with the
        // confirming button until no dialog is left.
        bulk->cancelButton()->click();
        while (dialog()) dialog()->confirmButtonDidClick();
        // The next case sets a tree of its own, so this one has to be gone first.
        ASSERT_TRUE(waitUntil([&] { return VLBulkUploadState::bulkDirectoryRoot() == nullptr; }));
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

// A dialog may be destroyed while it still waits in the queue. The queue must then skip it: it may
// neither touch the dead object nor stop there with the later dialogs never shown.
TEST_F(DialogQueueTest, AWaitingDialogDeletedBeforeItShowsStallsNothing) {
    launch();
    controller()->presentModalErrorMessage(QStringLiteral("first"));
    // The call returns the dialog although "first" is on screen and this one waits, which is how
    // the test comes by a pointer to delete.
    VLModalWindowController* deleted = controller()->presentModalConfirmation(QStringLiteral("gone"), [](bool) {});
    controller()->presentModalErrorMessage(QStringLiteral("third"));
    ASSERT_EQ(controller()->queuedModalWindowCount(), 2);
    delete deleted;
    // Closing "first" has to bring up "third" directly, with no empty turn for the one that is
    // gone.
    dialog()->confirmButtonDidClick();
    EXPECT_EQ(dialogText(), QStringLiteral("third"));
    dialog()->confirmButtonDidClick();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
}

TEST_F(DialogQueueTest, DialogsOfAHiddenWindowWaitForItAndFollowItsSize) {
    launch();
    window()->hide();
    controller()->presentModalErrorMessage(QStringLiteral("while hidden"));
    EXPECT_EQ(dialog(), nullptr);
    // The count is one although a single dialog was presented, because a hidden window shows none
    // and so nothing is taken off the queue.
    EXPECT_EQ(controller()->queuedModalWindowCount(), 1);
    // Showing the window has to bring the waiting dialog up in the same call, as the next line
    // looks for it with no wait.
    controller()->showWindow();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialogText(), QStringLiteral("while hidden"));
    window()->resize(1200, 900);
    QCoreApplication::processEvents();
    // The dialog lies over the whole content area, so it has to be sized again whenever the window
    // is. Events are processed first, as the layout follows a resize through the event loop.
    EXPECT_EQ(dialog()->geometry(), controller()->contentView()->geometry());
}

TEST_F(DialogQueueTest, AboutTwiceQueuesASecondAndShowsSanitisedNotesLoadingNothing) {
    // Written before the launch, with the version set to the running one, so that the app takes
    // these notes for its own. The text mixes harmless markup with an image, a script and a link,
    // and each of them is looked for below.
    auto settings = AppDelegate::defaults();
    settings->setValue(QString::fromLatin1(VLUpdateNotesVersion), AppDelegate::shortVersion());
    settings->setValue(QString::fromLatin1(VLUpdateNotes),
                       QStringLiteral("<p>Fixed <b>sign-in</b></p><img src=\"http://tracker.example/x.png\">"
                                      "<script>alert(1)</script><a href=\"http://evil.example\">link</a>"));
    // Let go before the app starts, so that the test holds no settings object of its own while the
    // app uses them.
    settings.reset();
    launch();
    controller()->presentAboutModal();
    controller()->presentAboutModal();
    EXPECT_EQ(dialogTitle(), QStringLiteral("About Vellora"));
    // Asking for About while it is open does not bring the open one forward: a second dialog of
    // the same kind waits behind it.
    EXPECT_EQ(controller()->queuedModalWindowCount(), 1);
    // The dialog is a frame, and vc() gives the content inside it.
    auto* about = qobject_cast<VLAboutViewController*>(dialog()->vc());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->versionLabel()->text(), QStringLiteral("Vellora v.") + AppDelegate::shortVersion());
    const QString notes = about->whatsNewTextView()->toPlainText();
    EXPECT_TRUE(notes.contains(QStringLiteral("Fixed sign-in")));
    EXPECT_FALSE(notes.contains(QStringLiteral("alert")));
    // Looks at the HTML and not at the plain text, since a link's address would not be seen in the
    // latter.
    EXPECT_FALSE(about->whatsNewTextView()->toHtml().contains(QStringLiteral("evil.example")));
    // The view counts what it is asked to load. Zero means that showing the notes did not even try
    // to fetch the image.
    EXPECT_EQ(about->whatsNewTextView()->resourceRequests(), 0);
    EXPECT_TRUE(about->whatsNewTextView()->isReadOnly());
    about->okButton()->click();
    // The title is the same because the second About has taken the first one's place. Only after
    // that is closed as well is the window without a dialog.
    EXPECT_EQ(dialogTitle(), QStringLiteral("About Vellora"));
    dialog()->closeButtonDidClick();
    EXPECT_EQ(dialog(), nullptr);
}

// The window's own dialogs give the keyboard back to the control that had
// it when the first of them showed, however they close; a control that went
// away meanwhile leaves it to where the screen starts it.
TEST_F(DialogQueueTest, TheKeyboardGoesBackToTheControlThatHadItAfterTheDialogs) {
    launch();
    signInDemo();
    ASSERT_NE(filesList(), nullptr);
    window()->activateWindow();
    // Keyboard focus in Qt belongs to the active window. Without this wait
    // QApplication::focusWidget() could still be null when the cases start.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    struct Case {
        const char* name;
        std::function<void()> present;
        std::function<void()> close;  // every dialog of the run
        bool controlHidden;
    };
    // Sends Escape to whatever has the keyboard and not to the dialog, so it also covers the way a
    // key takes from an inner control up to its dialog. It repeats for as long as another dialog
    // follows.
    auto escape = [this] {
        while (dialog()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    };
    const Case cases[] = {
        {"About, Escape", [this] { controller()->presentAboutModal(); }, escape, false},
        {"a message and a confirmation, Return and cancel",
         [this] {
             controller()->presentModalErrorMessage(QStringLiteral("one"));
             controller()->presentModalConfirmation(QStringLiteral("Sure?"), QStringLiteral("Confirm"),
                                                    QStringLiteral("NO"), QStringLiteral("YES"), [](bool) {});
         },
         [this] {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
             ASSERT_NE(dialog(), nullptr);
             dialog()->cancelButtonDidClick();
         },
         false},
        {"a message while the control goes away",
         [this] { controller()->presentModalErrorMessage(QStringLiteral("two")); }, escape, true},
        // A form's own text field passes Escape on to its dialog, which
        // closes as it does from a button.
        {"a form, Escape typed in its text field",
         [this] {
             // Nothing here gives the text field the focus: opening the dialog has to do that, and
             // the closing step checks it.
             auto* form = new QWidget;
             form->resize(300, 120);
             auto* amount = new VLTextInputView(1, form);
             amount->setGeometry(10, 10, 280, 77);
             auto* dialog = new VLModalWindowController(form);
             dialog->setModalTitle(QStringLiteral("Form"));
             // The handler is kept by the dialog, while the window is an object of its own. The
             // guarded pointer turns null if the window goes first, and the handler then does
             // nothing.
             QPointer<VLMainWindowController> window(controller());
             // A dialog built by hand brings its own way of closing. Escape and the close button
             // end up in this handler, which has the window take the dialog down and show what
             // comes next.
             dialog->setCloseButtonDidClickHandler([window] {
                 if (window) window->dismissModalWindowController();
             });
             controller()->presentModalWindowController(dialog);
         },
         [this] {
             QWidget* field = QApplication::focusWidget();
             ASSERT_NE(qobject_cast<VLTextField*>(field), nullptr)
                 << "the form's field has not the keyboard: " << (field ? field->metaObject()->className() : "none");
             // Typing first shows that the field really takes keys, so the Escape after it comes
             // from a field in use.
             QTest::keyClicks(field, QStringLiteral("12"));
             QTest::keyClick(field, Qt::Key_Escape);
         },
         false},
    };
    // One button is used for all the cases, so the files list has to stay the current screen
    // throughout.
    VLButton* control = filesList()->logoutButton();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that hides the button leaves it hidden, and a hidden widget can't take the
        // focus in the case after it.
        control->show();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        c.present();
        ASSERT_NE(dialog(), nullptr);
        // Makes sure the dialog did take the keyboard away. Otherwise the check at the end would
        // pass without anything having been given back.
        ASSERT_NE(QApplication::focusWidget(), control);
        // Hidden after the dialog has opened, so the window has already remembered this button as
        // the place to return to.
        if (c.controlHidden) control->hide();
        ASSERT_NO_FATAL_FAILURE(c.close());
        ASSERT_EQ(dialog(), nullptr);
        // With the button gone the focus has to land on the list, where this screen starts the
        // keyboard. The cast gives both branches one type.
        QWidget* expected = c.controlHidden ? filesList()->listView() : static_cast<QWidget*>(control);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, expected) << "the keyboard went to "
                                     << (focused ? focused->metaObject()->className() : "nothing");
    }
    control->show();
}

// A screen that names no control to start on opens with the keyboard on its
// first control all the same, so that Space acts at once: Upload History and
// the bulk upload's report, with and without a report to save. Space on
// "Back" (the first or only control there) goes back to the list.
TEST_F(ScreenKeyboardTest, EveryScreenOpensWithTheKeyboardOnItsFirstControl) {
    launch();
    signInDemo();
    ASSERT_NE(filesList(), nullptr);
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    // Builds a report screen whose way back presents the files list again. The first callback does
    // nothing, as no case saves a report. An empty text stands for having no report, which leaves
    // "Back" as the first control.
    auto report = [this](const QString& csv) {
        auto* screen = new VLBulkUploadReportViewController([](const QString&) {},
                                                            [this] { controller()->presentFilesListViewController(); });
        screen->setFilesCount(3);
        screen->setClientsCount(1);
        screen->setCsvReportString(csv);
        return screen;
    };
    struct Case {
        const char* name;
        std::function<void()> present;
        QString first;
        // False where the first control is "Download Report": Space there would not lead back, so
        // that case checks the focus and the label and stops.
        bool spaceGoesBack;
    };
    const Case cases[] = {
        {"Upload History", [this] { controller()->presentUploadHistoryViewController(); },
         QString::fromUtf8("\u2190 Back"), true},
        {"the report with a report to save",
         [&] { controller()->presentViewController(report(QStringLiteral("File,Client\n"))); },
         QStringLiteral("Download Report"), false},
        {"the report with none", [&] { controller()->presentViewController(report(QString())); },
         QStringLiteral("Back"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the files list, so the keyboard has to move to the new screen, and
        // it can be told later that Space brought the list back.
        controller()->presentFilesListViewController();
        ASSERT_NE(filesList(), nullptr);
        c.present();
        QWidget* screen = controller()->currentViewController();
        // The cast is null for a widget that is no button, so a focus that stayed on a list or a
        // plain window fails here too.
        auto* focused = qobject_cast<VLButton*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr) << "the keyboard is on "
                                    << (QApplication::focusWidget()
                                            ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        // A button of the screen just left could have the keyboard as well, so the button has to
        // be inside the current one.
        EXPECT_TRUE(screen->isAncestorOf(focused));
        EXPECT_EQ(focused->text(), c.first);
        if (!c.spaceGoesBack) continue;
        QTest::keyClick(focused, Qt::Key_Space);
        // Was null while the other screen was up, so a list here means that "Back" was pressed.
        EXPECT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    }
}

TEST_F(DialogQueueTest, AboutWithoutStoredNotesShowsAnEmptyNotesArea) {
    AppDelegate::Options o = options();
    o.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:1/appcast.xml"));  // no feed to read
    launch(o);
    controller()->presentAboutModal();
    auto* about = qobject_cast<VLAboutViewController*>(dialog()->vc());
    ASSERT_NE(about, nullptr);
    // Trimmed, since an empty document may still give white space as its plain text. With neither
    // stored notes nor a feed the dialog still opens, just with nothing in this area.
    EXPECT_TRUE(about->whatsNewTextView()->toPlainText().trimmed().isEmpty());
}

TEST(ReleaseNotesTest, SanitisingKeepsHarmlessTagsOnly) {
    struct Case {
        QString html;
        QString expected;
    };
    // Three treatments can be told apart. Harmless tags stay but lose their attributes. Links and
    // images lose the tag, and a link keeps its words: the third-last kind of input, an iframe,
    // like script and style, goes with all it holds. A ">" in running text is escaped, while one
    // inside a quoted attribute must not end the tag: the last case would otherwise leave stray
    // characters before "bold".
    const Case cases[] = {
        {"<p class=\"x\" onclick=\"evil()\">Hi</p>", "<p>Hi</p>"},
        {"<script>alert('<p>')</script>ok", "ok"},
        {"<STYLE>p{}</STYLE><ul><li>a</li></ul>", "<ul><li>a</li></ul>"},
        {"<img src=\"https://x/y.png\"><a href=\"https://x\">text</a>", "text"},
        {"<!-- <script> -->kept", "kept"},
        {"<iframe src=\"x\">inside</iframe>after", "after"},
        {"a > b", "a &gt; b"},
        {"<b title='>'>bold</b>", "<b>bold</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.toStdString());
        EXPECT_EQ(releasenotes::sanitizedHtml(c.html), c.expected);
    }
}

// What the user types must stay one value. An "&" left as it is would begin a second parameter, a
// "#" would cut the query off, and a "+" is commonly read as a space. Letters outside ASCII go as
// the bytes of their UTF-8 form, so é becomes %C3%A9.
TEST(HelpSearchTest, TypedTextIsOneEncodedValueOfTheQuery) {
    struct Case {
        QString typed;
        QByteArray query;
    };
    const Case cases[] = {
        {"tax & fees", "search_param=tax%20%26%20fees"},
        {"C++", "search_param=C%2B%2B"},
        {"a=b#c", "search_param=a%3Db%23c"},
        {"résumé", "search_param=r%C3%A9sum%C3%A9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QUrl url = AppDelegate::helpUrlForItem(c.typed);
        // The fully encoded form is asked for because QUrl's default form decodes part of the
        // text, which would hide what is really sent.
        EXPECT_EQ(url.query(QUrl::FullyEncoded).toLatin1(), c.query);
        EXPECT_EQ(url.toString(QUrl::RemoveQuery), QString::fromLatin1(VLDesktopHelpUrl));
    }
    // With nothing typed the address has no query at all, not an empty search_param.
    EXPECT_EQ(AppDelegate::helpUrlForItem(QString()), QUrl(QString::fromLatin1(VLDesktopHelpUrl)));
}

class HelpMenuTest : public ShellFixture {};

TEST_F(HelpMenuTest, ReturnInTheHelpSearchFieldOpensTheSearch) {
    launch();
    controller()->helpSearchField()->setText(QStringLiteral("tax & fees"));
    QTest::keyClick(controller()->helpSearchField(), Qt::Key_Return);
    // The fixture records the addresses the app wants opened, so no browser starts and the test
    // can compare them.
    ASSERT_EQ(openedUrls.size(), 1);
    EXPECT_EQ(openedUrls.first(), AppDelegate::helpUrlForItem(QStringLiteral("tax & fees")));
}

class UpdaterTest : public ShellFixture {};

TEST_F(UpdaterTest, StartUpReadsTheFeedAndStoresTheNotesOfTheRunningVersion) {
    launch();
    // The wait is on the version and the notes are read right after it, so the notes have to be
    // stored by the time the version is.
    ASSERT_TRUE(waitUntil([] {
        return AppDelegate::defaults()->value(QString::fromLatin1(VLUpdateNotesVersion)).toString() ==
               AppDelegate::shortVersion();
    }));
    EXPECT_TRUE(delegate->storedReleaseNotes().contains(QStringLiteral("2-step verification")));
    // Stored notes of this version: the next start asks the feed nothing.
    portal->clearRequests();
    // Ends the first app before the second one starts. Both use the same settings, and that is how
    // the second finds the notes already there.
    delegate.reset();
    launch();
    // That nothing happens can be checked just by giving it time: a request to the feed would have
    // to arrive within these 50 ms to be noticed.
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("GET", "/appcast.xml"), 0);
}

// Plain http passes for the loopback address and fails for a host on the network. A local file and
// an empty address are refused as well, so a feed that is not set does not count as allowed.
TEST(UpdaterRulesTest, FeedsOnlyOverHttpsOrToThisComputer) {
    EXPECT_TRUE(Updater::isAllowedUrl(QUrl(QStringLiteral("https://updates.example.com/appcast.xml"))));
    EXPECT_TRUE(Updater::isAllowedUrl(QUrl(QStringLiteral("http://127.0.0.1:8080/appcast.xml"))));
    EXPECT_FALSE(Updater::isAllowedUrl(QUrl(QStringLiteral("http://updates.example.com/appcast.xml"))));
    EXPECT_FALSE(Updater::isAllowedUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(Updater::isAllowedUrl(QUrl()));
}

// The version may stand on the enclosure or in an element of its own, and the short version wins
// where there is one: the first item gives "2.1" and not "210", the second has no short one and
// gives "200". The notes come as a link in the first and as text in the second.
TEST(UpdaterRulesTest, AppcastItemsAreReadWithTheirDisplayVersion) {
    const QByteArray xml = R"(<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
      <item><enclosure sparkle:version="210" sparkle:shortVersionString="2.1" url="https://x/y"/>
        <sparkle:releaseNotesLink>https://x/notes.html</sparkle:releaseNotesLink></item>
      <item><sparkle:version>200</sparkle:version><description><![CDATA[<p>two</p>]]></description></item>
    </channel></rss>)";
    const auto items = Updater::parseAppcast(xml);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].displayVersion, QStringLiteral("2.1"));
    EXPECT_EQ(items[0].releaseNotesUrl, QUrl(QStringLiteral("https://x/notes.html")));
    EXPECT_EQ(items[1].displayVersion, QStringLiteral("200"));
    EXPECT_EQ(items[1].description, QStringLiteral("<p>two</p>"));
    // Broken XML gives an empty list, so a caller needs no separate case for a feed that can't be
    // read.
    EXPECT_TRUE(Updater::parseAppcast("not xml <").isEmpty());
}

class FilesArrivalTest : public ShellFixture {
protected:
    // Writes a file into the test's scratch folder and returns its absolute path. The content is
    // not empty by default, which matters for the printer test, where an empty spool file is
    // refused. EXPECT is used since googletest's ASSERT can't be used in a function that returns a
    // value.
    QString makeFile(const QString& name, const QByteArray& content = "data") {
        const QString path = scratch.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
};

// Six paths go in and two come out, in their order. The relative, the missing and the empty one
// fall out, and so does /dev/null, which is absolute and exists but is neither a file nor a
// folder. Nobody is signed in, so what is taken waits in pendingOpenFiles().
TEST_F(FilesArrivalTest, PathsFromTheBusAreTakenOnlyWhenAbsoluteAndExisting) {
    launch();
    const QString file = makeFile(QStringLiteral("a.pdf"));
    const QString folder = scratch.path();
    delegate->handleFinderSyncPaths({file, QStringLiteral("relative.pdf"), scratch.path() + QStringLiteral("/missing"),
                                     QStringLiteral("/dev/null"), folder, QString()});
    EXPECT_EQ(delegate->pendingOpenFiles(), (QStringList{file, folder}));
}

// The second argument is the folder the program was started in. "../b.pdf" from /home/me/docs
// becomes /home/me/b.pdf, and %20 in a file URL becomes a space. A web address and an empty
// argument are dropped. None of these files exist, so this step does not look at the disk.
TEST(CommandLineTest, OpenedFilesAreMadeAbsoluteAgainstTheStartsFolder) {
    const QStringList paths = AppDelegate::pathsFromArguments(
        {QStringLiteral("a.pdf"), QStringLiteral("../b.pdf"), QStringLiteral("/abs/c.pdf"),
         QStringLiteral("file:///abs/d%20e.pdf"), QStringLiteral("https://example.com/x.pdf"), QString()},
        QStringLiteral("/home/me/docs"));
    EXPECT_EQ(paths, (QStringList{"/home/me/docs/a.pdf", "/home/me/b.pdf", "/abs/c.pdf", "/abs/d e.pdf"}));
}

TEST_F(FilesArrivalTest, FilesKeptBeforeSignInReachTheFilesListInOrder) {
    launch();
    const QString a = makeFile(QStringLiteral("a.pdf"));
    const QString b = makeFile(QStringLiteral("b.pdf"));
    // The two roads, files opened from outside and paths from the bus, fill one waiting list, so
    // the order of arrival holds across both.
    delegate->handleOpenFilesRequest({a});
    delegate->handleFinderSyncPaths({b});
    signInDemo();
    EXPECT_EQ(filesList()->paths(), (QStringList{a, b}));
    // The files list has taken them over. If they stayed here, the next time the list opens they
    // would be added again.
    EXPECT_TRUE(delegate->pendingOpenFiles().isEmpty());
    // And while it is shown, straight in.
    const QString c = makeFile(QStringLiteral("c.pdf"));
    delegate->handleFinderSyncPaths({c});
    EXPECT_EQ(filesList()->paths(), (QStringList{a, b, c}));
}

// The document is copied out of the spool file, and the name that comes with the job is not to be
// relied on: it may hold a path, or nothing that can name a file. Each job gets a folder of its
// own, so that equal names don't overwrite one another.
TEST_F(FilesArrivalTest, PrintsAreCopiedIntoPrivateJobFoldersUnderAUsableName) {
    launch();
    const QString spool = makeFile(QStringLiteral("job-1"), "%PDF-1.4 printed");
    struct Case {
        QString name;
        QString stored;
    };
    // Just the last part of the name counts, so "../../etc/Invoice.pdf" is stored as
    // "Invoice.pdf". Where that part is empty or made of dots alone, as in "folder/" or "..", the
    // name is "Printed Document.pdf".
    const Case cases[] = {{"Invoice.pdf", "Invoice.pdf"}, {"../../etc/Invoice.pdf", "Invoice.pdf"},
                          {"", "Printed Document.pdf"},   {".", "Printed Document.pdf"},
                          {"..", "Printed Document.pdf"}, {"folder/", "Printed Document.pdf"}};
    QStringList folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Empties the waiting list, so that what is found below is this job's file alone.
        delegate->takePendingOpenFiles();
        delegate->handlePrinterDocument(spool, c.name);
        const QStringList kept = delegate->pendingOpenFiles();
        ASSERT_EQ(kept.size(), 1);
        const QFileInfo stored(kept.first());
        EXPECT_EQ(stored.fileName(), c.stored);
        // The job folder has to lie directly below the printer folder, one level and no more. A
        // name that had worked its way out with ".." would fail here.
        EXPECT_EQ(stored.absoluteDir().absolutePath(),
                  QDir(delegate->printerTempDir()).absolutePath() + QLatin1Char('/') + stored.dir().dirName());
        QFile copy(stored.filePath());
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray("%PDF-1.4 printed"));
        // In Qt's permission bits these two digits are the group's and the others'. Nothing set
        // there means that the owner alone can reach the job.
        EXPECT_EQ(QFileInfo(stored.absolutePath()).permissions() & 0x0077, QFileDevice::Permissions(0));
        folders.append(stored.absolutePath());
    }
    // The set drops equal paths, so equal sizes mean that all six jobs had different folders,
    // although four of them carry the same file name.
    EXPECT_EQ(QSet<QString>(folders.begin(), folders.end()).size(), folders.size());  // one folder per job
    const auto dirPermissions = QFileInfo(delegate->printerTempDir()).permissions();
    EXPECT_FALSE(dirPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther));

    // Not taken: a relative, missing, empty or linked spool file.
    delegate->takePendingOpenFiles();
    const QString empty = makeFile(QStringLiteral("empty"), QByteArray());
    // The link points at the good spool file from above. Its content would be accepted, so being a
    // link is the one reason to refuse it.
    QFile::link(spool, scratch.path() + QStringLiteral("/link"));
    for (const QString& bad : {QStringLiteral("job-1"), scratch.path() + QStringLiteral("/missing"), empty,
                               scratch.path() + QStringLiteral("/link")})
        delegate->handlePrinterDocument(bad, QStringLiteral("x.pdf"));
    EXPECT_TRUE(delegate->pendingOpenFiles().isEmpty());
}

TEST_F(FilesArrivalTest, DropsAreTakenOnTheFilesListOnly) {
    launch();
    const QString a = makeFile(QStringLiteral("a.pdf"));
    const QString b = makeFile(QStringLiteral("b.pdf"));
    const QString c = makeFile(QStringLiteral("c.pdf"));
    // Plays a drag as two events sent straight to the window, and returns whether the drag was
    // accepted and whether the hint was up between the two. The drop is sent even after a refusal,
    // so a screen that takes no files must also ignore a drop that comes all the same.
    auto dropOnWindow = [this](const QStringList& paths) {
        // May live on the stack because sendEvent returns after the event has been handled. The
        // events keep a pointer to it.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
        mime.setUrls(urls);
        const QPoint at = window()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &enter);
        const bool accepted = enter.isAccepted();
        // Read before the drop, since the drop takes the hint away again.
        const bool hint = controller()->dragAndDropPlaceholderView()->isVisible();
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &drop);
        return std::make_pair(accepted, hint);
    };
    // The sign-in screen refuses drops and shows no hint.
    EXPECT_EQ(dropOnWindow({a}), std::make_pair(false, false));
    // Refused means gone: unlike files opened from outside before the sign-in, dropped ones are
    // not kept for later.
    EXPECT_TRUE(delegate->pendingOpenFiles().isEmpty());

    signInDemo();
    int posts = 0;
    QStringList posted;
    // The observer writes to posts and posted, so it has to be removed before they go out of
    // scope. Nothing between here and the removal can leave the test early.
    const int token = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VLAppDelegateOpenFilesNotification), nullptr, [&](const Notification& n) {
            ++posts;
            posted = n.userInfo.value(QString::fromLatin1(VLFilePathsKey)).toStringList();
        });
    EXPECT_EQ(dropOnWindow({a, b, c}), std::make_pair(true, true));
    NotificationCenter::defaultCenter().removeObserver(token);
    // Three files in one drop make one notification with all three paths, not one for each.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(posted, (QStringList{a, b, c}));
    EXPECT_EQ(filesList()->paths(), (QStringList{a, b, c}));
    EXPECT_FALSE(controller()->dragAndDropPlaceholderView()->isVisible());
}

class QuitTest : public ShellFixture {
protected:
    // Signs in and connects the drive, then waits until the service reports the end. The callback
    // sets done whatever the outcome, so the checks after it tell whether the mount really worked.
    // It expects the app to be launched and the sign-in screen to be up.
    void mountDrive() {
        signInDemo();
        auto* service = new VLUserService(delegate->persistenceController());
        bool done = false;
        service->connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"),
                                                  [&done](const std::optional<Error>&) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Deleted by the event loop later on. The file system is reached through the class and
        // stays mounted without this service object.
        service->deleteLater();
        ASSERT_NE(VLUserService::velloraFileSystem(), nullptr);
        ASSERT_TRUE(VLUserService::velloraFileSystem()->mounted());
    }
};

TEST_F(QuitTest, QuitWithTheDriveMountedUnmountsItFirstThenExitsZero) {
    launch();
    mountDrive();
    const QString printed = scratch.path() + QStringLiteral("/runtime/Vellora/PrinterTempDir");
    // A left-over print job, so that there is something for quitting to clear away.
    QDir().mkpath(printed + QStringLiteral("/job"));
    delegate->terminate();
    // A second request while the first is under way must change nothing: the list of exit statuses
    // below holds a single entry, and the drive is unmounted once.
    delegate->terminate();  // once
    ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
    EXPECT_EQ(exitStatuses, QList<int>{0});
    EXPECT_EQ(drives->unmounts, 1);
    // The forced way of detaching is for a drive that fails to unmount, so a normal quit must not
    // use it.
    EXPECT_TRUE(lazyUnmounts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(printed));
}

// Two ways for the unmount to go wrong, an error and no answer at all, must end alike: the mount
// point is detached lazily once, and the exit status is still 0.
TEST_F(QuitTest, BusyOrSilentDriveIsDetachedLazilyAndTheAppStillQuits) {
    struct Case {
        const char* name;
        bool busy;
        bool silent;
    };
    const Case cases[] = {{"busy (211)", true, false}, {"no answer within the time-out", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exitStatuses.clear();
        lazyUnmounts.clear();
        drives->unmountError = c.busy ? std::optional<Error>(DriveFileSystem::errorFrom(
                                            fuse::foundationError(fuse::FuseError::unmountFailed)))
                                      : std::nullopt;
        AppDelegate::Options o = options();
        // The silent case has to run into the time-out, so it is short. The busy one gets twenty
        // seconds, far more than it needs, so that the error and not the time-out leads to the
        // lazy unmount.
        o.driveUnmountWait = std::chrono::milliseconds(c.silent ? 100 : 20000);
        // The sign-in of an earlier case would otherwise be remembered. Each case has to begin
        // signed out, as mountDrive() signs in itself.
        setLastLogin(QString(), QString());
        launch(o);
        mountDrive();
        if (c.silent) {
            // A drive whose unmount never answers.
            VLUserService::setVelloraFileSystem(nullptr);
            // Lets whatever the real file system left to the event loop run before another takes
            // its place.
            QCoreApplication::processEvents();
            // Says it is mounted, so that quitting tries to unmount it, and drops the completion
            // without calling it. The app can then get on through its time-out alone.
            struct Silent final : DriveFileSystem {
                bool mounted() const override { return true; }
                void mount(const QString&, const QString&, const QString&, const std::optional<fuse::SessionActor>&,
                           Completion) override {}
                void unmountWithCompletion(Completion) override {}
            };
            VLUserService::setVelloraFileSystem(std::make_shared<Silent>());
        }
        delegate->terminate();
        ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
        EXPECT_EQ(exitStatuses, QList<int>{0});
        EXPECT_EQ(lazyUnmounts, QStringList{mountPoint.path()});
        // The file system hangs on the class and not on the app object, so quitting has to clear
        // it or the next case would find it still set.
        EXPECT_EQ(VLUserService::velloraFileSystem(), nullptr);
        delegate.reset();
        QCoreApplication::processEvents();
        // Like the file system, the firm's name outlives the app object and has to be cleared by
        // hand before another case signs in.
        VLAPIClient::setFirmName(std::nullopt);
        drives->unmountError.reset();
    }
}

// Quit (the window's menu: Ctrl+Q) while uploads run asks first, with the
// keyboard on the safe answer. Escape quits nothing; "WAIT FOR UPLOADS"
// quits by itself once the last one has ended (done or cancelled), and stays
// when one of them failed, so that its error is seen; "QUIT ANYWAY" quits at
// once. With nothing running (a file only listed is not going up), Quit
// just quits.
TEST_F(QuitTest, QuitWhileUploadsRunAsksAndWaitsForThemOrQuitsAnyway) {
    struct Case {
        const char* name;
        // Zero stands for the case without a question: no dialog may come, and the two fields
        // after this one are not used.
        int uploads;
        bool quitAnyway;
        FileUpload::Status end;  // how the last upload ends while the app waits (the others are done)
    };
    const Case cases[] = {
        {"one upload, waited for until done", 1, false, FileUpload::Done},
        {"two uploads, waited for until the last is cancelled", 2, false, FileUpload::Cancelled},
        {"two uploads, waited for until the last fails", 2, false, FileUpload::Failed},
        {"two uploads, quit anyway", 2, true, FileUpload::Done},
        {"nothing running", 0, false, FileUpload::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exitStatuses.clear();
        setLastLogin(QString(), QString());
        launch();
        signInDemo();
        auto* context = delegate->persistenceController()->managedObjectContext();
        QList<FileUpload*> uploads;
        for (int i = 0; i < c.uploads; ++i) {
            auto* upload = managedobject::vl_newInContext<FileUpload>(context);
            // Both states count as still running: the first upload is being sent, and the other
            // has been stored but is not done yet.
            upload->setStatus(i == 0 ? FileUpload::Uploading : FileUpload::BlobUploaded);
            uploads.append(upload);
        }
        // A finished upload beside the running ones. It must not be counted, neither in the number
        // the question names nor as a reason to ask when nothing else is there.
        auto* done = managedobject::vl_newInContext<FileUpload>(context);
        done->setStatus(FileUpload::Done);
        // A file only listed, not sent with UPLOAD: nothing to wait for.
        auto* listed = managedobject::vl_newInContext<FileUpload>(context);
        listed->setStatus(FileUpload::Waiting);
        // Found by its shortcut among the window's actions, so the test goes the way of Ctrl+Q and
        // does not call terminate() directly.
        QAction* quit = nullptr;
        for (QAction* a : window()->actions())
            if (a->shortcut() == QKeySequence(QKeySequence::Quit)) quit = a;
        ASSERT_NE(quit, nullptr);

        quit->trigger();
        if (c.uploads == 0) {
            ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
            EXPECT_EQ(exitStatuses, QList<int>{0});
            delegate.reset();
            QCoreApplication::processEvents();
            continue;
        }
        ASSERT_NE(dialog(), nullptr);
        EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads in progress"));
        // The wording changes with the number: "1 upload is" but "2 uploads are".
        EXPECT_TRUE(dialogText().startsWith(c.uploads == 1
                                                ? QStringLiteral("1 upload is still going.")
                                                : QStringLiteral("%1 uploads are still going.").arg(c.uploads)))
            << dialogText().toStdString();
        EXPECT_EQ(dialog()->confirmButton()->text(), QStringLiteral("WAIT FOR UPLOADS"));
        EXPECT_EQ(dialog()->cancelButton()->text(), QStringLiteral("QUIT ANYWAY"));
        EXPECT_EQ(QApplication::focusWidget(), dialog()->confirmButton());
        // The question is already open. A second one behind it would show up as one waiting
        // dialog.
        quit->trigger();  // asked once
        EXPECT_EQ(controller()->queuedModalWindowCount(), 0);

        // Escape: nothing happens, and nothing waits. The answer is
        // handled as the key is: a quit would have begun by now. The
        // question goes once the event loop has deleted it.
        const QPointer<VLModalWindowController> question = dialog();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_FALSE(delegate->isTerminating());
        ASSERT_TRUE(waitUntil([&question] {
            // Deferred deletes are not sure to be handled by ordinary event processing outside a
            // running event loop, so they are delivered here explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return question.isNull();
        }));
        EXPECT_TRUE(exitStatuses.isEmpty());
        EXPECT_FALSE(delegate->isWaitingForUploadsToQuit());

        // An answer of Escape is not remembered: the next Quit asks again.
        quit->trigger();
        ASSERT_NE(dialog(), nullptr);
        if (c.quitAnyway) {
            // Goes back one step from the confirming button to the other one, which shows that
            // QUIT ANYWAY can be reached by keyboard. Return must then press the button with the
            // focus and not the dialog's default.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            ASSERT_EQ(QApplication::focusWidget(), dialog()->cancelButton());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // No upload has changed its state, so this exit does not come from waiting.
            ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(dialog(), nullptr);
            EXPECT_TRUE(delegate->isWaitingForUploadsToQuit());
            // One by one: the app waits while any is left. It looks again
            // as the store tells of each change.
            int changes = 0;
            // The test counts the store's announcements to know when a change has been told. The
            // app decides anew on the same signal, so going on earlier could check its state
            // before it has looked.
            const QMetaObject::Connection counting =
                QObject::connect(context, &ManagedObjectContext::objectsDidChange, [&changes] { ++changes; });
            for (FileUpload* upload : uploads) {
                // Checked before each change. In the second round the first upload is already
                // done, so this shows that the app goes on waiting while one is left.
                EXPECT_TRUE(exitStatuses.isEmpty());
                EXPECT_FALSE(delegate->isTerminating());
                const int before = changes;
                // The last one ends as the case says, all before it end well. With two uploads the
                // first becomes Done and the second Cancelled or Failed.
                upload->setStatus(upload == uploads.last() ? c.end : FileUpload::Done);
                EXPECT_TRUE(waitUntil([&] { return changes > before; }));
            }
            // The lambda refers to changes, which goes out of scope at the end of this block,
            // while the context lives on.
            QObject::disconnect(counting);
            if (c.end == FileUpload::Failed) {
                EXPECT_TRUE(exitStatuses.isEmpty());
                EXPECT_FALSE(delegate->isTerminating());
                // The failure also ends the waiting itself, so the app will not quit by surprise
                // later when some other upload ends.
                EXPECT_FALSE(delegate->isWaitingForUploadsToQuit());
                EXPECT_TRUE(window()->isVisible());
                // A later Quit just quits: nothing runs any more.
                quit->trigger();
            }
            ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
        }
        EXPECT_EQ(exitStatuses, QList<int>{0});
        // Ends this app before the next case launches another. The events after it let the
        // left-over deletions run, and the firm's name is cleared because it is not part of the
        // app object.
        delegate.reset();
        QCoreApplication::processEvents();
        VLAPIClient::setFirmName(std::nullopt);
    }
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

class DesktopNotificationTest : public ShellFixture {
protected:
    // The provider belongs to the class and refers to a local variable of the test, which is gone
    // by now. It has to be taken out before the fixture shuts the app down, since the app might
    // still ask it.
    void TearDown() override {
        VLMainWindowController::setBulkUploadInProgressProvider(nullptr);
        ShellFixture::TearDown();
    }
    // Announces progress for one upload. The receiver gets the record's object id and no pointer,
    // and looks the upload up itself.
    void postProgress(FileUpload* upload) {
        NotificationCenter::defaultCenter().post(
            QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), nullptr,
            {{QString::fromLatin1(VLFileUploadObjectIdKey), QVariant::fromValue(upload->objectID())}});
    }
};

// The announcement needs both things at once: a bulk job in progress and an upload that belongs to
// it. The three posts leave out one, then the other, then neither, and the last is the one that is
// announced.
TEST_F(DesktopNotificationTest, FinishedBulkJobIsAnnouncedAndAClickBringsTheWindowBack) {
    launch();
    signInDemo();
    auto* context = delegate->persistenceController()->managedObjectContext();
    auto* single = managedobject::vl_newInContext<FileUpload>(context);
    single->setStatus(FileUpload::Done);
    auto* bulk = managedobject::vl_newInContext<FileUpload>(context);
    bulk->setBulkUpload(true);
    bulk->setStatus(FileUpload::Failed);  // a failed last file still ends the job

    // Captured by reference in the provider, so changing it later changes what the window is told.
    bool running = false;
    VLMainWindowController::setBulkUploadInProgressProvider([&running] { return running; });
    postProgress(bulk);
    EXPECT_TRUE(notifications->delivered.isEmpty());
    running = true;
    postProgress(single);
    EXPECT_TRUE(notifications->delivered.isEmpty());
    postProgress(bulk);
    EXPECT_EQ(notifications->delivered, QStringList{QStringLiteral("Vellora|Bulk upload has been finished.")});

    window()->hide();
    // Calls the handler the app gave to the fake notifications, as a click on the notification
    // would.
    notifications->activated();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_NE(filesList(), nullptr);
}

// An edit the drive could not send is told in a desktop notification that
// names the document and where the edit is kept, signed in or not (a
// sign-out's unmount moves kept edits); the edits one unmount keeps are
// told in one notification, which does not hide one behind the next.
TEST_F(DesktopNotificationTest, AnEditTheDriveKeptIsToldWithWhereItIsKept) {
    launch();
    // Takes the document's path on the drive and the place of the kept copy. The flag tells
    // whether that place is already the final one in the Recovered folder: here it is false, and
    // the text says that the copy will be moved there later.
    DriveFileSystem::postKeptEdit(QStringLiteral("/Alice Smith/Source Documents/Receipts.txt"),
                                  QStringLiteral("/home/u/.cache/VelloraFUSE_cache/Vellora_101_5004"), false);
    ASSERT_TRUE(waitUntil([this] { return notifications->delivered.size() == 1; }));
    EXPECT_EQ(notifications->delivered.front(),
              QStringLiteral("Edit not sent to the portal|\u201CReceipts.txt\u201D in Alice Smith/Source Documents "
                             "could not be sent to the portal. The edit is kept on this computer at "
                             "/home/u/.cache/VelloraFUSE_cache/Vellora_101_5004 until it is sent or the drive is "
                             "disconnected, then in the Recovered folder."));

    const QString recovered = QStringLiteral("/home/u/.local/share/Vellora/Recovered/2026-01-02 10-00-00");
    DriveFileSystem::postKeptEdit(QStringLiteral("/Alice Smith/Source Documents/Receipts.txt"),
                                  recovered + QStringLiteral("/Alice Smith/Source Documents/Receipts.txt"), true);
    // Posted right after the one before, with no event processing in between, so that both end up
    // in one message. The "&" and "<" in the names have to come through as they are, with no
    // escaping at this level.
    DriveFileSystem::postKeptEdit(QStringLiteral("/Bob & Carol Jones/Notes/<plan>.txt"),
                                  recovered + QStringLiteral("/Bob & Carol Jones/Notes/<plan>.txt"), true);
    ASSERT_TRUE(waitUntil([this] { return notifications->delivered.size() == 2; }));
    // A second notification for the same two edits would come a moment later, so the count is
    // taken again after a pause.
    QTest::qWait(50);
    EXPECT_EQ(notifications->delivered.size(), 2) << "one notification for the edits kept at one time";
    EXPECT_EQ(notifications->delivered.back(),
              QStringLiteral("Edits not sent to the portal|2 edits could not be sent to the portal:\n"
                             "\u201CReceipts.txt\u201D in Alice Smith/Source Documents, kept at ") +
                  recovered +
                  QStringLiteral("/Alice Smith/Source Documents/Receipts.txt.\n"
                                 "\u201C<plan>.txt\u201D in Bob & Carol Jones/Notes, kept at ") +
                  recovered + QStringLiteral("/Bob & Carol Jones/Notes/<plan>.txt."));
    // Two notifications have been delivered so far, and before each the app's earlier one is taken
    // away. That is why edits kept together have to share one text: told apart, the first would be
    // gone at once.
    EXPECT_GE(notifications->removals, 2) << "each replaces the app's last";

    // An edit sent beside a newer version someone else put on the portal.
    DriveFileSystem::postKeptEdit(QStringLiteral("/Alice Smith/Source Documents/cx.txt"),
                                  QStringLiteral("/Alice Smith/Source Documents/cx.txt"), false, true);
    // With the last argument true the edit did reach the portal, so it gets a title and a text of
    // its own and is not called unsent.
    ASSERT_TRUE(waitUntil([this] { return notifications->delivered.size() == 3; }));
    EXPECT_EQ(notifications->delivered.back(),
              QStringLiteral("Edit saved beside a newer version|\u201Ccx.txt\u201D in Alice Smith/Source Documents was "
                             "replaced on the portal by someone else. The edit is on the portal as a second document "
                             "of that name, shown as \u201Ccx.txt\u201D in Alice Smith/Source Documents; the newer "
                             "version was kept."));
}

TEST_F(DesktopNotificationTest, RefusedFilesOfARunningBulkJobShowNoDialogOfTheirOwn) {
    launch();
    signInDemo();
    auto* context = delegate->persistenceController()->managedObjectContext();
    auto* single = managedobject::vl_newInContext<FileUpload>(context);
    auto* bulk = managedobject::vl_newInContext<FileUpload>(context);
    bulk->setBulkUpload(true);
    // Announces a refused upload and then processes events, so that a dialog opened through the
    // event loop is up before the checks.
    auto postError = [](FileUpload* upload) {
        NotificationCenter::defaultCenter().post(
            QString::fromLatin1(VLFileUploadServiceErrorNotification), nullptr,
            {{QString::fromLatin1(VLFileUploadObjectIdKey), QVariant::fromValue(upload->objectID())},
             {QString::fromLatin1(VLFileUploadErrorKey),
              QVariant::fromValue(std::optional<Error>(
                  error::vl_errorWithDomain(QStringLiteral("test"), QStringLiteral("refused"))))}});
        QCoreApplication::processEvents();
    };
    bool running = true;
    VLMainWindowController::setBulkUploadInProgressProvider([&running] { return running; });
    // Several in a row, so that neither a first error nor a later one slips through as a dialog.
    for (int i = 0; i < 3; ++i) postError(bulk);
    EXPECT_EQ(dialog(), nullptr) << "the bulk run's own view reports its refusals";
    // The bulk job is still running, yet an upload outside it shows its error as usual: what
    // counts is the upload and not the job alone.
    postError(single);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialogText(), QStringLiteral("refused"));
    // The refusals of the bulk job are not waiting behind this dialog either. They were left out,
    // not put off.
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

class StatusBarItemTest : public ShellFixture {};

// Follows one tray item through a whole session: commands switched off before the sign-in, working
// during it, and off again after signing out. The handlers are partly called directly, since a
// disabled menu action would not run them and their own checks could not be seen.
TEST_F(StatusBarItemTest, OneItemFollowsTheSessionAndItsMenuSignsOutAndQuits) {
    AppDelegate::Options o = options();
    o.useStatusBarItem = true;
    launch(o);
    VLStatusBarItem* item = delegate->statusBarItem();
    ASSERT_NE(item, nullptr);
    QSystemTrayIcon* icon = item->statusItem();
    // The launch has already set the item up. Doing it again must keep the same icon, or a second
    // one would appear in the tray.
    item->setup();
    EXPECT_EQ(item->statusItem(), icon);  // a second set-up makes nothing new
    EXPECT_FALSE(item->isUserLoggedIn());
    EXPECT_EQ(item->clientsController(), nullptr);
    // Finds a menu entry by its text and gives null if there is none.
    const auto action = [item](const QString& title) -> QAction* {
        for (QAction* a : item->menu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    };
    ASSERT_NE(action(QStringLiteral("Bulk Upload")), nullptr);
    EXPECT_FALSE(action(QStringLiteral("Bulk Upload"))->isEnabled());
    EXPECT_FALSE(action(QStringLiteral("Refresh Server Data"))->isEnabled());
    // Without a session the commands do nothing: no request, no screen, no
    // dialog.
    const int clientListsBefore = requestsTo("GET", "/api/v1/clients");
    item->refreshServerDataMenuItemDidClick();
    item->bulkUploadMenuItemDidClick();
    QTest::qWait(100);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients"), clientListsBefore);
    EXPECT_NE(loginScreen(), nullptr);
    EXPECT_EQ(dialog(), nullptr);

    signInDemo();
    EXPECT_TRUE(item->isUserLoggedIn());
    EXPECT_NE(item->clientsController(), nullptr);
    EXPECT_TRUE(action(QStringLiteral("Bulk Upload"))->isEnabled());
    // On the files list, the list itself refreshes.
    ASSERT_NE(filesList(), nullptr);
    item->refreshServerDataMenuItemDidClick();
    // The list does the refreshing itself when it is on screen, so its own counter goes up by one.
    EXPECT_EQ(filesList()->refreshCount(), 1);
    // Bulk Upload brings the window forward with the bulk-upload screen,
    // which asks for a folder at once (cancelled here).
    window()->hide();
    bool bulkScreenAsked = false;
    // The question for a folder is modal and may run an event loop of its own inside trigger(), so
    // the test could not go on until it is closed. The timer has to be running before that: it
    // fires inside such a loop, finds the question and closes it.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* question = QApplication::activeModalWidget();
        if (!question) return;
        // Judged while the question is open: the window has to be visible again, with the bulk
        // screen in it, by the time the user is asked.
        bulkScreenAsked = window()->isVisible() &&
                          qobject_cast<VLBulkUploadViewController*>(controller()->currentViewController()) != nullptr;
        question->close();
    });
    closer.start();
    action(QStringLiteral("Bulk Upload"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return bulkScreenAsked; }));
    closer.stop();
    // Elsewhere, the refresh downloads the clients in the background.
    controller()->presentUploadHistoryViewController();
    // Taken after the change of screen, so that requests made on the way there are not counted as
    // the refresh.
    const int clientListsElsewhere = requestsTo("GET", "/api/v1/clients");
    item->refreshServerDataMenuItemDidClick();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/clients") > clientListsElsewhere; }));
    // The refresh must work in the background and leave the user on the screen they were on.
    EXPECT_EQ(filesList(), nullptr);
    controller()->presentFilesListViewController();
    item->logoutMenuItemDidClick();
    // Signing out takes a while, so the sign-in screen is waited for before the item's own state
    // is checked.
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_FALSE(item->isUserLoggedIn());

    window()->hide();
    item->openVelloraMenuItemDidClick();
    EXPECT_TRUE(window()->isVisible());
    item->exitMenuItemDidClick();
    ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
    EXPECT_EQ(exitStatuses, QList<int>{0});
}

}  // namespace
}  // namespace vellora::test
