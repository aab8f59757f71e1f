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

#include "services/session/VelloraDriveFileSystem.h"

#include "filesystem/UserFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

namespace vellora::test {
namespace {

const QString kDriveOfferTitle = QStringLiteral("Vellora Linux Application network drive connection");

// Keeps the real drive's answer to a mount from the app until the test lets
// it go: the volume is mounted, the app does not know yet.
struct MountAnswerHold {
    bool hold = false;
    std::function<void()> held;

    void release() {
        auto answer = std::exchange(held, nullptr);
        if (answer) answer();
    }
};

// The real drive, with what became of each mount and unmount written down
// for the test's failure messages.
class RecordingDrive final : public DriveFileSystem {
public:
    RecordingDrive(std::shared_ptr<QStringList> log, std::shared_ptr<MountAnswerHold> hold)
        : log_(std::move(log)), hold_(std::move(hold)) {}
    bool mounted() const override { return drive_.mounted(); }
    void mount(const QString& path, const QString& authToken, const QString& firm,
               const std::optional<fuse::SessionActor>& actor, Completion completion) override {
        log_->append(QStringLiteral("mount started"));
        drive_.mount(path, authToken, firm, actor,
                     [log = log_, hold = hold_, completion](const std::optional<Error>& error) {
                         log->append(QStringLiteral("mount ended: ") + outcome(error));
                         if (!hold->hold) {
                             if (completion) completion(error);
                             return;
                         }
                         hold->held = [completion, error] {
                             if (completion) completion(error);
                         };
                     });
    }
    void unmountWithCompletion(Completion completion) override {
        log_->append(QStringLiteral("unmount started"));
        drive_.unmountWithCompletion([log = log_, completion](const std::optional<Error>& error) {
            log->append(QStringLiteral("unmount ended: ") + outcome(error));
            if (completion) completion(error);
        });
    }

private:
    static QString outcome(const std::optional<Error>& error) {
        return error ? QStringLiteral("error %1 (%2)").arg(error->code()).arg(error->localizedDescription())
                     : QStringLiteral("done");
    }
    std::shared_ptr<QStringList> log_;
    std::shared_ptr<MountAnswerHold> hold_;
    VelloraDriveFileSystem drive_;
};

// While a drive lives, the process's standard output and error go to the
// drive's log file, and gtest's failure messages with them: each failure is
// also written to the console the test started with, when that is elsewhere.
class ConsoleFailures final : public ::testing::EmptyTestEventListener {
public:
    ConsoleFailures() : console_(::dup(STDOUT_FILENO)) {}
    ~ConsoleFailures() override {
        if (console_ >= 0) ::close(console_);
    }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || console_ < 0 || sameFile(console_, STDOUT_FILENO)) return;
        const std::string text = std::string(result.file_name() ? result.file_name() : "?") + ":" +
                                 std::to_string(result.line_number()) + ": Failure\n" + result.message() + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(console_, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    static bool sameFile(int a, int b) {
        struct stat sa {};
        struct stat sb {};
        return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    int console_;
};

class SignOutDriveTest : public ShellFixture {
protected:
    void SetUp() override {
        ::testing::UnitTest::GetInstance()->listeners().Append(consoleFailures);
        ShellFixture::SetUp();
    }
    void TearDown() override {
        ShellFixture::TearDown();
        delete ::testing::UnitTest::GetInstance()->listeners().Release(consoleFailures);
    }
    ConsoleFailures* consoleFailures = new ConsoleFailures;

    bool mounted() const { return fuse::UserFileSystem::isMountPoint(mountPoint.path().toStdString()); }
    // Nothing at the mount point, and the session's drive, if any, not
    // mounted.
    bool driveGone() const {
        const DriveFileSystem* drive = VLUserService::velloraFileSystem();
        return !mounted() && (!drive || !drive->mounted());
    }
    // Whether the log has a line starting with `what` ("mount started").
    bool logged(const char* what) const {
        return std::any_of(driveLog->begin(), driveLog->end(),
                           [what](const QString& line) { return line.startsWith(QLatin1String(what)); });
    }
    // What the test saw, for its failure messages: the mount point, the
    // session's drive and what became of its mounts and unmounts, the lazy
    // detaches, the screen and dialog, and the portal's requests.
    std::string seen() const {
        std::ostringstream out;
        const DriveFileSystem* drive = VLUserService::velloraFileSystem();
        out << "\n  mount point " << (mounted() ? "mounted" : "not mounted") << "; session drive "
            << (drive ? (drive->mounted() ? "mounted" : "not mounted") : "none")
            << "\n  drive: " << driveLog->join(QStringLiteral("; ")).toStdString()
            << "\n  lazy detaches: " << lazyUnmounts.join(QStringLiteral(", ")).toStdString() << "\n  screen: "
            << (loginScreen() ? "sign-in"
                : filesList() ? "files list"
                              : "other")
            << "; dialog: " << dialogTitle().toStdString() << " " << dialogText().toStdString()
            << "\n  portal requests:";
        for (const auto& request : requests()) out << " " << request.method << " " << request.path << ";";
        return out.str();
    }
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
        // Bounded: a dialog that stays (an error of a failed sign-in) ends the loop.
        for (int answered = 0; dialog() && answered < 8; ++answered) {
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

    // Runs every event posted so far: a turn posted now runs after them.
    static void runPostedEvents() {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        EXPECT_TRUE(waitUntil([&ran] { return ran; }));
    }

    std::shared_ptr<QStringList> driveLog = std::make_shared<QStringList>();
    std::shared_ptr<MountAnswerHold> mountAnswers = std::make_shared<MountAnswerHold>();
};

TEST_F(SignOutDriveTest, SessionEndUnmountsTheDriveAndOnlyTheSameUsersNextSignInMountsItAgain) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    DriveFileSystem::setMaker(
        [log = driveLog, hold = mountAnswers] { return std::make_unique<RecordingDrive>(log, hold); });
    launch();

    ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true)) << seen();
    ASSERT_TRUE(waitUntil([this] { return mounted(); })) << seen();
    EXPECT_TRUE(driveFolders().contains(QStringLiteral("Alice Smith")))
        << driveFolders().join(QStringLiteral(", ")).toStdString() << seen();

