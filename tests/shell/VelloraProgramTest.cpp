// The real vellora program under Xvfb against the fake portal: a user signs
// in by typed keys, the files list shows, the drive offer is accepted and the
// drive mounts; a quit (SIGTERM) with the drive mounted unmounts it and the
// program exits with status 0. And a whole upload with the keyboard alone:
// sign in, a file through the file dialog, client and folder, upload, the
// history, sign out.

#include "RealProgramFixture.h"

#include "RawZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vellora::test {
namespace {

bool fuseUsable() {
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) return false;
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool isMounted(const QString& path) {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = ' ' + QFile::encodeName(path) + ' ';
    return mounts.readAll().contains(wanted);
}

// An archive that takes a while to unpack: `entries` files of 64 MiB of
// zeros each (the same compressed bytes again and again), and a hidden file.
void writeLargeArchive(const QString& path, int entries) {
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    // qCompress gives a zlib stream after a 4-byte length: the raw deflate
    // bytes a zip entry holds lie between its 2-byte header and 4-byte check.
    const QByteArray zlib = qCompress(zeros, 1);
    const QByteArray deflated = zlib.mid(6, zlib.size() - 10);
    const std::uint32_t crc = crc32Of(zeros);
    std::vector<RawEntry> files{{".env", "AWS_SECRET=abc123"}};
    for (int i = 0; i < entries; ++i)
        files.push_back({.name = QByteArray("scan") + QByteArray::number(i) + ".pdf",
                         .data = deflated,
                         .method = 8,
                         .crc = crc,
                         .size = std::uint32_t(zeros.size())});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray bytes = rawZip(files);
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every file and folder under `folder`, for failure messages; empty when it
// holds nothing or is missing.
QStringList everythingUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(it.next());
    return found;
}

// Whether a file of an archive being unpacked has bytes on disk already.
bool unpackingUnderWay(const QString& archivesRoot) {
    QDirIterator it(archivesRoot, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().size() > 0 && it.fileName().startsWith(QLatin1String("scan"))) return true;
    }
    return false;
}

class VelloraProgramTest : public RealProgramFixture {
protected:
    void SetUp() override {
        if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        if (!fuseUsable()) GTEST_SKIP() << "/dev/fuse or fusermount3 cannot be used here";

        startPortalAndDisplay(QStringLiteral("1280x800x24"));
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        if (isMounted(home + QStringLiteral("/Vellora")))
            QProcess::execute(QStringLiteral("fusermount3"),
                              {QStringLiteral("-u"), QStringLiteral("-z"), home + QStringLiteral("/Vellora")});
        stopDisplayAndPortal();
    }

