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

#include "services/network/VLAPIDirectoriesProvider.h"
#include "services/uploads/VLFileUploadService.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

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

enum class Phase { SingleBlob, SingleCreate, CreateOnTheWire, BulkFolders, BulkBlobs, OnlyListed };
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

    // One file in the phase, as the engine or the bulk run leaves it there;
    // the file whose document create is on the wire is sent by the real
    // engine, the portal holding its create.
    void putOneFileIn(Phase phase) {
        if (phase == Phase::CreateOnTheWire) {
            portal->holdRequests("POST", "/api/v1/clients/101/documents/batch_create");
            const auto [client, folder] = alicesSourceFolder();
            sendFile(QStringLiteral("held-create.pdf"), client, folder);
            ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; }));
            return;
        }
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

    // The counts of the log line "<who> with N upload(s) still going: A
    // stopped before they were sent, B in flight[, C folder make(s) in
    // flight]": the line is a format, the counts are what is checked.
    struct StoppedCounts {
        int going = -1;
        int notSent = -1;
        int inFlight = -1;
        int foldersInFlight = 0;
        bool operator==(const StoppedCounts&) const = default;
    };
    std::optional<StoppedCounts> loggedStop(const QString& who) const {
        static const QRegularExpression line(
            QStringLiteral("with (\\d+) upload\\(s\\) still going: (\\d+) stopped before they were sent, (\\d+) in "
                           "flight(?:, (\\d+) folder make\\(s\\) in flight)?"));
        for (const QString& text : logLines()) {
            if (!text.startsWith(QStringLiteral("vellora: ") + who + QStringLiteral(" with"))) continue;
            const auto match = line.match(text);
            if (!match.hasMatch()) continue;
            return StoppedCounts{match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                                 match.captured(4).isEmpty() ? 0 : match.captured(4).toInt()};
        }
        return std::nullopt;
    }

    // Alice's record and her "Source Documents" folder as the demo portal
    // has them.
    std::pair<Client*, Directory*> alicesSourceFolder() {
        auto* context = delegate->persistenceController()->managedObjectContext();
        auto* client = managedobject::vl_newInContext<Client>(context);
        client->setId_(101);
        client->setAccountName(QStringLiteral("Alice Smith"));
        auto* source = managedobject::vl_newInContext<Directory>(context);
        source->setId_(1003);
        source->setName(QStringLiteral("Source Documents"));
        source->setKind(QStringLiteral("source"));
        client->addRootDirsObject(source);
        return {client, source};
    }

    // A file sent by the real engine, in a job of its own.
    FileUpload* sendFile(const QString& name, Client* client, Directory* folder) {
        auto* context = delegate->persistenceController()->managedObjectContext();
        const QString path = scratch.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 " + name.toUtf8());
        file.close();
        auto* upload = managedobject::vl_newInContext<FileUpload>(context);
        upload->updateWithPath(path, quint64(file.size()));
        upload->setClient(client);
        upload->setRemoteRootDir(folder);
        VLFileUploadService::sharedFileUploadService()->uploadFiles({upload}, true, 0);
        return upload;
    }

    int requestsLike(const std::string& method, const std::string& pathPart) const {
        int count = 0;
        for (const auto& request : requests())
            if (request.method == method && request.path.find(pathPart) != std::string::npos) ++count;
        return count;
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
            return "a single upload's create, not sent";
        case Phase::CreateOnTheWire:
            return "a single upload's create on the wire";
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
    const Phase phases[] = {Phase::SingleBlob,  Phase::SingleCreate, Phase::CreateOnTheWire,
                            Phase::BulkFolders, Phase::BulkBlobs,    Phase::OnlyListed};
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
            EXPECT_EQ(delegate->goingUploadCount(), going ? 1 : 0);
            const bool inFlight = phase == Phase::CreateOnTheWire;
            const StoppedCounts stopped{1, inFlight ? 0 : 1, inFlight ? 1 : 0, 0};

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
                    // From the start it says what stopping now may leave.
                    EXPECT_TRUE(dialogText().contains(QStringLiteral("the portal may still receive it")))
                        << dialogText().toStdString();
                    EXPECT_EQ(dialog()->confirmButton()->text(), QStringLiteral("WAIT FOR UPLOADS"));
                    EXPECT_EQ(dialog()->cancelButton()->text(),
                              quit ? QStringLiteral("QUIT ANYWAY") : QStringLiteral("SIGN OUT ANYWAY"));
                    EXPECT_EQ(QApplication::focusWidget(), dialog()->confirmButton());
                    EXPECT_TRUE(signedIn());
                    EXPECT_TRUE(exitStatuses.isEmpty());
                    dialog()->cancelButtonDidClick();
                    if (quit) {
                        EXPECT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
                        EXPECT_EQ(loggedStop(QStringLiteral("quit")), stopped);
                    } else {
                        ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                        EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads stopped"));
                        EXPECT_EQ(dialogText(),
                                  inFlight ? QStringLiteral("Signing out stopped 1 upload. 1 file was already being "
                                                            "sent and may still reach the portal.")
                                           : QStringLiteral("Signing out stopped 1 upload. 1 file was not sent, "
                                                            "and the portal will not receive it."));
                        EXPECT_EQ(loggedStop(QStringLiteral("sign out")), stopped);
                    }
                    break;
                }
                case Door::Sigterm:
                    delegate->terminateAskedBy("SIGTERM");
                    EXPECT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
                    EXPECT_EQ(loggedStop(QStringLiteral("SIGTERM: quitting")),
                              going ? std::optional<StoppedCounts>(stopped) : std::nullopt);
                    break;
                case Door::Expiry: {
                    const bool bulk = phase == Phase::BulkFolders || phase == Phase::BulkBlobs;
                    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
                    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
                    EXPECT_EQ(loggedStop(QStringLiteral("session expired")),
                              going ? std::optional<StoppedCounts>(stopped) : std::nullopt);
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
            portal->releaseHeldRequests();
            delegate.reset();
            QCoreApplication::processEvents();
            VLBulkUploadState::reset();
            VLAPIClient::setFirmName(std::nullopt);
            VLAPIClient::forgetEndedSessions();
        }
    }
}