    // Sign-out revokes the token: the drive goes with the session.
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && driveGone(); })) << seen();

    // The same firm and user: the drive comes back, on the new session.
    EXPECT_FALSE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), false))
        << seen();
    ASSERT_TRUE(waitUntil([this] { return mounted(); })) << seen();
    EXPECT_TRUE(driveFolders().contains(QStringLiteral("Alice Smith")))
        << driveFolders().join(QStringLiteral(", ")).toStdString() << seen();

    // An expired session ends the drive too.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && driveGone(); })) << seen();
    while (dialog()) dialog()->confirmButtonDidClick();

    // Another user is not given the first one's drive, only the offer: no
    // mount is even started (the last unmount may still report its end).
    driveLog->clear();
    EXPECT_TRUE(
        signIn(QStringLiteral("otp@example.com"), QStringLiteral("otp-password"), QStringLiteral("246810"), false))
        << seen();
    QTest::qWait(200);
    EXPECT_TRUE(driveGone() && !logged("mount started")) << seen();

    // And that user's sign-out leaves nothing for the first user's next one.
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    EXPECT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), false))
        << seen();
    QTest::qWait(200);
    EXPECT_TRUE(driveGone() && !logged("mount started")) << seen();

    // A sign-out while the drive is still mounting: the mount finishes with
    // the revoked token, and that drive goes at once. However long the mount
    // takes, the drive is waited for until it is gone.
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr && dialog() != nullptr; })) << seen();
    setLastLogin(QString(), QString());
    while (dialog() && dialogTitle() != kDriveOfferTitle) dialog()->cancelButtonDidClick();
    ASSERT_TRUE(dialog()) << seen();
    // No event is handled between "YES" and the sign-out: the drive's
    // answer that it mounted can only arrive after the session ended.
    dialog()->confirmButtonDidClick();
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    while (dialog()) dialog()->cancelButtonDidClick();
    EXPECT_TRUE(waitUntil([this] { return logged("mount ended") && driveGone(); }, 60000)) << seen();

    // The mount's answer reaches the app while the sign-out still waits for
    // the portal, so the session still looks signed in: the volume is
    // mounted, and must go all the same.
    // (The drive that went while it mounted comes back without asking.)
    driveLog->clear();
    mountAnswers->hold = true;
    EXPECT_FALSE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true))
        << seen();
    ASSERT_TRUE(waitUntil([this] { return logged("mount ended") && mounted(); }, 60000)) << seen();
    portal->holdRequests("DELETE", "/api/v1/sessions");
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; })) << seen();
    mountAnswers->hold = false;
    mountAnswers->release();
    runPostedEvents();
    portal->releaseHeldRequests();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    while (dialog()) dialog()->cancelButtonDidClick();
    EXPECT_TRUE(waitUntil([this] { return logged("unmount ended") && driveGone(); }, 60000)) << seen();
}

