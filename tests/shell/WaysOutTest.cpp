// Every way out of the app (Quit, Sign Out, SIGTERM, an expired session,
// the inactivity sign-out) counts the same files as still going: a single
// upload's blob or its document, a bulk run's files while it makes its
// folders on the portal and while it sends them; a file only listed is not
// going. Where someone can answer, the app asks and loses nothing by
// default; where nobody can, the log says what was stopped.

#include "ShellFixture.h"

#include "bulk/BulkUploadTree.h"

#include "services/network/VLAPIClient.h"
#include "services/network/VLHTTPResponse.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/support/NotificationCenter.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

QStringList& logLines() {
    static QStringList lines;
    return lines;
}

void collectLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    logLines().append(message);
}

enum class Phase { SingleBlob, SingleCreate, BulkFolders, BulkBlobs, OnlyListed };
enum class Door { Quit, SignOut, Sigterm, Expiry, AutoLogout };

class WaysOutTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        logLines().clear();
        previousHandler = qInstallMessageHandler(collectLog);
    }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        VLBulkUploadState::reset();
        ShellFixture::TearDown();
    }

    bool logged(const QString& text) const {
        return std::any_of(logLines().begin(), logLines().end(),
                           [&text](const QString& line) { return line.contains(text); });
    }

    // One file in the phase, as the engine or the bulk run leaves it there.
    void putOneFileIn(Phase phase) {
        auto* context = delegate->persistenceController()->managedObjectContext();
        auto* upload = managedobject::vl_newInContext<FileUpload>(context);
        const bool bulk = phase == Phase::BulkFolders || phase == Phase::BulkBlobs;
        upload->setStatus(phase == Phase::SingleBlob || phase == Phase::BulkBlobs ? FileUpload::Uploading
                          : phase == Phase::SingleCreate                          ? FileUpload::BlobUploaded
                                                                                  : FileUpload::Waiting);
        if (!bulk) return;
        // A bulk run's file ready to go: its client, the client's source
        // folder, and its place in the tree; the run has started.
        auto* client = managedobject::vl_newInContext<Client>(context);
        client->setId_(101);
        client->setAccountName(QStringLiteral("Alice Smith"));
        auto* source = managedobject::vl_newInContext<Directory>(context);
        source->setId_(1001);
        source->setKind(QStringLiteral("source"));
        client->addRootDirsObject(source);
        auto* tree = managedobject::vl_newInContext<Directory>(context);
        tree->setName(QStringLiteral("picked"));
        auto* top = managedobject::vl_newInContext<Directory>(context);
        top->setName(QStringLiteral("Alice Smith"));
        top->setParent(tree);
        tree->addChildrenObject(top);
        upload->setBulkUpload(true);
        upload->setBulkParentDir(top);
        top->addBulkFileUploadObject(upload);
        upload->setClient(client);
        upload->setRemoteRootDir(source);
        ASSERT_TRUE(upload->isBulkReady());
        VLBulkUploadState::setBulkDirectoryRoot(tree);
        VLBulkUploadState::setUploadingInProgress(true);
    }

    // The window's menu item (its shortcut is the item's: Ctrl+Q, Ctrl+Shift+L).
    QAction* menuAction(const QString& text) {
        for (QMenu* menu : window()->menuBar()->findChildren<QMenu*>())
            for (QAction* action : menu->actions())
                if (action->text() == text) return action;
        return nullptr;
    }

    QtMessageHandler previousHandler = nullptr;
};

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::SingleBlob:
            return "a single upload's blob";
        case Phase::SingleCreate:
            return "a single upload's create";
        case Phase::BulkFolders:
            return "bulk's folder phase";
        case Phase::BulkBlobs:
            return "bulk's blob phase";
        default:
            return "a file only listed";
    }
}

const char* doorName(Door door) {
    switch (door) {
        case Door::Quit:
            return "Quit (the menu's item, Ctrl+Q)";
        case Door::SignOut:
            return "Sign Out (the menu's item, Ctrl+Shift+L)";
        case Door::Sigterm:
            return "SIGTERM";
        case Door::Expiry:
            return "a 401";
        default:
            return "the inactivity sign-out";
    }
}

