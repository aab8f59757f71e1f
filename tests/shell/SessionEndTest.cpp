// The end of a session: expiry (a 401 or the inactivity timer) and the
// user's sign-out, each handled once, the transfers cancelled before the
// store is cleared.

#include "ShellFixture.h"

#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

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
    QTest::qWait(20);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
    EXPECT_EQ(dialogText(), QStringLiteral("Session expired"));
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(VLAPIClient::firmName().has_value());
    EXPECT_EQ(delegate->autologoutInterval(), 0);
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 0);
}

TEST_F(SessionEndTest, A401OnTheSignInScreenChangesNothing) {
    post401();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
    dialog()->confirmButtonDidClick();
    VLLoginViewController* screen = loginScreen();
    post401();
    QTest::qWait(20);
    EXPECT_EQ(loginScreen(), screen);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(clears, 1);
}

TEST_F(SessionEndTest, DoubleSignOutAndA401DuringItEndTheSessionOnceWithoutExpiredMessage) {
    controller()->logout();
    controller()->logout();
    post401();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    QTest::qWait(30);
    EXPECT_EQ(requestsTo("DELETE", "/api/v1/sessions"), 1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(signedIn());
    // Nobody is signed in now: a late sign-out is ignored.
    controller()->logout();
    QTest::qWait(20);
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
    controller()->logout();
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
    controller()->logout();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_TRUE(delegate->pendingOpenFiles().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(printed));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(printed).absolutePath()));
}

}  // namespace
}  // namespace vellora::test