// The question follows the one count while it is open: its text names how
// many are left as they end, and once none is left it goes by itself and
// the Quit or Sign Out asked for goes on.
TEST_F(WaysOutTest, TheQuestionFollowsTheCountAndGoesOnWhenNothingIsLeft) {
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "Quit" : "Sign Out");
        exitStatuses.clear();
        setLastLogin(QString(), QString());
        launch();
        signInDemo();
        auto* context = delegate->persistenceController()->managedObjectContext();
        QList<FileUpload*> uploads;
        for (int i = 0; i < 3; ++i) {
            auto* upload = managedobject::vl_newInContext<FileUpload>(context);
            upload->setStatus(i == 0 ? FileUpload::Uploading : FileUpload::BlobUploaded);
            uploads.append(upload);
        }
        QAction* action = menuAction(quit ? QStringLiteral("Quit Vellora") : QStringLiteral("Sign Out"));
        ASSERT_NE(action, nullptr);
        action->trigger();
        ASSERT_NE(dialog(), nullptr);
        EXPECT_TRUE(dialogText().startsWith(QStringLiteral("3 uploads are still going.")))
            << dialogText().toStdString();
        EXPECT_TRUE(dialogText().contains(QStringLiteral("files already being sent may still reach the portal")))
            << dialogText().toStdString();
        const QPointer<VLModalWindowController> question = dialog();

        uploads[0]->setStatus(FileUpload::Done);
        EXPECT_TRUE(waitUntil([this] {
            return dialog() && dialogText().startsWith(QStringLiteral("2 uploads are still going."));
        })) << dialogText().toStdString();
        uploads[1]->setStatus(FileUpload::Cancelled);
        EXPECT_TRUE(waitUntil([this] {
            return dialog() && dialogText().startsWith(QStringLiteral("1 upload is still going."));
        })) << dialogText().toStdString();
        EXPECT_EQ(dialog(), question.data());
        EXPECT_TRUE(exitStatuses.isEmpty());
        EXPECT_TRUE(signedIn());

        uploads[2]->setStatus(FileUpload::Done);
        if (quit) {
            ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
            EXPECT_EQ(exitStatuses, QList<int>{0});
        } else {
            ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
        }
        EXPECT_TRUE(question.isNull() || !question->isVisible());
        delegate.reset();
        QCoreApplication::processEvents();
        VLAPIClient::setFirmName(std::nullopt);
    }
}