TEST_F(WaysOutTest, EveryDoorCountsEveryFileStillGoingInEveryPhase) {
    const Phase phases[] = {Phase::SingleBlob, Phase::SingleCreate, Phase::BulkFolders, Phase::BulkBlobs,
                            Phase::OnlyListed};
    const Door doors[] = {Door::Quit, Door::SignOut, Door::Sigterm, Door::Expiry, Door::AutoLogout};
    for (const Phase phase : phases) {
        for (const Door door : doors) {
            SCOPED_TRACE(std::string(doorName(door)) + " during " + phaseName(phase));
            const bool going = phase != Phase::OnlyListed;
            exitStatuses.clear();
            logLines().clear();
            setLastLogin(QString(), QString());
            launch();
            signInDemo();
            putOneFileIn(phase);
            if (HasFatalFailure()) return;
            EXPECT_EQ(delegate->runningUploadCount(), going ? 1 : 0);
            const QString stopped = QStringLiteral(
                "with 1 upload(s) still going: 1 stopped before they were sent, "
                "0 in flight");

            switch (door) {
                case Door::Quit:
                case Door::SignOut: {
                    const bool quit = door == Door::Quit;
                    QAction* action = menuAction(quit ? QStringLiteral("Quit Vellora") : QStringLiteral("Sign Out"));
                    ASSERT_NE(action, nullptr);
                    action->trigger();
                    QCoreApplication::processEvents();
                    if (!going) {
                        if (quit)
                            EXPECT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
                        else
                            EXPECT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
                        break;
                    }
                    // The question, the keyboard on the answer that loses
                    // nothing; the person leaves anyway.
                    ASSERT_NE(dialog(), nullptr);
                    EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads in progress"));
                    EXPECT_TRUE(dialogText().startsWith(QStringLiteral("1 upload is still going.")));
                    EXPECT_EQ(dialog()->confirmButton()->text(), QStringLiteral("WAIT FOR UPLOADS"));
                    EXPECT_EQ(dialog()->cancelButton()->text(),
                              quit ? QStringLiteral("QUIT ANYWAY") : QStringLiteral("SIGN OUT ANYWAY"));
                    EXPECT_EQ(QApplication::focusWidget(), dialog()->confirmButton());
                    EXPECT_TRUE(signedIn());
                    EXPECT_TRUE(exitStatuses.isEmpty());
                    dialog()->cancelButtonDidClick();
                    if (quit) {
                        EXPECT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
                        EXPECT_TRUE(logged(QStringLiteral("vellora: quit ") + stopped));
                    } else {
                        ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                        EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads stopped"));
                        EXPECT_EQ(dialogText(), QStringLiteral("Signing out stopped 1 upload. 1 file was not sent, "
                                                               "and the portal will not receive it."));
                        EXPECT_TRUE(logged(QStringLiteral("vellora: sign out ") + stopped));
                    }
                    break;
                }
                case Door::Sigterm:
                    delegate->terminateAskedBy("SIGTERM");
                    EXPECT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
                    EXPECT_EQ(logged(QStringLiteral("vellora: SIGTERM: quitting ") + stopped), going);
                    break;
                case Door::Expiry: {
                    const bool bulk = phase == Phase::BulkFolders || phase == Phase::BulkBlobs;
                    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
                    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
                    EXPECT_EQ(logged(QStringLiteral("vellora: session expired ") + stopped), going);
                    // A bulk run says how much of it reached the portal.
                    EXPECT_EQ(controller()->queuedModalWindowCount(), bulk ? 1 : 0);
                    break;
                }
                case Door::AutoLogout:
                    delegate->setAutologoutInterval(0.01);
                    if (going) {
                        // It waits for the upload, then signs out.
                        ASSERT_TRUE(
                            waitUntil([this] { return delegate->pendingLeave() == AppDelegate::Leaving::AutoLogout; }));
                        EXPECT_TRUE(signedIn());
                        for (FileUpload* upload : managedobject::vl_allFromContext<FileUpload>(
                                 delegate->persistenceController()->managedObjectContext(),
                                 [](const FileUpload&) { return true; }, {}))
                            upload->setStatus(FileUpload::Done);
                    }
                    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
                    break;
            }
            delegate.reset();
            QCoreApplication::processEvents();
            VLBulkUploadState::reset();
            VLAPIClient::setFirmName(std::nullopt);
        }
    }
}

