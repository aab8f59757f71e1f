// The end of a session: expiry (a 401 or the inactivity timer) and the
// user's sign-out, each handled once, the transfers cancelled before the
// store is cleared; the drive goes with the session (and with quit) also
// while it is still mounting, whichever of the mount's answer and the end
// comes first.

#include "ShellFixture.h"

#include "shell/SignInOffers.h"
#include "shell/VLRequest2FAcodeViewController.h"

#include "services/network/VLAPIClient.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

class SessionEndTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        launch();
        signInDemo();
        auto* controller = delegate->persistenceController();
        connect = QObject::connect(controller, &VLPersistenceController::storeCleared, [this] { ++clears; });
    }
    void TearDown() override {
        QObject::disconnect(connect);
        ShellFixture::TearDown();
    }
    void post401() {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
    }
    // Runs the event loop until everything queued before this call has
    // run: what the app leaves for a later turn (a 401 is handled so) has
    // been handled, and anything it would have done is to be seen.
    void runQueuedWork() {
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        ASSERT_TRUE(waitUntil([&reached] { return reached; }));
    }
    int sessionExpiredDialogs() const {
        int count = dialogText() == QStringLiteral("Session expired") ? 1 : 0;
        return count + controller()->queuedModalWindowCount();
    }

    int clears = 0;
    QMetaObject::Connection connect;
};

TEST_F(SessionEndTest, TwoParallel401sClearTheStoreOnceAndSayExpiredOnce) {
    post401();
    post401();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(VLAPIClient::firmName().has_value());
    EXPECT_EQ(delegate->autologoutInterval(), 0);
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 0);
}

// A refresh whose requests the portal answers 401 (an expired token): the
// screens show each refused request's error, one of them only once the
// sign-in screen is up. The person is told one thing, once: the session
// expired; a sign-in's own 401 still says the login was wrong.
TEST_F(SessionEndTest, RequestsRefusedForAnExpiredSessionSaySessionExpiredOnce) {
    setLastLogin(QString(), QString());  // the next sign-in is typed whole
    const std::string unauthorized = R"({"error":"Unauthorized"})";
    portal->addFault(portal::Fault{"GET", "/api/v1/clients*", 0, portal::Fault::Kind::status, 401, unauthorized});
    portal->addFault(portal::Fault{"GET", "/api/v1/firm*", 0, portal::Fault::Kind::status, 401, unauthorized});
    portal->holdRequests("GET", "/api/v1/clients*");
    int answered = 0;
    auto showError = [this, &answered](const VLHTTPResponse& answer) {
        ++answered;
        if (answer.error()) controller()->workspaceDialogs().error(*answer.error());
    };
    VLAPIClient late;
    late.GET(QStringLiteral("clients"), {}, showError);
    ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; }));
    VLAPIClient first;
    VLAPIClient second;
    first.GET(QStringLiteral("firm"), {}, showError);
    second.GET(QStringLiteral("firm"), {}, showError);
    ASSERT_TRUE(waitUntil([&] { return answered == 2 && loginScreen() != nullptr && dialog() != nullptr; }));
    portal->releaseHeldRequests();
    ASSERT_TRUE(waitUntil([&] { return answered == 3; }));
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
    dialog()->confirmButtonDidClick();
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(dialog(), nullptr) << dialogText().toStdString();
    EXPECT_EQ(clears, 1);

    portal->clearFaults();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("wrong-password"));
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogText(), QStringLiteral("Invalid login (email) or password"));
}

TEST_F(SessionEndTest, A401OnTheSignInScreenChangesNothing) {
    post401();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    dialog()->confirmButtonDidClick();
    VLLoginViewController* screen = loginScreen();
    post401();
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(loginScreen(), screen);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(clears, 1);
}

TEST_F(SessionEndTest, DoubleSignOutAndA401DuringItEndTheSessionOnceWithoutExpiredMessage) {
    controller()->askToSignOut();
    controller()->askToSignOut();
    post401();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(signedIn());
    // Nobody is signed in now: a late sign-out is ignored. A sign-out
    // leaves the sign-in screen at once, before its request goes.
    VLLoginViewController* screen = loginScreen();
    controller()->askToSignOut();
    EXPECT_EQ(loginScreen(), screen);
    ASSERT_NO_FATAL_FAILURE(runQueuedWork());
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 1);
}