// A document removed on the drive leaves the portal a moment later (a new
// file of its name would replace it instead). A sign-out in that moment
// ends the session only once the drive's unmount has sent the removal with
// the session's token: the portal would refuse it after, and the document
// would come back at the next mount.
TEST_F(SignOutDriveTest, ARemovalStillWaitingAtSignOutReachesThePortalBeforeTheSessionEnds) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    DriveFileSystem::setMaker(
        [log = driveLog, hold = mountAnswers] { return std::make_unique<RecordingDrive>(log, hold); });
    launch();
    ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true)) << seen();
    ASSERT_TRUE(waitUntil([this] { return mounted(); })) << seen();
    const QString receipts = mountPoint.path() + QStringLiteral("/Alice Smith/Source Documents/Receipts.txt");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(receipts); })) << seen();
    ASSERT_EQ(::unlink(receipts.toLocal8Bit().constData()), 0) << std::strerror(errno) << seen();

    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && driveGone(); }, 60000)) << seen();
    ASSERT_TRUE(waitUntil([this] {
        for (const auto& request : requests())
            if (request.method == "DELETE" && request.path == "/api/v1/sessions") return true;
        return false;
    })) << seen();
    std::ptrdiff_t removal = -1;
    std::ptrdiff_t sessionEnd = -1;
    const auto seenRequests = requests();
    for (std::size_t i = 0; i < seenRequests.size(); ++i) {
        const auto& request = seenRequests[i];
        if (request.method == "DELETE" && request.path == "/api/v1/clients/101/documents/5004") removal = i;
        if (request.method == "DELETE" && request.path == "/api/v1/sessions" && sessionEnd < 0) sessionEnd = i;
    }
    ASSERT_GE(removal, 0) << "the removal reached the portal" << seen();
    EXPECT_LT(removal, sessionEnd) << "the removal went while the session still held" << seen();
}