// Once the person chooses to stop (QUIT ANYWAY, SIGN OUT ANYWAY, or the
// system's SIGTERM), no request that has not reached the portal goes out:
// the portal, slow to answer, holds what is on the wire; what waits in the
// app's own queue or in the engine's never comes. What was on the wire is
// counted in flight, the rest as not sent.
TEST_F(WaysOutTest, NothingThatHasNotGoneOutIsSentOnceThePersonStops) {
    enum class Stage { Creates, Blobs, FolderMakes };
    enum class Stop { SignOutAnyway, QuitAnyway, Sigterm };
    struct Case {
        const char* name;
        Stage stage;
        Stop stop;
    };
    const Case cases[] = {
        {"creates, SIGN OUT ANYWAY", Stage::Creates, Stop::SignOutAnyway},
        {"creates, QUIT ANYWAY", Stage::Creates, Stop::QuitAnyway},
        {"creates, SIGTERM", Stage::Creates, Stop::Sigterm},
        {"blobs, SIGN OUT ANYWAY", Stage::Blobs, Stop::SignOutAnyway},
        {"blobs, QUIT ANYWAY", Stage::Blobs, Stop::QuitAnyway},
        {"folder makes, SIGN OUT ANYWAY", Stage::FolderMakes, Stop::SignOutAnyway},
        {"folder makes, QUIT ANYWAY", Stage::FolderMakes, Stop::QuitAnyway},
    };
    // More than go out at once: six calls to a server, sixteen blobs.
    constexpr int kCreates = 9;
    constexpr int kCallsOut = VLAPIClient::kCallsOnTheWire;
    constexpr int kBlobs = 20;
    constexpr int kBlobsOut = 16;
    const std::string createPath = "/api/v1/clients/101/documents/batch_create";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exitStatuses.clear();
        logLines().clear();
        setLastLogin(QString(), QString());
        launch();
        signInDemo();
        const auto [client, folder] = alicesSourceFolder();
        const int createsBefore = requestsTo("POST", createPath);
        const int blobsBefore = requestsTo("POST", "/api/v1/blobs");
        const int foldersBefore = requestsTo("POST", "/api/v1/directories");
        StoppedCounts expected;
        VLAPIDirectoriesProvider folders(std::make_unique<VLAPIClient>());
        int foldersAnswered = 0;
        switch (c.stage) {
            case Stage::Creates:
                // Each file a job of its own: one create each.
                portal->holdRequests("POST", createPath);
                for (int i = 0; i < kCreates; ++i) sendFile(QStringLiteral("create-%1.pdf").arg(i), client, folder);
                ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == kCallsOut; }));
                ASSERT_TRUE(waitUntil([] { return VLAPIClient::waitingCallCount() == kCreates - kCallsOut; }));
                expected = {kCreates, kCreates - kCallsOut, kCallsOut, 0};
                break;
            case Stage::Blobs: {
                portal->holdRequests("POST", "/api/v1/blobs");
                QList<FileUpload*> many;
                auto* context = delegate->persistenceController()->managedObjectContext();
                for (int i = 0; i < kBlobs; ++i) {
                    const QString path = scratch.filePath(QStringLiteral("blob-%1.pdf").arg(i));
                    QFile file(path);
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("%PDF-1.4 blob");
                    file.close();
                    auto* upload = managedobject::vl_newInContext<FileUpload>(context);
                    upload->updateWithPath(path, quint64(file.size()));
                    upload->setClient(client);
                    upload->setRemoteRootDir(folder);
                    many.append(upload);
                }
                VLFileUploadService::sharedFileUploadService()->uploadFiles(many, true, 0);
                // The engine hands sixteen to the network; the others wait
                // their turn in it.
                ASSERT_TRUE(waitUntil([this] {
                    return VLFileUploadService::sharedFileUploadService()->attemptsInFlight() == kBlobsOut &&
                           portal->heldRequests() > 0;
                }));
                // A blob is no document: none of them may reach the portal
                // as one.
                expected = {kBlobs, kBlobs, 0, 0};
                break;
            }
            case Stage::FolderMakes:
                // A bulk run's file waits while its folders are made.
                putOneFileIn(Phase::BulkFolders);
                if (HasFatalFailure()) return;
                portal->holdRequests("POST", "/api/v1/directories");
                for (int i = 0; i < kCreates; ++i)
                    folders.addDirectoryName(
                        QStringLiteral("Folder %1").arg(i), 1003,
                        [&foldersAnswered](const QJsonValue&, const std::optional<Error>&) { ++foldersAnswered; });
                ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == kCallsOut; }));
                ASSERT_TRUE(waitUntil([] { return VLAPIClient::waitingCallCount() == kCreates - kCallsOut; }));
                expected = {1, 1, 0, kCallsOut};
                break;
        }
        const auto going = delegate->uploadsGoing();
        EXPECT_EQ(going.notSent, expected.notSent);
        EXPECT_EQ(going.inFlight, expected.inFlight);
        EXPECT_EQ(going.foldersInFlight, expected.foldersInFlight);

        QString who;
        switch (c.stop) {
            case Stop::SignOutAnyway:
            case Stop::QuitAnyway: {
                const bool quit = c.stop == Stop::QuitAnyway;
                who = quit ? QStringLiteral("quit") : QStringLiteral("sign out");
                menuAction(quit ? QStringLiteral("Quit Vellora") : QStringLiteral("Sign Out"))->trigger();
                ASSERT_NE(dialog(), nullptr);
                dialog()->cancelButtonDidClick();
                break;
            }
            case Stop::Sigterm:
                who = QStringLiteral("SIGTERM: quitting");
                delegate->terminateAskedBy("SIGTERM");
                break;
        }
        EXPECT_EQ(loggedStop(who), expected);
        // Nothing is left in the app's own queue, and once the portal
        // answers what it held, nothing more came.
        EXPECT_TRUE(waitUntil([] { return VLAPIClient::waitingCallCount() == 0; }));
        portal->releaseHeldRequests();
        if (c.stop == Stop::SignOutAnyway) {
            ASSERT_TRUE(
                waitUntil([this] { return loginScreen() != nullptr && requestsTo("DELETE", "/api/v1/sessions") > 0; }));
        } else {
            ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
        }
        if (c.stage == Stage::FolderMakes) {
            EXPECT_TRUE(waitUntil([&foldersAnswered] { return foldersAnswered == kCreates; }));
        }
        EXPECT_TRUE(waitUntil([] {
            auto* engine = VLFileUploadService::sharedFileUploadService();
            return engine->attemptsInFlight() == 0 && VLAPIClient::waitingCallCount() == 0;
        }));
        switch (c.stage) {
            case Stage::Creates:
                EXPECT_EQ(requestsTo("POST", createPath) - createsBefore, kCallsOut);
                break;
            case Stage::Blobs:
                EXPECT_LE(requestsTo("POST", "/api/v1/blobs") - blobsBefore, kBlobsOut);
                EXPECT_EQ(requestsTo("POST", createPath) - createsBefore, 0);
                break;
            case Stage::FolderMakes:
                EXPECT_EQ(requestsTo("POST", "/api/v1/directories") - foldersBefore, kCallsOut);
                break;
        }
        delegate.reset();
        QCoreApplication::processEvents();
        VLBulkUploadState::reset();
        VLAPIClient::setFirmName(std::nullopt);
        VLAPIClient::forgetEndedSessions();
    }
}