// Once the portal has answered 401 to the session's token, nothing more
// goes out with it: a request asked for afterwards gets the same 401
// without reaching the portal. A sign-in that hands the token again takes
// it back into use.
TEST_F(WaysOutTest, NothingMoreIsSentOnASessionThePortalHasEnded) {
    setLastLogin(QString(), QString());
    launch();
    signInDemo();
    portal->addFault(
        portal::Fault{"GET", "/api/v1/firm*", 0, portal::Fault::Kind::status, 401, R"({"error":"Unauthorized"})"});
    // The next request is asked for as soon as the 401 is in: before the
    // app has even begun to end the session.
    VLAPIClient client;
    const auto probes = [this] { return requestsTo("GET", "/api/v1/ended-session-probe"); };
    std::optional<qint64> first;
    std::optional<qint64> later;
    client.GET(QStringLiteral("firm"), {}, [&](const VLHTTPResponse& answer) {
        first = answer.statusCode();
        client.GET(QStringLiteral("ended-session-probe"), {},
                   [&later](const VLHTTPResponse& refused) { later = refused.statusCode(); });
    });
    ASSERT_TRUE(waitUntil([&] { return later.has_value(); }));
    EXPECT_EQ(*first, 401);
    EXPECT_EQ(*later, 401);
    EXPECT_EQ(probes(), 0);
    EXPECT_TRUE(VLAPIClient::isSessionTokenEnded(QStringLiteral("demo-token")));

    VLAPIClient::sessionTokenStartsAgain(QStringLiteral("demo-token"));
    std::optional<qint64> again;
    client.GET(QStringLiteral("ended-session-probe"), {},
               [&again](const VLHTTPResponse& answer) { again = answer.statusCode(); });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(probes(), 1);
}

// A session that expires during a bulk run: before the records go, the
// person is told how many of the run's files reached the portal, and can
// save the run's report (the default answer), where each stopped file
// says why it is not on the portal.
TEST_F(WaysOutTest, AnExpiredSessionDuringABulkRunSaysWhatReachedThePortalAndSavesTheReport) {
    setLastLogin(QString(), QString());
    launch();
    signInDemo();
    putOneFileIn(Phase::BulkBlobs);
    if (HasFatalFailure()) return;
    auto* context = delegate->persistenceController()->managedObjectContext();
    FileUpload* going =
        managedobject::vl_allFromContext<FileUpload>(context, [](const FileUpload&) { return true; }, {}).first();
    going->setPath(scratch.path() + QStringLiteral("/stopped.pdf"));
    auto* filed = managedobject::vl_newInContext<FileUpload>(context);
    filed->setBulkUpload(true);
    filed->setBulkParentDir(going->bulkParentDir());
    going->bulkParentDir()->addBulkFileUploadObject(filed);
    filed->setClient(going->client());
    filed->setPath(scratch.path() + QStringLiteral("/filed.pdf"));
    filed->setStatus(FileUpload::Done);

    const QString reportPath = scratch.path() + QStringLiteral("/stopped-run");
    VLMainWindowController::stoppedRunReportPathChooser() = [reportPath](std::function<void(const QString&)> done) {
        done(reportPath);
    };
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    dialog()->confirmButtonDidClick();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("Bulk upload stopped"));
    EXPECT_TRUE(dialogText().startsWith(
        QStringLiteral("The session expired during the bulk upload: 1 of 2 files reached the portal.")))
        << dialogText().toStdString();
    EXPECT_EQ(dialog()->confirmButton()->text(), QStringLiteral("SAVE REPORT"));
    EXPECT_EQ(QApplication::focusWidget(), dialog()->confirmButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QFile report(reportPath + QStringLiteral(".csv"));
    ASSERT_TRUE(waitUntil([&] { return report.exists(); }));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(csv.contains(QStringLiteral("stopped.pdf,Not uploaded: the session expired before it was sent.")))
        << csv.toStdString();
    EXPECT_FALSE(csv.contains(QStringLiteral("filed.pdf"))) << csv.toStdString();
    VLMainWindowController::stoppedRunReportPathChooser() = nullptr;
}

}  // namespace
}  // namespace vellora::test