TEST_F(SessionEndTest, SignOutCompletesWhenTheScreenThatAskedIsGone) {
    // The files list's own button starts it; the list is gone at once.
    filesList()->logoutButton()->click();
    EXPECT_EQ(controller()->currentViewController(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(clears, 1);
}

TEST_F(SessionEndTest, TransfersAreCancelledBeforeTheStoreIsCleared) {
    auto* context = delegate->persistenceController()->managedObjectContext();
    auto* waiting = managedobject::vl_newInContext<FileUpload>(context);
    waiting->setStatus(FileUpload::Waiting);
    auto* sending = managedobject::vl_newInContext<FileUpload>(context);
    sending->setStatus(FileUpload::Uploading);
    auto* done = managedobject::vl_newInContext<FileUpload>(context);
    done->setStatus(FileUpload::Done);
    // The portal takes its time to end the session: the store is still
    // there, and its transfers are already cancelled.
    portal->addFault(portal::Fault{"DELETE", "/api/v1/sessions", 1, portal::Fault::Kind::delay, 0, "",
                                   std::chrono::milliseconds(300)});
    controller()->endSession();  // as after "SIGN OUT ANYWAY"
    ASSERT_TRUE(waitUntil([this] { return requestsTo("DELETE", "/api/v1/sessions") == 1; }));
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(waiting->status(), FileUpload::Cancelled);
    EXPECT_EQ(sending->status(), FileUpload::Cancelled);
    EXPECT_EQ(done->status(), FileUpload::Done);
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_EQ(clears, 1);
}

TEST_F(SessionEndTest, InactivityTimerEndsTheSessionOnce) {
    delegate->setAutologoutInterval(0.05);
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    // Fired once, not re-armed by itself; the sign-in screen switched it off.
    EXPECT_FALSE(delegate->isAutologoutTimerArmed());
    EXPECT_EQ(clears, 1);
}

TEST_F(SessionEndTest, AnswersRearmTheTimerAtOnceOnlyWhenTheLastArmingIsOld) {
    AppDelegate::Options o = options();
    o.autologoutRearmInterval = std::chrono::milliseconds(400);
    delegate.reset();
    launch(o);
    delegate->setAutologoutInterval(3600);
    EXPECT_GT(delegate->autologoutRemaining(), 0);
    const auto firstArming = delegate->lastAutologoutScheduleTime();
    ASSERT_TRUE(firstArming);
    // A burst right after an arming: no re-arming at once.
    for (int i = 0; i < 10; ++i) delegate->updateAutologoutTimer();
    EXPECT_EQ(delegate->lastAutologoutScheduleTime(), firstArming);
    // The last answer of the burst re-arms once the interval has passed.
    ASSERT_TRUE(waitUntil([&] { return delegate->lastAutologoutScheduleTime() != firstArming; }));
    EXPECT_TRUE(delegate->isAutologoutTimerArmed());
    // An answer when the last arming is older than the interval re-arms at
    // once, within the call.
    QTest::qWait(500);
    const auto oldArming = delegate->lastAutologoutScheduleTime();
    delegate->updateAutologoutTimer();
    ASSERT_TRUE(delegate->lastAutologoutScheduleTime());
    EXPECT_GT(*delegate->lastAutologoutScheduleTime(), *oldArming);
    EXPECT_GT(delegate->autologoutRemaining(), 3599000);
    // With interval 0 there is no timer at all.
    delegate->setAutologoutInterval(0);
    EXPECT_FALSE(delegate->isAutologoutTimerArmed());
}

TEST_F(SessionEndTest, KeptFilesAndTheirPrintJobsAreDroppedAtSignOut) {
    // The history (any screen but the files list) is shown: files are kept.
    controller()->presentEmptyViewController();
    QFile spool(scratch.path() + QStringLiteral("/spool.pdf"));
    ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
    spool.write("%PDF-1.4 printed");
    spool.close();
    delegate->handlePrinterDocument(spool.fileName(), QStringLiteral("Invoice.pdf"));
    ASSERT_EQ(delegate->pendingOpenFiles().size(), 1);
    const QString printed = delegate->pendingOpenFiles().first();
    EXPECT_TRUE(QFileInfo::exists(printed));
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_TRUE(delegate->pendingOpenFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(printed));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(printed).absolutePath()));
}

