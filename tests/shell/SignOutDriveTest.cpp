// The drive across the end of a session, over a real FUSE mount of the fake
// portal: the portal revokes the session's token at sign-out, so a drive left
// mounted could only answer errors. Sign-out and expiry unmount it; the same
// firm and user's next sign-in mounts it again with the new session, and
// another user's sign-in finds no drive and is offered one. One test per
// program: the drive's REST client is pointed at this test's portal once for
// the process.

#include "ShellFixture.h"

#include "shell/VLRequest2FAcodeViewController.h"

#include "services/support/NotificationCenter.h"

#include "filesystem/UserFileSystem.h"

#include <QDir>

namespace vellora::test {
namespace {

const QString kDriveOfferTitle = QStringLiteral("Vellora Linux Application network drive connection");

class SignOutDriveTest : public ShellFixture {
protected:
    bool mounted() const { return fuse::UserFileSystem::isMountPoint(mountPoint.path().toStdString()); }
    QStringList driveFolders() const { return QDir(mountPoint.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Signs in and answers the offers: the drive offer as told, others "NO".
    // Returns whether the drive offer was made.
    bool signIn(const QString& email, const QString& password, const QString& code, bool acceptDrive) {
        typeSignIn(QStringLiteral("demo"), email, password);
        if (!code.isEmpty()) {
            EXPECT_TRUE(waitUntil(
                [this] { return dialog() && qobject_cast<VLRequest2FAcodeViewController*>(dialog()->vc()); }));
            auto* input = qobject_cast<VLRequest2FAcodeViewController*>(dialog()->vc())->codeInputView();
            input->becomeFirstResponder();
            QTest::keyClicks(input->textEntryWidget(), code);
            QTest::keyClick(input->textEntryWidget(), Qt::Key_Return);
        }
        EXPECT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
        QTest::qWait(30);
        bool offered = false;
        while (dialog()) {
            if (dialogTitle() == kDriveOfferTitle) {
                offered = true;
                if (acceptDrive) {
                    dialog()->confirmButtonDidClick();
                    continue;
                }
            }
            dialog()->cancelButtonDidClick();
            QCoreApplication::processEvents();
        }
        // The next sign-in screen starts empty, as typed sign-ins expect.
        setLastLogin(QString(), QString());
        return offered;
    }
};

TEST_F(SignOutDriveTest, SessionEndUnmountsTheDriveAndOnlyTheSameUsersNextSignInMountsItAgain) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    DriveFileSystem::setMaker(nullptr);
    launch();

    ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true));
    ASSERT_TRUE(waitUntil([this] { return mounted(); }));
    EXPECT_TRUE(driveFolders().contains(QStringLiteral("Alice Smith")));

    // Sign-out revokes the token: the drive goes with the session.
    controller()->logout();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && !mounted(); }));

    // The same firm and user: the drive comes back, on the new session.
    EXPECT_FALSE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), false));
    ASSERT_TRUE(waitUntil([this] { return mounted(); }));
    EXPECT_TRUE(driveFolders().contains(QStringLiteral("Alice Smith")));

    // An expired session ends the drive too.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && !mounted(); }));
    while (dialog()) dialog()->confirmButtonDidClick();

    // Another user is not given the first one's drive, only the offer.
    EXPECT_TRUE(
        signIn(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), QStringLiteral("246810"), false));
    QTest::qWait(200);
    EXPECT_FALSE(mounted());

    // And that user's sign-out leaves nothing for the first user's next one.
    controller()->logout();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    EXPECT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), false));
    QTest::qWait(200);
    EXPECT_FALSE(mounted());

    // A sign-out while the drive is still mounting: the mount finishes with
    // the revoked token, and that drive goes at once.
    controller()->logout();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr && dialog() != nullptr; }));
    while (dialog() && dialogTitle() != kDriveOfferTitle) dialog()->cancelButtonDidClick();
    ASSERT_TRUE(dialog());
    // No event is handled between "YES" and the sign-out: the drive's
    // answer that it mounted can only arrive after the session ended.
    dialog()->confirmButtonDidClick();
    controller()->logout();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
    while (dialog()) dialog()->cancelButtonDidClick();
    QTest::qWait(1500);
    EXPECT_FALSE(mounted());
}

}  // namespace
}  // namespace vellora::test