// A copy of the mount in another mount namespace (a sandboxed program, a
// container) keeps the kernel's connection open after the unmount here. The
// old drive still ends at sign-out, its copy stops answering, and the next
// sign-in's drive mounts at once, not when that namespace ends.
TEST_F(SignOutDriveTest, ACopyOfTheMountInAnotherNamespaceHoldsBackNeitherSignOutNorTheNextDrive) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    DriveFileSystem::setMaker(
        [log = driveLog, hold = mountAnswers] { return std::make_unique<RecordingDrive>(log, hold); });
    launch();
    ASSERT_TRUE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), true)) << seen();
    ASSERT_TRUE(waitUntil([this] { return mounted(); })) << seen();

    // The namespace lives far longer than any wait below.
    QProcess sandbox;
    sandbox.start(QStringLiteral("unshare"),
                  {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("sleep"), QStringLiteral("600")});
    ASSERT_TRUE(sandbox.waitForStarted(10000));
    struct EndSandbox {
        QProcess& process;
        ~EndSandbox() {
            process.kill();
            process.waitForFinished(10000);
        }
    } endSandbox{sandbox};
    const QString sandboxMounts = QStringLiteral("/proc/%1/mountinfo").arg(sandbox.processId());
    auto sandboxHoldsCopy = [&] {
        QFile file(sandboxMounts);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QString wanted = QDir::cleanPath(mountPoint.path());
        const QStringList points = VLUserService::mountPointsIn(file.readAll());
        return std::any_of(points.begin(), points.end(),
                           [&](const QString& point) { return QDir::cleanPath(point) == wanted; });
    };
    // `unshare` itself starts before it has made the namespace: wait for
    // `sleep` in it.
    ASSERT_TRUE(waitUntil([&] { return sandboxHoldsCopy(); }, 20000)) << seen();

    driveLog->clear();
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    while (dialog()) dialog()->cancelButtonDidClick();
    EXPECT_TRUE(waitUntil([this] { return logged("unmount ended: done") && driveGone(); }, 60000)) << seen();
    // The copy no longer reaches the old drive: once its loop has ended
    // (just after the unmount is reported), a listing in the namespace
    // fails at once instead of waiting on a drive that has ended, or finds
    // no copy there at all (the namespace may let go of a mount whose
    // connection ended). Each probe is bounded on its own, well within the
    // wait's budget: a listing still running at its bound is ended and
    // noted with where it waited, and the next probe tries again, so that
    // one slow start on a busy machine cannot spend the whole wait.
    QStringList probes;
    const auto listingInSandboxFails = [&] {
        if (!sandboxHoldsCopy()) {
            probes.append(QStringLiteral("the namespace holds no copy"));
            return true;
        }
        QProcess list;
        QElapsedTimer took;
        took.start();
        list.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(sandbox.processId()),
                                               QStringLiteral("-m"), QStringLiteral("ls"), mountPoint.path()});
        if (!list.waitForStarted(10000)) {
            probes.append(QStringLiteral("not started: ") + list.errorString());
            return false;
        }
        if (!list.waitForFinished(10000)) {
            QFile stack(QStringLiteral("/proc/%1/stack").arg(list.processId()));
            const QString where =
                stack.open(QIODevice::ReadOnly) ? QString::fromUtf8(stack.readAll()).simplified() : QString();
            list.kill();
            list.waitForFinished(10000);
            probes.append(QStringLiteral("still listing after %1 ms, at [%2]").arg(took.elapsed()).arg(where));
            return false;
        }
        probes.append(QStringLiteral("ended with %1 after %2 ms: %3")
                          .arg(list.exitCode())
                          .arg(took.elapsed())
                          .arg(QString::fromUtf8(list.readAllStandardError()).simplified()));
        return list.exitCode() != 0;
    };
    EXPECT_TRUE(waitUntil(listingInSandboxFails, 60000)) << probes.join(QStringLiteral("; ")).toStdString() << seen();

    // The next sign-in's drive comes back at once, on the new session.
    EXPECT_FALSE(signIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), QString(), false))
        << seen();
    ASSERT_TRUE(waitUntil([this] { return mounted(); }, 60000)) << seen();
    EXPECT_TRUE(driveFolders().contains(QStringLiteral("Alice Smith")))
        << driveFolders().join(QStringLiteral(", ")).toStdString() << seen();
    controller()->askToSignOut();
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; })) << seen();
    while (dialog()) dialog()->cancelButtonDidClick();
    EXPECT_TRUE(waitUntil([this] { return driveGone(); }, 60000)) << seen();
}

}  // namespace
}  // namespace vellora::test