const QString kDriveOfferTitle = QStringLiteral("Vellora Linux Application network drive connection");

// The drive answers only when the test lets its mount go
// (FakeDriveLog::holdMount), so each order of the mount's answer and the
// session's end is forced, never left to timing.
class DriveAtSessionEndTest : public ShellFixture {
protected:
    enum class End { signOut, expiry, quit };
    // When the held mount answers: before the session ends, while the
    // sign-out waits for the portal (the session still looks signed in), or
    // after the session ended.
    enum class Answer { beforeEnd, duringSignOut, afterEnd };

    void TearDown() override {
        SignInOffers::forgetDriveToRemount();
        ShellFixture::TearDown();
    }

    // A fresh app, nothing remembered, and drives that wait to be let go.
    void start() {
        delegate.reset();
        QCoreApplication::processEvents();
        VLUserService::setVelloraFileSystem(nullptr);
        QCoreApplication::processEvents();
        VLAPIClient::setFirmName(std::nullopt);
        SignInOffers::forgetDriveToRemount();
        setLastLogin(QString(), QString());
        *drives = FakeDriveLog();
        drives->holdMount = true;
        exitStatuses.clear();
        lazyUnmounts.clear();
        AppDelegate::Options o = options();
        // Quit must wait for the drive here, not give up on it (its mount
        // answers right after the quit), and a sign-out while the mount is
        // held ends the session once this bound has passed.
        o.driveUnmountWait = std::chrono::seconds(5);
        launch(o);
    }

    // Signs in with typed keys and answers the offers: the drive's as told,
    // the others "NO". Returns whether the drive was offered.
    bool signIn(const QString& email, const QString& password, const QString& code, bool acceptDrive) {
        typeSignIn(QStringLiteral("demo"), email, password);
        if (!code.isEmpty()) {
            EXPECT_TRUE(waitUntil(
                [this] { return dialog() && qobject_cast<VLRequest2FAcodeViewController*>(dialog()->vc()); }));
            if (!dialog()) return false;
            auto* input = qobject_cast<VLRequest2FAcodeViewController*>(dialog()->vc())->codeInputView();
            type(input, code);
            QTest::keyClick(input->textEntryWidget(), Qt::Key_Return);
        }
        EXPECT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
        runPostedEvents();
        bool offered = false;
        // Bounded: a dialog that stays (an error of a failed sign-in) ends the loop.
        for (int answered = 0; dialog() && answered < 8; ++answered) {
            const bool driveOffer = dialogTitle() == kDriveOfferTitle;
            offered = offered || driveOffer;
            if (driveOffer && acceptDrive) {
                dialog()->confirmButtonDidClick();
            } else {
                dialog()->cancelButtonDidClick();
            }
            QCoreApplication::processEvents();
        }
        // The next sign-in screen starts empty, as typed sign-ins expect.
        setLastLogin(QString(), QString());
        return offered;
    }

    void endSession(End how) {
        switch (how) {
            case End::signOut:
                controller()->askToSignOut();
                break;
            case End::expiry:
                NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
                break;
            case End::quit:
                delegate->terminate();
                break;
        }
    }

    // Runs every event posted so far, a drive answer's hops included: a
    // turn posted now runs after all of them.
    static void runPostedEvents() {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        EXPECT_TRUE(waitUntil([&ran] { return ran; }));
    }

    static bool driveMounted() {
        const DriveFileSystem* drive = VLUserService::velloraFileSystem();
        return drive && drive->mounted();
    }
    bool signedOut() const { return loginScreen() != nullptr && !signedIn(); }
    // Any dialog, shown or waiting, that speaks of the drive.
    bool driveDialog() const {
        return dialogText().contains(QStringLiteral("Drive")) || dialogText().contains(QStringLiteral("cancelled"));
    }
};