    // Hands `paths` to the running program as a second start ("Open with")
    // does.
    void openInRunningProgram(const QStringList& paths) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(dir.path());
        second.start(QStringLiteral(VL_VELLORA_PROGRAM), paths);
        ASSERT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    }
    QString archivesRoot() const { return dir.path() + QStringLiteral("/tmp/ArchivesTempDir"); }
    // Whether the program said `line`: on its standard error, or, once the
    // drive has taken that over, in the log files.
    bool programSaid(const QByteArray& line) {
        if (logShows(line)) return true;
        QDirIterator it(home + QStringLiteral("/.local/state/Vellora/logs"), QDir::Files);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(line)) return true;
        }
        return false;
    }

    // Starts the program and signs in as the demo user by typed keys; the
    // offers wait over the files list.
    void signInByKeys() {
        ASSERT_NO_FATAL_FAILURE(startAtSignIn());

        // Without a window manager a click into the firm field gives the window
        // the keyboard; the rest is typed.
        ASSERT_TRUE(waitForKeyboardIn("> vellora::VLTextField")) << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("512"), QStringLiteral("235"),
                             QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), QStringLiteral("demo")}));
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "> vellora::VLTextField")) << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                             QStringLiteral("demo@example.com")}));
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "> vellora::VLTextField")) << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                             QStringLiteral("demo-password")}));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing filesList"); })) << log.constData();
    }

    // Starts the program, signs in as the demo user by typed keys, and
    // accepts the drive offer.
    void signInByKeysAndMountTheDrive() {
        ASSERT_NO_FATAL_FAILURE(signInByKeys());

        // The drive offer waits over the files list with "YES" in focus.
        ASSERT_TRUE(waitForKeyboardIn("\"YES\"")) << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        const QString mountPoint = home + QStringLiteral("/Vellora");
        ASSERT_TRUE(waitFor([&] { return isMounted(mountPoint); })) << log.constData();
        EXPECT_FALSE(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // From the drive offer (shown over the files list with "YES" in focus):
    // declines it and uploads the file to Alice Smith's first folder with
    // the keyboard alone, which opens the history.
    void declineTheDriveAndUploadByKeys(const QString& path) {
        // Every key that moves the keyboard waits until the program has
        // moved it, so the next key lands where it is meant to on a busy
        // machine too.
        auto press = [this](const char* key, const char* where) {
            ASSERT_TRUE(pressMovingKeyboard(QString::fromLatin1(key), where))
                << key << " did not bring the keyboard to " << where << "; it is in: " << keyboardLine().constData()
                << "\n"
                << log.constData();
        };
        auto type = [this](const QString& text) {
            ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}));
        };
        // The drive offer waits with "YES" in focus and is declined; the list is
        // empty, so the keyboard is on "+ ADD FILES". Ctrl+O (File > Add
        // Files...) opens the file dialog.
        ASSERT_TRUE(waitForKeyboardIn("\"YES\"")) << log.constData();
        press("Escape", "\"+ ADD FILES\"");
        press("ctrl+o", "\"File Upload\"");
        type(path);
        press("Return", "\"+ ADD FILES\"");

        // Tab: "Upload History", the list, the row's client chooser; Space opens
        // it, the search finds the client, Return picks it.
        press("Tab", "\"Upload History\"");
        press("Tab", "fileUploadsTableView");
        press("Tab", "clientsPopoverIdentifier");
        press("space", "\"Quick Search\"");
        type(QStringLiteral("Alice"));
        const auto searched = [this] {
            for (const auto& request : portal->requests())
                if (request.path == "/api/v1/clients" && request.rawQuery.find("Alice") != std::string::npos)
                    return true;
            return false;
        };
        ASSERT_TRUE(waitFor([&] { return searched() && lastChoices() == 1; }))
            << "the chooser shows " << lastChoices() << " row(s)\n"
            << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
        press("Return", "clientsPopoverIdentifier");
        ASSERT_TRUE(waitFor([this] {
            for (const auto& request : portal->requests())
                if (request.path == "/api/v1/clients/101/directories") return true;
            return false;
        })) << log.constData();

        // On along the Tab road in reading order: the footer, the details
        // (Help, Clear all fields, the name, the description, the destination),
        // to the folder's CHOOSE; Return in the folder picker takes the folder.
        for (int i = 0; i < 8; ++i) press("Tab", "");
        press("Tab", "\"CHOOSE\"");
        press("space", "VLOutlineView");
        press("Return", "\"CHOOSE\"");

        // Round again, past the header and the list, to UPLOAD: it sends the
        // file and opens the history.
        for (int i = 0; i < 7; ++i) press("Tab", "");
        press("Tab", "\"UPLOAD\"");
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing uploadHistory"); })) << log.constData();
    }

    // Ctrl+Q while an upload is on its way (the portal holds the file): the
    // program asks, naming the upload, with the keyboard on the safe answer;
    // the person waits for the upload or quits anyway. Or SIGTERM instead.
    void quitDuringAnUpload(bool quitAnyway, bool bySignal = false) {
        const QString name = quitAnyway ? QStringLiteral("stopped2024.pdf") : QStringLiteral("waited2024.pdf");
        QFile file(dir.path() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 quit during an upload");
        file.close();
        const std::string fileName = name.toStdString();
        auto documentMade = [this, fileName] {
            for (const auto& request : portal->requests())
                if (request.path.find("/documents/batch_create") != std::string::npos &&
                    request.body.find(fileName) != std::string::npos)
                    return true;
            return false;
        };

        portal->holdRequests("POST", "/api/v1/blobs");
        ASSERT_NO_FATAL_FAILURE(signInByKeys());
        ASSERT_NO_FATAL_FAILURE(declineTheDriveAndUploadByKeys(file.fileName()));
        ASSERT_TRUE(waitFor([this] { return portal->heldRequests() == 1; })) << log.constData();

        if (bySignal) {
            // SIGTERM (as Ctrl-C in a terminal sends SIGINT) cannot count on
            // an answer: the program quits at once and says what it stopped
            // (a blob being sent is no document: stopped, it is not filed).
            ::kill(pid_t(app.processId()), SIGTERM);
            ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
            logShows("");
            EXPECT_TRUE(
                log.contains("vellora: SIGTERM: quitting with 1 upload(s) still going: 1 stopped before they were "
                             "sent, 0 in flight"))
                << log.constData();
            portal->releaseHeldRequests();
            EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(app.exitCode(), 0);
            EXPECT_FALSE(documentMade());
            return;
        }
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("ctrl+q"), "\"WAIT FOR UPLOADS\"")) << log.constData();
        EXPECT_EQ(app.state(), QProcess::Running);
        if (quitAnyway) {
            ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("shift+Tab"), "\"QUIT ANYWAY\"")) << log.constData();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
            logShows("");
            EXPECT_TRUE(log.contains(
                "vellora: quit with 1 upload(s) still going: 1 stopped before they were sent, 0 in flight"))
                << log.constData();
            portal->releaseHeldRequests();
        } else {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            ASSERT_TRUE(waitFor([this] { return logShows("vellora: quitting once 1 upload(s) have ended"); }))
                << log.constData();
            EXPECT_EQ(app.state(), QProcess::Running);
            EXPECT_FALSE(documentMade());
            portal->releaseHeldRequests();
            ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
            logShows("");
            EXPECT_TRUE(log.contains("vellora: the uploads have ended; quitting")) << log.constData();
            EXPECT_TRUE(documentMade()) << log.constData();
        }
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        if (quitAnyway) {
            EXPECT_FALSE(documentMade());
        }
    }
    // Ctrl+Shift+L while the portal holds the upload's document (its create
    // is sent, the file is not filed yet): the program asks as Quit does,
    // with the keyboard on the answer that loses nothing; the person waits
    // for the upload, or signs out anyway and the log says what was stopped.
    void signOutDuringAnUpload(bool signOutAnyway) {
        const QString name = signOutAnyway ? QStringLiteral("signedout2024.pdf") : QStringLiteral("waitedout2024.pdf");
        QFile file(dir.path() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4 sign out during an upload");
        file.close();
        const std::string stem = QFileInfo(name).completeBaseName().toStdString();
        auto documentFiled = [this, stem] {
            return portal->withState([&stem](portal::PortalState& state) {
                for (const auto& [id, document] : state.firm("demo")->documents)
                    if (document.dump().find(stem) != std::string::npos) return true;
                return false;
            });
        };
        auto signInShows = [this] {
            logShows("");
            return int(log.count("vellora: showing signIn"));
        };

        portal->holdRequests("POST", "/api/v1/clients/101/documents/batch_create");
        ASSERT_NO_FATAL_FAILURE(signInByKeys());
        ASSERT_NO_FATAL_FAILURE(declineTheDriveAndUploadByKeys(file.fileName()));
        ASSERT_TRUE(waitFor([this] { return portal->heldRequests() == 1; })) << log.constData();

        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("ctrl+shift+l"), "\"WAIT FOR UPLOADS\"")) << log.constData();
        EXPECT_EQ(signInShows(), 1);
        if (signOutAnyway) {
            ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("shift+Tab"), "\"SIGN OUT ANYWAY\"")) << log.constData();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            ASSERT_TRUE(waitFor([&] { return signInShows() == 2; })) << log.constData();
            // The create was on its way: the portal may still file it, and
            // the log says so.
            EXPECT_TRUE(log.contains(
                "vellora: sign out with 1 upload(s) still going: 0 stopped before they were sent, 1 in flight"))
                << log.constData();
            portal->releaseHeldRequests();
        } else {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            ASSERT_TRUE(waitFor([this] { return logShows("vellora: signing out once 1 upload(s) have ended"); }))
                << log.constData();
            EXPECT_EQ(signInShows(), 1);
            EXPECT_FALSE(documentFiled());
            portal->releaseHeldRequests();
            ASSERT_TRUE(waitFor([&] { return signInShows() == 2; })) << log.constData();
            EXPECT_TRUE(log.contains("vellora: the uploads have ended; signing out")) << log.constData();
            EXPECT_TRUE(documentFiled()) << log.constData();
        }
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
    }
};