// WAIT FOR UPLOADS: while the Quit or Sign Out waits, the window says so
// with what is left, and offers to stop now; an upload that fails during
// the wait keeps the app where it is, saying which failed and why.
TEST_F(WaysOutTest, AWaitingQuitOrSignOutShowsWhatIsLeftAndSaysWhichFailed) {
    enum class End { Failed, StoppedNow };
    struct Case {
        const char* name;
        bool quit;
        End end;
    };
    const Case cases[] = {
        {"quit, an upload fails", true, End::Failed},
        {"sign out, an upload fails", false, End::Failed},
        {"quit, stopped now", true, End::StoppedNow},
        {"sign out, stopped now", false, End::StoppedNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exitStatuses.clear();
        setLastLogin(QString(), QString());
        launch();
        signInDemo();
        auto* context = delegate->persistenceController()->managedObjectContext();
        QList<FileUpload*> uploads;
        for (int i = 0; i < 3; ++i) {
            auto* upload = managedobject::vl_newInContext<FileUpload>(context);
            upload->setPath(scratch.filePath(QStringLiteral("waited-%1.pdf").arg(i)));
            upload->setStatus(FileUpload::Uploading);
            uploads.append(upload);
        }
        const QString verb = c.quit ? QStringLiteral("quits") : QStringLiteral("signs out");
        const QString anyway = c.quit ? QStringLiteral("QUIT ANYWAY") : QStringLiteral("SIGN OUT ANYWAY");
        menuAction(c.quit ? QStringLiteral("Quit Vellora") : QStringLiteral("Sign Out"))->trigger();
        ASSERT_NE(dialog(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // WAIT FOR UPLOADS

        QWidget* line = controller()->pendingLeaveView();
        ASSERT_TRUE(waitUntil([line] { return !line->isHidden(); }));
        EXPECT_EQ(controller()->pendingLeaveLabel()->text(),
                  QStringLiteral("Vellora %1 when 3 uploads have ended.").arg(verb));
        EXPECT_EQ(controller()->pendingLeaveButton()->text(), anyway);
        uploads[0]->setStatus(FileUpload::Done);
        EXPECT_TRUE(waitUntil([&] {
            return controller()->pendingLeaveLabel()->text() ==
                   QStringLiteral("Vellora %1 when 2 uploads have ended.").arg(verb);
        })) << controller()->pendingLeaveLabel()->text().toStdString();

        if (c.end == End::StoppedNow) {
            // The line's button is the question's other answer.
            controller()->pendingLeaveButton()->click();
            if (c.quit) {
                ASSERT_TRUE(waitUntil([this] { return !exitStatuses.isEmpty(); }));
            } else {
                ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
                EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads stopped"));
                EXPECT_TRUE(dialogText().startsWith(QStringLiteral("Signing out stopped 2 uploads.")))
                    << dialogText().toStdString();
            }
            EXPECT_TRUE(line->isHidden());
        } else {
            uploads[1]->setUploadErrorString(QStringLiteral("Network failure"));
            uploads[1]->setStatus(FileUpload::Failed);
            EXPECT_TRUE(waitUntil([&] {
                return controller()->pendingLeaveLabel()->text() ==
                       QStringLiteral("Vellora %1 when 1 upload has ended.").arg(verb);
            }));
            uploads[2]->setStatus(FileUpload::Done);
            ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
            EXPECT_EQ(dialogTitle(), QStringLiteral("Uploads failed"));
            EXPECT_TRUE(dialogText().contains(QStringLiteral("1 upload failed while it waited")))
                << dialogText().toStdString();
            EXPECT_TRUE(dialogText().contains(QStringLiteral("waited-1.pdf: Network failure")))
                << dialogText().toStdString();
            EXPECT_TRUE(line->isHidden());
            EXPECT_TRUE(exitStatuses.isEmpty());
            EXPECT_TRUE(signedIn());
            EXPECT_EQ(delegate->pendingLeave(), AppDelegate::Leaving::None);
        }
        delegate.reset();
        QCoreApplication::processEvents();
        VLAPIClient::setFirmName(std::nullopt);
        VLAPIClient::forgetEndedSessions();
    }
}

// A 401 to a folder make of a bulk run: the files whose folder could not be
// made were failed by the run before the engine had them; the report still
// says they were not uploaded because the session expired, and the figures
// count only the files the run was to send (not one it left out).
TEST_F(WaysOutTest, AnExpiredSessionInTheFolderPhaseKeepsTheReasonInTheReport) {
    setLastLogin(QString(), QString());
    launch();
    signInDemo();
    putOneFileIn(Phase::BulkFolders);
    if (HasFatalFailure()) return;
    auto* context = delegate->persistenceController()->managedObjectContext();
    FileUpload* waiting =
        managedobject::vl_allFromContext<FileUpload>(context, [](const FileUpload&) { return true; }, {}).first();
    waiting->setPath(scratch.path() + QStringLiteral("/folderless.pdf"));
    // A file the run leaves out from the start: no client.
    auto* leftOut = managedobject::vl_newInContext<FileUpload>(context);
    leftOut->setBulkUpload(true);
    leftOut->setBulkParentDir(waiting->bulkParentDir());
    waiting->bulkParentDir()->addBulkFileUploadObject(leftOut);
    leftOut->setPath(scratch.path() + QStringLiteral("/no-client.pdf"));

    portal->addFault(portal::Fault{"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, 401,
                                   R"({"error":"Unauthorized"})"});
    VLAPIDirectoriesProvider folders(std::make_unique<VLAPIClient>());
    bool answered = false;
    folders.addDirectoryName(QStringLiteral("2024"), 1003, [&](const QJsonValue&, const std::optional<Error>& error) {
        answered = true;
        // As the run does when its folders could not
        // be made: the file fails with the folder's
        // reason, never handed to the engine.
        waiting->setStatus(FileUpload::Failed);
        waiting->setUploadErrorString(error ? error->localizedDescription() : QStringLiteral("no error"));
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));

    const QString reportPath = scratch.path() + QStringLiteral("/folder-phase-run");
    VLMainWindowController::stoppedRunReportPathChooser() = [reportPath](std::function<void(const QString&)> done) {
        done(reportPath);
    };
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    dialog()->confirmButtonDidClick();
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("Bulk upload stopped"));
    EXPECT_TRUE(dialogText().startsWith(
        QStringLiteral("The session expired during the bulk upload: 0 of 1 file reached the portal.")))
        << dialogText().toStdString();
    dialog()->confirmButtonDidClick();
    QFile report(reportPath + QStringLiteral(".csv"));
    ASSERT_TRUE(waitUntil([&] { return report.exists(); }));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(csv.contains(QStringLiteral("folderless.pdf,Not uploaded: the session expired before it was sent.")))
        << csv.toStdString();
    VLMainWindowController::stoppedRunReportPathChooser() = nullptr;
    report.remove();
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

// Once the person chose to stop, a request asked for afterwards on the
// session (a bulk run's next folder look-up, a create whose blob ended
// after the stop) ends here, cancelled, without reaching the portal; a
// session that starts again with the token sends again.
TEST_F(WaysOutTest, NothingAskedForAfterTheStopReachesThePortal) {
    setLastLogin(QString(), QString());
    launch();
    signInDemo();
    VLAPIClient client;
    const auto probes = [this] { return requestsTo("GET", "/api/v1/stopped-session-probe"); };
    VLAPIClient::stopSendingWithSessionToken(QStringLiteral("demo-token"));
    EXPECT_TRUE(VLAPIClient::isSendingStoppedForSessionToken(QStringLiteral("demo-token")));
    bool ended = false;
    client.GET(QStringLiteral("stopped-session-probe"), {}, [&ended](const VLHTTPResponse&) { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(probes(), 0);

    VLAPIClient::sessionTokenStartsAgain(QStringLiteral("demo-token"));
    bool sent = false;
    client.GET(QStringLiteral("stopped-session-probe"), {}, [&sent](const VLHTTPResponse&) { sent = true; });
    ASSERT_TRUE(waitUntil([&] { return sent; }));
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

// A report made before the run ends counts the files still going as every
// way out counts them: a file whose blob is up is not uploaded until its
// document is filed, and its row says whether its filing request was on
// the wire. Once the portal answers that request, the file is uploaded.
TEST_F(WaysOutTest, AReportMadeBeforeTheRunEndsCountsNoFileStillGoingAsUploaded) {
    setLastLogin(QString(), QString());
    launch();
    signInDemo();
    portal->holdRequests("POST", "/api/v1/clients/101/documents/batch_create");
    const auto [client, folder] = alicesSourceFolder();
    FileUpload* onTheWire = sendFile(QStringLiteral("on-the-wire.pdf"), client, folder);
    ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; }));
    ASSERT_EQ(onTheWire->status(), FileUpload::BlobUploaded);

    // The run's tree: the file on the wire, one whose blob is up and whose
    // create has not gone out, and one filed.
    auto* context = delegate->persistenceController()->managedObjectContext();
    auto* tree = managedobject::vl_newInContext<Directory>(context);
    tree->setName(QStringLiteral("picked"));
    auto* top = managedobject::vl_newInContext<Directory>(context);
    top->setName(QStringLiteral("Alice Smith"));
    top->setParent(tree);
    tree->addChildrenObject(top);
    const auto inTree = [&](FileUpload* upload) {
        upload->setBulkUpload(true);
        upload->setBulkParentDir(top);
        top->addBulkFileUploadObject(upload);
        upload->setClient(client);
    };
    inTree(onTheWire);
    auto* blobUp = managedobject::vl_newInContext<FileUpload>(context);
    inTree(blobUp);
    blobUp->setPath(scratch.filePath(QStringLiteral("blob-up.pdf")));
    blobUp->setStatus(FileUpload::BlobUploaded);
    auto* filed = managedobject::vl_newInContext<FileUpload>(context);
    inTree(filed);
    filed->setPath(scratch.filePath(QStringLiteral("filed.pdf")));
    filed->setStatus(FileUpload::Done);
    VLBulkUploadState::setBulkDirectoryRoot(tree);
    VLBulkUploadState::setUploadingInProgress(true);

    const auto* engine = VLFileUploadService::sharedFileUploadService();
    const auto rowOf = [](const bulk::Report& report, const QString& name) {
        for (const bulk::ReportRow& row : report.rows)
            if (row.path.endsWith(QLatin1Char('/') + name)) return row.error;
        return QStringLiteral("<no row>");
    };
    const bulk::Report during = bulk::buildReport(tree, engine);
    EXPECT_EQ(during.filesCount, 1);
    EXPECT_EQ(during.skippedFilesCount, 2);
    EXPECT_TRUE(rowOf(during, QStringLiteral("on-the-wire.pdf"))
                    .startsWith(QStringLiteral("Being sent when the report was made: it may have reached the portal.")))
        << rowOf(during, QStringLiteral("on-the-wire.pdf")).toStdString();
    EXPECT_EQ(rowOf(during, QStringLiteral("blob-up.pdf")),
              QStringLiteral("Not uploaded yet: it had not been sent when the report was made."));
    EXPECT_EQ(rowOf(during, QStringLiteral("filed.pdf")), QStringLiteral("<no row>"));
    EXPECT_TRUE(during.csvReportString.contains(QStringLiteral("blob-up.pdf,Not uploaded yet")))
        << during.csvReportString.toStdString();

    portal->releaseHeldRequests();
    ASSERT_TRUE(waitUntil([&] { return onTheWire->status() == FileUpload::Done; }));
    const bulk::Report after = bulk::buildReport(tree, engine);
    EXPECT_EQ(after.filesCount, 2);
    EXPECT_EQ(after.skippedFilesCount, 1);
    EXPECT_EQ(rowOf(after, QStringLiteral("on-the-wire.pdf")), QStringLiteral("<no row>"));
}

}  // namespace
}  // namespace vellora::test