TEST_F(DriveAtSessionEndTest, ADriveStillMountingWhenTheSessionEndsGoesWhicheverComesFirst) {
    struct Case {
        const char* name;
        End end;
        Answer answer;
    };
    const Case cases[] = {
        {"sign-out, then the mount answers", End::signOut, Answer::afterEnd},
        {"the mount answers while the sign-out waits for the portal", End::signOut, Answer::duringSignOut},
        {"the mount answers, then sign-out", End::signOut, Answer::beforeEnd},
        {"expiry, then the mount answers", End::expiry, Answer::afterEnd},
        {"quit, then the mount answers", End::quit, Answer::afterEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true));
        ASSERT_EQ(drives->mounts.size(), 1);
        ASSERT_TRUE(drives->pendingMount);

        if (c.answer == Answer::beforeEnd) {
            drives->releaseMount();
            runPostedEvents();
            ASSERT_TRUE(driveMounted());
        }
        if (c.answer == Answer::duringSignOut) portal->holdRequests("DELETE", "/api/v1/sessions");
        endSession(c.end);
        if (c.answer == Answer::duringSignOut) {
            ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; }));
            drives->releaseMount();
            runPostedEvents();
            EXPECT_TRUE(signedIn());  // the mount's answer came inside the session
            portal->releaseHeldRequests();
        }
        if (c.end != End::quit) {
            ASSERT_TRUE(waitUntil([this] { return signedOut(); }));
        }
        if (c.answer == Answer::afterEnd) drives->releaseMount();

        EXPECT_TRUE(waitUntil([this] { return drives->unmounts == 1 && !driveMounted(); }))
            << "unmounts " << drives->unmounts << ", drive " << (driveMounted() ? "mounted" : "not mounted");
        runPostedEvents();
        EXPECT_FALSE(driveMounted());
        EXPECT_EQ(drives->unmounts, 1);
        EXPECT_EQ(drives->mounts.size(), 1);
        EXPECT_FALSE(driveDialog()) << dialogText().toStdString();
        EXPECT_TRUE(lazyUnmounts.isEmpty());
        if (c.end == End::quit) {
            EXPECT_EQ(exitStatuses, QList<int>{0});
        }
    }
}

// Signed out while the drive mounts, and signed in again at once: the same
// firm and user get the drive back, mounted with the new session once the
// old one is gone, without being asked; another user is only offered it.
TEST_F(DriveAtSessionEndTest, ASignInRightAfterASignOutDuringTheMountRemountsOnlyForTheSameUser) {
    struct Case {
        const char* name;
        QString email;
        QString password;
        QString code;
        bool sameUser;
    };
    const Case cases[] = {
        {"the same user", QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true},
        {"another user", QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), QStringLiteral("246810"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true));
        ASSERT_TRUE(drives->pendingMount);
        controller()->askToSignOut();
        ASSERT_TRUE(waitUntil([this] { return signedOut(); }));

        drives->holdMount = false;  // a next mount answers at once
        EXPECT_EQ(signIn(c.email, c.password, c.code, false), !c.sameUser);
        runPostedEvents();
        // Nothing mounts over the drive still going.
        EXPECT_EQ(drives->mounts.size(), 1);

        drives->releaseMount();
        if (c.sameUser) {
            EXPECT_TRUE(waitUntil([this] { return drives->mounts.size() == 2 && driveMounted(); }))
                << drives->mounts.join(QStringLiteral(", ")).toStdString();
            EXPECT_EQ(drives->unmounts, 1);
        } else {
            EXPECT_TRUE(waitUntil([this] { return drives->unmounts == 1 && !driveMounted(); }));
            runPostedEvents();
            EXPECT_EQ(drives->mounts.size(), 1);
            EXPECT_FALSE(driveMounted());
        }
        EXPECT_EQ(drives->mountsWhileRunning, 0);
        EXPECT_FALSE(driveDialog()) << dialogText().toStdString();
    }
}

}  // namespace
}  // namespace vellora::test