TEST_F(VelloraProgramTest, KeyboardAloneSignsInAddsAFileUploadsItOpensTheHistoryAndSignsOut) {
    QFile file(dir.path() + QStringLiteral("/return2024.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 keyboard journey");
    file.close();

    // Every key that moves the keyboard waits until the program has moved
    // it, so the next key lands where it is meant to on a busy machine too.
    auto press = [this](const char* key, const char* where) {
        ASSERT_TRUE(pressMovingKeyboard(QString::fromLatin1(key), where))
            << key << " did not bring the keyboard to " << where << "; it is in: " << keyboardLine().constData() << "\n"
            << log.constData();
    };
    auto type = [this](const QString& text) {
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}));
    };
    const char* field = "> vellora::VLTextField";

    // No click: the keyboard starts in the firm field. Every input, the
    // chooser and the button are on the Tab road, which goes round; Space
    // opens the chooser and leaves the firm as typed.
    ASSERT_NO_FATAL_FAILURE(startAtSignIn());
    ASSERT_TRUE(waitForKeyboardIn(field)) << log.constData();
    type(QStringLiteral("demo"));
    press("Tab", field);
    type(QStringLiteral("demo@example.com"));
    press("Tab", field);
    type(QStringLiteral("demo-password"));
    press("Tab", "autoLogoutOptionsTextInputView");
    press("space", "INPopoverWindow");
    press("Escape", "autoLogoutOptionsTextInputView");
    press("Tab", "\"SIGN IN\"");
    press("Tab", field);
    press("shift+Tab", "\"SIGN IN\"");
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing filesList"); })) << log.constData();
    bool firmChecked = false;
    for (const auto& request : portal->requests()) {
        if (request.path == "/api/v1/subdomains") {
            const auto value = request.query.find("value_eq");
            firmChecked = value != request.query.end() && value->second == "demo";
        }
    }
    EXPECT_TRUE(firmChecked);

    ASSERT_NO_FATAL_FAILURE(declineTheDriveAndUploadByKeys(file.fileName()));
    auto uploaded = [this] {
        for (const auto& request : portal->requests()) {
            if (request.method != "POST") continue;
            if (request.body.find("return2024") != std::string::npos) return true;
            for (const auto& part : request.files)
                if (part.filename == "return2024.pdf") return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(uploaded)) << log.constData();

    // Sign Out (Vellora > Sign Out, Ctrl+Shift+L).
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+l")}));
    EXPECT_TRUE(waitFor([this] {
        logShows("");
        return log.count("vellora: showing signIn") == 2;
    })) << log.constData();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
}

// "WAIT FOR UPLOADS" keeps the program running until the document is on
// the portal, then it quits by itself with status 0.
TEST_F(VelloraProgramTest, QuitDuringAnUploadAsksAndWaitingQuitsOnceTheDocumentIsOnThePortal) {
    quitDuringAnUpload(false);
}

// Sign Out while the upload's document is on its way asks as Quit does:
// "WAIT FOR UPLOADS" signs out by itself once the document is on the portal.
TEST_F(VelloraProgramTest, SignOutDuringAnUploadAsksAndWaitingSignsOutOnceTheDocumentIsOnThePortal) {
    signOutDuringAnUpload(false);
}

// "SIGN OUT ANYWAY" signs out at once, and the log says what it stopped.
TEST_F(VelloraProgramTest, SignOutDuringAnUploadAsksAndSignOutAnywaySaysWhatItStopped) {
    signOutDuringAnUpload(true);
}

// "QUIT ANYWAY" quits at once with status 0, and the log says what it
// stopped.
TEST_F(VelloraProgramTest, QuitDuringAnUploadAsksAndQuitAnywayQuitsAtOnceSayingWhatItStopped) {
    quitDuringAnUpload(true);
}

// SIGTERM during an upload quits at once with status 0 and names in the log
// the upload it stopped.
TEST_F(VelloraProgramTest, SigtermDuringAnUploadQuitsAtOnceSayingWhatItStopped) {
    quitDuringAnUpload(true, true);
}

TEST_F(VelloraProgramTest, SignsInByTypedKeysShowsFilesListAndQuitsWithTheDriveMountedUnmountingIt) {
    signInByKeysAndMountTheDrive();
    if (HasFatalFailure()) return;
    const QString mountPoint = home + QStringLiteral("/Vellora");

    // A second start ("Open with") hands its file to the running app and ends.
    QFile opened(dir.path() + QStringLiteral("/return.pdf"));
    ASSERT_TRUE(opened.open(QIODevice::WriteOnly));
    opened.write("%PDF-1.4");
    opened.close();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setWorkingDirectory(dir.path());
    second.start(QStringLiteral(VL_VELLORA_PROGRAM), {QStringLiteral("return.pdf")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_EQ(app.state(), QProcess::Running);

    // Quit as the desktop asks a program to: the drive goes first.
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(isMounted(mountPoint));
}

TEST_F(VelloraProgramTest, QuitWithAFileOpenOnTheDriveDetachesItAndStillExitsZero) {
    signInByKeysAndMountTheDrive();
    if (HasFatalFailure()) return;
    const QString mountPoint = home + QStringLiteral("/Vellora");
    // A document of the first client's first folder that has one, held open.
    QString document;
    for (const QString& client : QDir(mountPoint).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QString& folder : QDir(mountPoint + '/' + client).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QStringList files = QDir(mountPoint + '/' + client + '/' + folder).entryList(QDir::Files);
            if (!files.isEmpty()) {
                document = mountPoint + '/' + client + '/' + folder + '/' + files.first();
                break;
            }
        }
        if (!document.isEmpty()) break;
    }
    ASSERT_FALSE(document.isEmpty());
    QFile open(document);
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Detached: no dead mount point is left in the way of the next start.
    EXPECT_FALSE(isMounted(mountPoint));
    open.close();
}

// Quit while archives are being unpacked: the unpacking stops at once, the
// process ends, and no unpacked copy of the documents (".env" included) is
// left in the temporary folder.
TEST_F(VelloraProgramTest, QuitDuringAnUnpackStopsItAndLeavesNothingUnpackedBehind) {
    const QString first = dir.path() + QStringLiteral("/Scans 2024.zip");
    const QString second = dir.path() + QStringLiteral("/Scans 2023.zip");
    writeLargeArchive(first, 48);
    QFile::copy(first, second);
    signInByKeysAndMountTheDrive();
    if (HasFatalFailure()) return;

    openInRunningProgram({first, second});
    ASSERT_TRUE(waitFor([this] { return unpackingUnderWay(archivesRoot()); }, 60000)) << log.constData();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(programSaid("vellora: unpacking stopped: Scans 2024.zip")) << log.constData();
    EXPECT_EQ(everythingUnder(archivesRoot()), QStringList());
}

// Quit with the files of a finished unpack still waiting in the files
// list: the folder they were unpacked into goes with the process.
TEST_F(VelloraProgramTest, QuitRemovesTheFoldersOfFinishedUnpacksWhoseFilesStillWait) {
    const QString archive = dir.path() + QStringLiteral("/Scans.zip");
    {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray bytes =
            rawZip({{"scan1.pdf", "%PDF one"}, {"scan2.pdf", "%PDF two"}, {".env", "AWS_SECRET=abc123"}});
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    signInByKeysAndMountTheDrive();
    if (HasFatalFailure()) return;
    openInRunningProgram({archive});
    // Unpacked, and handed to the files list.
    ASSERT_TRUE(waitFor([this] { return programSaid("vellora: unpacked: Scans.zip"); }, 60000)) << log.constData();
    ASSERT_FALSE(everythingUnder(archivesRoot()).isEmpty());

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << log.constData();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(programSaid("vellora: unpacking stopped")) << log.constData();
    EXPECT_EQ(everythingUnder(archivesRoot()), QStringList());
}

// A program killed while it unpacks cannot remove what it unpacked: the
// next start does, before anyone signs in.
TEST_F(VelloraProgramTest, WhatAKilledProgramUnpackedIsRemovedAtTheNextStart) {
    const QString archive = dir.path() + QStringLiteral("/Scans.zip");
    writeLargeArchive(archive, 24);
    signInByKeysAndMountTheDrive();
    if (HasFatalFailure()) return;
    openInRunningProgram({archive});
    ASSERT_TRUE(waitFor([this] { return unpackingUnderWay(archivesRoot()); }, 60000)) << log.constData();
    app.kill();
    ASSERT_TRUE(app.waitForFinished(30000));
    QProcess::execute(QStringLiteral("fusermount3"),
                      {QStringLiteral("-u"), QStringLiteral("-z"), home + QStringLiteral("/Vellora")});
    ASSERT_FALSE(everythingUnder(archivesRoot()).isEmpty());

    log.clear();
    ASSERT_NO_FATAL_FAILURE(startAtSignIn());
    // Removed on a worker: said once they are gone.
    EXPECT_TRUE(waitFor([this] {
        return logShows("vellora: removed 1 unpacked archive folders left by ended processes");
    })) << log.constData();
    EXPECT_EQ(everythingUnder(archivesRoot()), QStringList());
}

}  // namespace
}  // namespace vellora::test
