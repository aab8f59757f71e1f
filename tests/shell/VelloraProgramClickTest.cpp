// The real vellora program under Xvfb against the fake portal, driven with
// the mouse: a real click (xdotool) on a form's submit button sends one
// request. Clicking a button first takes the keyboard off the field being
// typed in; that must not count as a second submit. And the keyboard there
// without a window manager: the sign-in form's Tab round after Sign Out, and
// the main window's keys after a pop-over closes.

#include "../app/RawZip.h"
#include "PortalState.h"
#include "RealProgramFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellora::test {
namespace {

// How the program names its text fields on the keyboard's lines.
constexpr const char* kField = "> vellora::VLTextField";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class VelloraProgramClickTest : public RealProgramFixture {
protected:
    void SetUp() override {
        if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        startPortalAndDisplay(QStringLiteral("1024x720x24"));
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            ::kill(pid_t(app.processId()), SIGTERM);
            if (!app.waitForFinished(15000)) {
                app.kill();
                app.waitForFinished();
            }
        }
        stopDisplayAndPortal();
    }

    bool type(const QString& text) {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    bool key(const QString& name) { return xdotool({QStringLiteral("key"), name}); }

    // A real press and release of the left button at a point of the screen.
    // What the click does is waited for by the caller.
    bool clickAt(int x, int y) {
        return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}) &&
               xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Clicks at a point until the keyboard moves into a control whose line
    // holds `where` (a click that came before the control was on screen
    // does nothing, and is made again).
    bool clickUntilKeyboardIn(int x, int y, const QByteArray& where) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (keyboardLine().contains(where)) return true;
            if (!clickAt(x, y)) return false;
            if (waitForKeyboardIn(where, 3000)) return true;
        }
        return false;
    }

    // Grabs the screen until a filled blue button shows in the region (it
    // turns blue once its form is filled in), or gives up.
    std::optional<QPoint> waitForBlueButton(const QString& name, const std::function<QRect(const QImage&)>& region) {
        std::optional<QPoint> found;
        waitFor([&] {
            const QImage image = grab(name);
            if (image.isNull()) return false;
            found = blueButtonIn(image, region(image));
            return found.has_value();
        });
        return found;
    }

    // The app's windows on screen, with their places.
    QList<Geometry> appWindows() {
        QList<Geometry> windows;
        const QByteArray ids =
            run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--pid"), QString::number(app.processId())});
        for (const QByteArray& id : ids.split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            const QByteArray shell =
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id)});
            Geometry g;
            for (const QByteArray& line : shell.split('\n')) {
                const QList<QByteArray> pair = line.split('=');
                if (pair.size() != 2) continue;
                const int value = pair.at(1).trimmed().toInt();
                if (pair.at(0) == "X") g.x = value;
                if (pair.at(0) == "Y") g.y = value;
                if (pair.at(0) == "WIDTH") g.width = value;
                if (pair.at(0) == "HEIGHT") g.height = value;
            }
            windows.append(g);
        }
        return windows;
    }

    QImage grab(const QString& name) {
        const QString path = dir.path() + QLatin1Char('/') + name;
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-display"), display, path});
        // To look at a screen by eye: VL_KEEP_SCREENS names a folder that
        // keeps a copy.
        if (const QString keep = qEnvironmentVariable("VL_KEEP_SCREENS"); !keep.isEmpty()) {
            QFile::remove(keep + QLatin1Char('/') + name);
            QFile::copy(path, keep + QLatin1Char('/') + name);
        }
        return QImage(path);
    }

    std::size_t count(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (const auto& request : portal->requests())
            if (request.method == method && request.path == path) ++n;
        return n;
    }

    // The program at its sign-in form, the keyboard in the firm field.
    void start() {
        ASSERT_NO_FATAL_FAILURE(startAtSignIn());
        ASSERT_TRUE(waitForKeyboardIn(kField)) << log.constData();
    }

    // The demo user signs in by keys alone (the keyboard starts in the firm
    // field); the drive offer is declined.
    bool signInByKeys() {
        const bool typed = type(QStringLiteral("demo")) && pressMovingKeyboard(QStringLiteral("Tab"), kField) &&
                           type(QStringLiteral("demo@example.com")) &&
                           pressMovingKeyboard(QStringLiteral("Tab"), kField) &&
                           type(QStringLiteral("demo-password")) && key(QStringLiteral("Return"));
        if (!typed || !waitFor([this] { return logShows("vellora: showing filesList"); })) return false;
        return waitForKeyboardIn("\"YES\"") && pressMovingKeyboard(QStringLiteral("Escape"), "\"+ ADD FILES\"");
    }

    // The folder picker's CHOOSE, then NEW FOLDER, by clicks; a name typed
    // into the pop-over.
    bool openTheNewFolderPopoverAndType(const QString& name) {
        return clickUntilKeyboardIn(945, 379, "VLOutlineView") &&
               clickUntilKeyboardIn(931, 69, "INPopoverWindow#INPopoverWindow > vellora::VLTextField") && type(name);
    }

    // The first row's client chooser, clicked once the row is there, a
    // search for Alice typed into it, and Return once she is the one row.
    void chooseAliceForTheFirstRow() {
        ASSERT_TRUE(clickUntilKeyboardIn(460, 140, "\"Quick Search\"")) << log.constData();
        ASSERT_TRUE(type(QStringLiteral("alice")));
        ASSERT_TRUE(waitFor([this] {
            for (const auto& request : portal->requests())
                if (request.path == "/api/v1/clients" && request.rawQuery.find("alice") != std::string::npos)
                    return lastChoices() == 1;
            return false;
        })) << log.constData();
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Return"), "keyboard in vellora::VLWindow")) << log.constData();
    }

    // A file handed over by a second start, its client chosen from the
    // row's chooser by a search and Return.
    void addAFileForAlice() {
        QFile file(dir.path() + QStringLiteral("/return.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(QStringLiteral(VL_VELLORA_PROGRAM), {file.fileName()});
        ASSERT_TRUE(second.waitForFinished(20000));
        ASSERT_NO_FATAL_FAILURE(chooseAliceForTheFirstRow());
        ASSERT_TRUE(waitFor([this] { return count("GET", "/api/v1/clients/101/directories") >= 1; }));
    }

    // The id of the app's visible window whose title matches, or none.
    QByteArray windowMatching(const QString& pattern) {
        bool found = false;
        const QByteArray ids =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--pid"), QString::number(app.processId()), QStringLiteral("--name"), pattern},
                &found);
        return found ? ids.split('\n').first().trimmed() : QByteArray();
    }
    QByteArray windowNamed(const QString& title) {
        return windowMatching(QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$'));
    }

    // The window that has the X keyboard focus.
    QByteArray focusedWindow() { return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(); }

    // Waits for a dialog of that title to show with the keyboard in it.
    bool waitForDialogWithKeyboard(const QString& title) {
        QByteArray id;
        return waitFor([&] {
            id = windowNamed(title);
            return !id.isEmpty() && focusedWindow() == id;
        });
    }

    // Waits until the keyboard is in a file dialog's name field: the dialog
    // may have the X keyboard a while before it puts it there (on a busy
    // machine, long enough for the first typed letters to land elsewhere).
    bool waitForFileNameField() { return waitForKeyboardIn("#fileNameEdit"); }

    // Waits for the dialog to go and the main window to have the keyboard
    // again (the dialog unmaps a moment before the window asks for it).
    bool waitForDialogGone(const QString& title) {
        return waitFor([&] { return windowNamed(title).isEmpty(); });
    }
    bool waitForKeyboardInMainWindow() {
        return waitFor([&] {
            const QByteArray main = windowMatching(QStringLiteral("^Vellora v"));
            return !main.isEmpty() && focusedWindow() == main;
        });
    }

    // The middle of the filled blue button (normal or under the pointer)
    // inside the region, or none: the rows with a long run of its colour
    // (links and icons in that blue have no such runs).
    static std::optional<QPoint> blueButtonIn(const QImage& image, const QRect& region) {
        QRect found;
        const int right = std::min(image.width() - 1, region.right());
        for (int y = std::max(0, region.top()); y <= std::min(image.height() - 1, region.bottom()); ++y) {
            int runStart = -1;
            for (int x = std::max(0, region.left()); x <= right + 1; ++x) {
                const QRgb pixel = x <= right ? image.pixel(x, y) & 0xFFFFFF : 0;
                const bool blue = pixel == 0x1876D3 || pixel == 0x0F69C1;
                if (blue && runStart < 0) runStart = x;
                if (!blue && runStart >= 0) {
                    if (x - runStart >= 40) found |= QRect(runStart, y, x - runStart, 1);
                    runStart = -1;
                }
            }
        }
        if (found.width() < 40 || found.height() < 10) return std::nullopt;
        return found.center();
    }
};

// One click on a form's button, one request: the sign-in, its 2-step code,
// and a new folder made in the folder picker's pop-over (where the name
// field, disabled as the request goes out, used to hand the keyboard on as
// if Tab had been pressed, which submitted the name a second time).
TEST_F(VelloraProgramClickTest, OneClickOnSubmitSendsOneRequest) {
    // The 2-step account may make folders here.
    portal->withState([](portal::PortalState& state) {
        for (auto& user : state.firm("demo")->users)
            if (user["email"] == "otp@example.com") user["policy"]["can_create_directory"] = true;
        return 0;
    });
    start();
    if (HasFatalFailure()) return;

    // Sign in: the fields by keys, SIGN IN by a click.
    const QImage signIn = grab(QStringLiteral("sign-in.png"));
    ASSERT_FALSE(signIn.isNull());
    ASSERT_TRUE(clickAt(signIn.width() / 2, signIn.height() / 2 - 130));  // the firm field
    ASSERT_TRUE(type(QStringLiteral("demo")));
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), kField));
    ASSERT_TRUE(type(QStringLiteral("otp@example.com")));
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), kField));
    ASSERT_TRUE(type(QStringLiteral("otp-password")));
    const auto whole = [](const QImage& image) { return image.rect(); };
    const auto signInButton = waitForBlueButton(QStringLiteral("sign-in-filled.png"), whole);
    ASSERT_TRUE(signInButton) << "no SIGN IN button to click\n" << log.constData();
    const int movesBeforeSignIn = keyboardMoves();
    ASSERT_TRUE(clickAt(signInButton->x(), signInButton->y()));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/auth_tokens") >= 1; }));

    // The 2-step code typed into its dialog, VERIFY clicked.
    ASSERT_TRUE(waitFor([&] { return keyboardMoves() > movesBeforeSignIn + 1 && keyboardLine().contains(kField); }))
        << log.constData();
    ASSERT_TRUE(type(QStringLiteral("246810")));
    const auto verify = waitForBlueButton(QStringLiteral("two-step.png"), whole);
    ASSERT_TRUE(verify) << "no VERIFY button to click\n" << log.constData();
    ASSERT_TRUE(clickAt(verify->x(), verify->y()));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing filesList"); })) << log.constData();
    EXPECT_EQ(count("POST", "/api/v1/auth_tokens"), 2u) << "one without the code, one with it";

    // The drive offer: NO.
    ASSERT_TRUE(waitForKeyboardIn("\"YES\"")) << log.constData();
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("shift+Tab"), "\"NO\"")) << log.constData();
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("space"), "\"+ ADD FILES\"")) << log.constData();

    ASSERT_NO_FATAL_FAILURE(addAFileForAlice());

    // CHOOSE, then NEW FOLDER; the name typed, Submit clicked.
    ASSERT_TRUE(openTheNewFolderPopoverAndType(QStringLiteral("Letters")));
    std::optional<Geometry> dialog;
    ASSERT_TRUE(waitFor([&] {
        for (const Geometry& window : appWindows())
            if (window.height == 48) dialog = window;
        return dialog.has_value();
    })) << "no new-folder pop-over";
    const auto submit = waitForBlueButton(QStringLiteral("new-folder.png"), [&](const QImage&) {
        return QRect(dialog->x, dialog->y, dialog->width, dialog->height);
    });
    ASSERT_TRUE(submit) << "no Submit button in the pop-over";
    ASSERT_TRUE(clickAt(submit->x(), submit->y()));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/directories") >= 1; }));
    // The pop-over has closed and the keyboard is back in the window: a
    // second submit would have gone out by then.
    ASSERT_TRUE(waitFor([this] { return keyboardLine().contains("keyboard in vellora::VLWindow"); }))
        << log.constData();
    EXPECT_EQ(count("POST", "/api/v1/directories"), 1u);
    grab(QStringLiteral("new-folder-made.png"));
}

// Sign-in by keys after Sign Out: the form comes back with the firm and
// e-mail filled in and the keyboard in the password; Shift+Tab goes back to
// the e-mail, Tab on; password, Tab, Tab (the "remain logged in" chooser,
// SIGN IN), Space signs in. It used to go round the three fields only.
TEST_F(VelloraProgramClickTest, SignInByKeysAloneAfterSignOut) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());

    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+l")));
    ASSERT_TRUE(waitFor([this] { return logShows("") && log.count("vellora: showing signIn") == 2; }))
        << log.constData();
    ASSERT_TRUE(waitFor([this] { return count("DELETE", "/api/v1/sessions") == 1; }));
    ASSERT_TRUE(waitForKeyboardIn(kField)) << log.constData();
    for (const char* name : {"shift+Tab", "Tab"}) ASSERT_TRUE(pressMovingKeyboard(QString::fromLatin1(name), kField));
    ASSERT_TRUE(type(QStringLiteral("demo-password")));
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "autoLogoutOptionsTextInputView")) << log.constData();
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "\"SIGN IN\"")) << log.constData();
    ASSERT_TRUE(key(QStringLiteral("space")));
    EXPECT_TRUE(waitFor([this] { return logShows("") && log.count("vellora: showing filesList") == 2; }))
        << "signed in " << log.count("vellora: showing filesList")
        << " time(s); sign-ins sent: " << count("POST", "/api/v1/auth_tokens") << "\n"
        << log.constData();
    std::vector<std::string> logins;
    for (const auto& request : portal->requests())
        if (request.method == "POST" && request.path == "/api/v1/auth_tokens") logins.push_back(request.body);
    ASSERT_EQ(logins.size(), 2u) << "one sign-in before Sign Out, one after";
    EXPECT_NE(logins.back().find("demo@example.com"), std::string::npos) << logins.back();
    EXPECT_NE(logins.back().find("demo-password"), std::string::npos) << logins.back();
}

// The keyboard after a pop-over, without a window manager to hand it back:
// NEW FOLDER in the folder picker, a name, Return; then F5 refreshes.
TEST_F(VelloraProgramClickTest, KeyboardComesBackAfterTheNewFolderPopover) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());
    ASSERT_NO_FATAL_FAILURE(addAFileForAlice());

    // CHOOSE, NEW FOLDER, the name, Return.
    ASSERT_TRUE(openTheNewFolderPopoverAndType(QStringLiteral("Letters")));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/directories") == 1; }));
    // The folder made, the pop-over closes and the program gives the
    // keyboard back to its window.
    EXPECT_TRUE(waitFor([this] { return keyboardLine().contains("keyboard in vellora::VLWindow"); }))
        << "the keyboard is in: " << keyboardLine().constData();

    const std::size_t before = count("GET", "/api/v1/clients");
    ASSERT_TRUE(key(QStringLiteral("F5")));
    EXPECT_TRUE(waitFor([&] { return count("GET", "/api/v1/clients") > before; }, 10000))
        << "F5 sent no request: the keyboard went nowhere; client lists asked for: " << before;
    grab(QStringLiteral("after-new-folder.png"));
}

// The portal refuses a new folder's name: the Error dialog shows, and once
// it is closed by the keyboard the pop-over is back with the name typed and
// the keyboard in it, so that the name is put right and sent by keys alone.
TEST_F(VelloraProgramClickTest, ARefusedNewFolderComesBackAfterTheErrorWithItsName) {
    portal->addFault(
        {"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, 422,
         R"({"errors":{"general":[{"code":422,"message":"Name has already been taken","reason":"name"}]}})"});
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());
    ASSERT_NO_FATAL_FAILURE(addAFileForAlice());

    ASSERT_TRUE(openTheNewFolderPopoverAndType(QStringLiteral("Letters")));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/directories") == 1; }));
    ASSERT_TRUE(waitForKeyboardIn("\"OK, GOT IT\"")) << "no Error dialog\n" << log.constData();
    grab(QStringLiteral("refused-folder-error.png"));
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Return"), "INPopoverWindow#INPopoverWindow > vellora::VLTextField"))
        << "the pop-over is not back with the keyboard in its name\n"
        << log.constData();
    grab(QStringLiteral("refused-folder-back.png"));

    ASSERT_TRUE(type(QStringLiteral(" 2024")));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/directories") == 2; }, 10000))
        << "the name went nowhere after the error";
    std::string sent;
    for (const auto& request : portal->requests())
        if (request.method == "POST" && request.path == "/api/v1/directories") sent = request.body;
    EXPECT_NE(sent.find("\"name\":\"Letters 2024\""), std::string::npos) << sent;
    // Once the pop-over has closed, a second submit would have gone out.
    ASSERT_TRUE(waitFor([this] { return keyboardLine().contains("keyboard in vellora::VLWindow"); }))
        << log.constData();
    EXPECT_EQ(count("POST", "/api/v1/directories"), 2u);
}

// The keyboard after a file dialog, without a window manager to hand it
// back: however the dialog ends, the main window has the keyboard again and
// the next shortcut acts, with no click. Ctrl+O's dialog cancelled and
// accepted, Ctrl+Shift+O's cancelled, and the bulk upload's folder dialog
// cancelled and with a folder chosen, after which the keys are Tab and Sign
// Out's (the File menu's commands are off on the bulk screen).
TEST_F(VelloraProgramClickTest, KeyboardComesBackAfterEveryFileDialog) {
    const QString files = dir.path() + QStringLiteral("/files");
    const QString bulk = dir.path() + QStringLiteral("/bulk");
    ASSERT_TRUE(QDir().mkpath(files));
    ASSERT_TRUE(QDir().mkpath(bulk + QStringLiteral("/Alice Smith")));
    for (const QString& path : {files + QStringLiteral("/one.pdf"), bulk + QStringLiteral("/Alice Smith/letter.pdf")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    // The file dialogs open in the program's working folder.
    app.setWorkingDirectory(files);
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());

    // F5 refreshes the files list's data from the portal.
    auto refreshActs = [this] {
        const std::size_t before = count("GET", "/api/v1/clients");
        return key(QStringLiteral("F5")) && waitFor([&] { return count("GET", "/api/v1/clients") > before; });
    };
    struct Case {
        const char* name;
        const char* opens;
        QString title;
        QStringList answer;  // typed text (a leading "key:" is a key)
    };
    const Case cases[] = {
        {"Ctrl+O cancelled", "ctrl+o", QStringLiteral("File Upload"), {QStringLiteral("key:Escape")}},
        {"Ctrl+O accepted",
         "ctrl+o",
         QStringLiteral("File Upload"),
         {QStringLiteral("one.pdf"), QStringLiteral("key:Return")}},
        {"Ctrl+Shift+O cancelled", "ctrl+shift+o", QStringLiteral("Folder Upload"), {QStringLiteral("key:Escape")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(key(QString::fromLatin1(c.opens)));
        ASSERT_TRUE(waitForDialogWithKeyboard(c.title)) << "no " << c.title.toStdString() << " dialog";
        ASSERT_TRUE(waitForFileNameField()) << keyboardLine().constData();
        for (const QString& step : c.answer)
            ASSERT_TRUE(step.startsWith(QStringLiteral("key:")) ? key(step.mid(4)) : type(step));
        ASSERT_TRUE(waitForDialogGone(c.title));
        const bool back = waitForKeyboardInMainWindow();
        EXPECT_TRUE(back) << "the window has not the keyboard";
        EXPECT_TRUE(refreshActs()) << "F5 after the dialog sent nothing: the keyboard went nowhere\n"
                                   << (logShows(""), log.constData());
        // A click on the window's footer gives a lost keyboard back, so
        // that each dialog is judged on its own.
        if (!back) {
            ASSERT_TRUE(clickAt(540, 643) && waitForKeyboardInMainWindow());
        }
    }

    // The bulk upload's folder dialog, cancelled (the files list comes
    // back) and then with a folder typed and Return: each time a control
    // of the window has the keyboard, so that Tab moves it on.
    const QString title = QStringLiteral("Choose a folder to upload");
    const auto tabMovesOn = [this] {
        return waitForKeyboardIn("vellora::VLWindow") &&
               pressMovingKeyboard(QStringLiteral("Tab"), "vellora::VLWindow");
    };
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    ASSERT_TRUE(waitForDialogWithKeyboard(title)) << "no bulk upload folder dialog";
    ASSERT_TRUE(waitForFileNameField()) << keyboardLine().constData();
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitForDialogGone(title));
    EXPECT_TRUE(waitForKeyboardInMainWindow()) << "the window has not the keyboard";
    EXPECT_TRUE(tabMovesOn()) << "Tab after the cancelled bulk folder dialog went nowhere: "
                              << keyboardLine().constData();
    EXPECT_TRUE(refreshActs()) << "F5 after the cancelled bulk folder dialog sent nothing";

    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    ASSERT_TRUE(waitForDialogWithKeyboard(title)) << "no bulk upload folder dialog";
    ASSERT_TRUE(waitForFileNameField()) << keyboardLine().constData();
    ASSERT_TRUE(type(bulk));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitForDialogGone(title));
    EXPECT_TRUE(waitForKeyboardInMainWindow()) << "the window has not the keyboard";
    EXPECT_TRUE(tabMovesOn()) << "Tab after the bulk folder dialog went nowhere: " << keyboardLine().constData();
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+l")));
    EXPECT_TRUE(waitFor([this] { return count("DELETE", "/api/v1/sessions") == 1; }))
        << "Sign Out after the bulk upload's folder dialog sent nothing: the keyboard went nowhere\n"
        << (logShows(""), log.constData());
    grab(QStringLiteral("after-bulk-folder.png"));
}

// A bulk match left midway goes on: with every client search answering
// late, "← Back" (a real click) while the folders are being matched, then
// Bulk Upload again. The same tree comes back, no folder is asked for, and
// the portal receives a search for every folder, each folder's at most
// twice (the one whose answer the first screen did not wait for).
TEST_F(VelloraProgramClickTest, ABulkMatchLeftMidwayGoesOnWhenTheBulkScreenShowsAgain) {
    const QString bulk = dir.path() + QStringLiteral("/bulk");
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names.append(QStringLiteral("Nobody %1").arg(i));
        ASSERT_TRUE(QDir().mkpath(bulk + QLatin1Char('/') + names.last()));
        QFile file(bulk + QLatin1Char('/') + names.last() + QStringLiteral("/doc.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());
    portal->addFault(
        {"GET", "/api/v1/clients", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(1500)});
    const auto searches = [this] {
        std::vector<std::string> searched;
        for (const auto& request : portal->requests()) {
            const auto term = request.query.find("q[account_name_or_code_cont]");
            if (request.path == "/api/v1/clients" && term != request.query.end()) searched.push_back(term->second);
        }
        return searched;
    };

    const QString title = QStringLiteral("Choose a folder to upload");
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    ASSERT_TRUE(waitForDialogWithKeyboard(title)) << "no bulk upload folder dialog";
    ASSERT_TRUE(type(bulk));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitForDialogGone(title));
    ASSERT_TRUE(waitFor([&] { return !searches().empty(); })) << "the matching sent no search";
    // "← Back", clicked until the files list shows.
    const auto shows = [this](const QByteArray& screen) {
        logShows("");
        return int(log.count("vellora: showing " + screen));
    };
    const int listShown = shows("filesList");
    ASSERT_TRUE(waitFor([&] {
        if (!clickAt(82, 71)) return false;
        return waitFor([&] { return shows("filesList") > listShown; }, 3000);
    }));
    const std::size_t searchedAtBack = searches().size();
    ASSERT_LT(searchedAtBack, std::size_t(names.size())) << "the matching ended before Back: nothing to resume";

    const int bulkShown = shows("bulkUpload");
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    ASSERT_TRUE(waitFor([&] { return shows("bulkUpload") > bulkShown; })) << "Bulk Upload did not show again";
    EXPECT_TRUE(windowNamed(title).isEmpty()) << "a folder was asked for again";
    EXPECT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> searched = searches();
            return std::all_of(names.begin(), names.end(), [&](const QString& name) {
                return std::find(searched.begin(), searched.end(), name.toStdString()) != searched.end();
            });
        },
        60000))
        << "the matching did not go on: " << searches().size() << " searches";
    const std::vector<std::string> searched = searches();
    for (const QString& name : names)
        EXPECT_LE(std::count(searched.begin(), searched.end(), name.toStdString()), 2) << name.toStdString();
    grab(QStringLiteral("bulk-match-resumed.png"));
}

// A second bulk of the same folders, left by Back while its clients'
// folders are on their way, then Bulk Upload again during an outage that
// ends while the screen stays open. The first bulk matched every folder
// through the portal's search and stored each client's folders, and was
// discarded; the second matches from the store. Back, Bulk Upload again:
// each client's folders are asked for once more, the outage is one
// message, and once the portal answers again every look-up that had failed
// goes again by itself, one a client. Upload sends every file: no client
// is said to have no folder.
TEST_F(VelloraProgramClickTest, ASecondBulkLeftByBackAsksAgainForEveryClientsFoldersAndGoesOnAfterAnOutage) {
    constexpr int kClients = 8;
    const QString bulk = dir.path() + QStringLiteral("/bulk");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < kClients; ++i) ids.push_back(7001 + i);
    portal->withState([&ids](portal::PortalState& state) {
        auto& firm = *state.firm("demo");
        for (const std::int64_t id : ids) {
            const std::string name = "Acct " + std::to_string(id);
            firm.clients[id] = {{"id", id},
                                {"account_name", name},
                                {"full_name", name},
                                {"code", ""},
                                {"status", "online"},
                                {"email", nullptr},
                                {"created_at", portal::portalNow()},
                                {"updated_at", portal::portalNow()}};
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
    for (const std::int64_t id : ids) {
        const QString folder = bulk + QStringLiteral("/Acct %1").arg(id);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/doc.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    // The program keeps no download fresh: the second bulk asks for every
    // client's folders again at once, with no wait for the first answers
    // to grow older than the 5 s the program keeps them for otherwise.
    addedEnvironment.append({QStringLiteral("VELLORA_DOWNLOAD_CACHE_INTERVAL_MS"), QStringLiteral("0")});
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());
    const auto lookUpsOf = [this](std::int64_t id) {
        return count("GET", "/api/v1/clients/" + std::to_string(id) + "/directories");
    };
    const auto everyClient = [&](const std::function<bool(std::int64_t)>& holds) {
        return std::all_of(ids.begin(), ids.end(), holds);
    };
    const auto shows = [this](const QByteArray& screen) {
        logShows("");
        return int(log.count("vellora: showing " + screen));
    };
    const QString title = QStringLiteral("Choose a folder to upload");
    const auto chooseTheFolder = [&] {
        return key(QStringLiteral("ctrl+shift+b")) && waitForDialogWithKeyboard(title) && waitForFileNameField() &&
               type(bulk) && key(QStringLiteral("Return")) && waitForDialogGone(title);
    };

    // The first bulk: every folder searched for, each client's folders come.
    ASSERT_TRUE(chooseTheFolder()) << "no bulk upload folder dialog";
    ASSERT_TRUE(waitFor([&] { return everyClient([&](std::int64_t id) { return lookUpsOf(id) == 1; }); }, 60000))
        << "the first bulk did not ask for every client's folders";
    // Cancel, by keys: the question opens on CANCEL; YES, I'M SURE discards.
    for (int tab = 0; tab < 12 && !keyboardLine().contains("\"Cancel\""); ++tab)
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab")));
    ASSERT_TRUE(keyboardLine().contains("\"Cancel\"")) << keyboardLine().constData();
    const int listShown = shows("filesList");
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("space"), "\"CANCEL\"")) << keyboardLine().constData();
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "\"YES, I'M SURE\"")) << keyboardLine().constData();
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([&] { return shows("filesList") > listShown; })) << log.constData();

    // The same folders again: the clients' folders are asked for again,
    // and the portal answers late.
    portal->addFault(
        {"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(8000)});
    ASSERT_TRUE(waitForKeyboardInMainWindow());
    ASSERT_TRUE(chooseTheFolder()) << "no bulk upload folder dialog the second time";
    ASSERT_TRUE(waitFor([&] { return !everyClient([&](std::int64_t id) { return lookUpsOf(id) == 1; }); }))
        << "the second bulk asked for no folders";
    // "← Back", clicked until the files list shows.
    const int listShownAgain = shows("filesList");
    ASSERT_TRUE(waitFor([&] {
        if (!clickAt(82, 71)) return false;
        return waitFor([&] { return shows("filesList") > listShownAgain; }, 3000);
    }));
    std::map<std::int64_t, std::size_t> asked;
    for (const std::int64_t id : ids) asked[id] = lookUpsOf(id);
    // The portal fails every look-up from now on.
    portal->clearFaults();
    portal->addFault({"GET", "/api/v1/clients/*", 0, portal::Fault::Kind::status, 503, "{}"});

    // Bulk Upload again: the same tree, every client's folders asked for.
    const int bulkShown = shows("bulkUpload");
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    ASSERT_TRUE(waitFor([&] { return shows("bulkUpload") > bulkShown; })) << "Bulk Upload did not show again";
    EXPECT_TRUE(windowNamed(title).isEmpty()) << "a folder was asked for again";
    ASSERT_TRUE(waitFor([&] { return everyClient([&](std::int64_t id) { return lookUpsOf(id) > asked[id]; }); }))
        << "the clients' folders were not asked for again";
    // One message for the outage, closed by the keyboard.
    ASSERT_TRUE(waitForKeyboardIn("\"OK, GOT IT\"")) << log.constData();
    grab(QStringLiteral("bulk-second-outage.png"));
    ASSERT_TRUE(key(QStringLiteral("Return")));

    // The outage ends: the look-ups go again by themselves, one a client.
    std::map<std::int64_t, std::size_t> failed;
    for (const std::int64_t id : ids) failed[id] = lookUpsOf(id);
    portal->clearFaults();
    ASSERT_TRUE(
        waitFor([&] { return everyClient([&](std::int64_t id) { return lookUpsOf(id) > failed[id]; }); }, 60000))
        << "the look-ups did not go again once the portal answered";

    // Upload, clicked: every file goes (a question to wait for folders
    // still on their way is answered WAIT, and Upload clicked again).
    std::optional<QPoint> button;
    ASSERT_TRUE(waitFor(
        [&] {
            if (shows("bulkUploadReport") > 0) return true;
            if (keyboardLine().contains("\"WAIT\"")) {
                key(QStringLiteral("Return"));
                return false;
            }
            const QImage screen = grab(QStringLiteral("bulk-second.png"));
            if (screen.isNull() || !(button = blueButtonIn(screen, QRect(860, 640, 160, 60)))) return false;
            clickAt(button->x(), button->y());
            return waitFor([&] { return shows("bulkUploadReport") > 0 || keyboardLine().contains("\"WAIT\""); },
                           5000) &&
                   shows("bulkUploadReport") > 0;
        },
        90000))
        << log.constData();
    grab(QStringLiteral("bulk-second-report.png"));
    for (const std::int64_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(lookUpsOf(id), failed[id] + 1);
        EXPECT_EQ(count("POST", "/api/v1/clients/" + std::to_string(id) + "/documents/batch_create"), 1u);
    }
}

// Archives handed to the files list of the running program: one of hidden
// files only, one of a hidden file and a PDF. Each message that names the
// hidden files is answered with a real click; the PDF, for Alice, goes up
// with UPLOAD, alone: no zip, nothing hidden reaches the portal.
TEST_F(VelloraProgramClickTest, AnArchivesHiddenFilesNeverReachThePortal) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());

    const QString hidden = dir.path() + QStringLiteral("/hidden.zip");
    const QString mixed = dir.path() + QStringLiteral("/mixed.zip");
    for (const auto& [path, bytes] :
         {std::pair{hidden, rawZip({{.name = ".env", .data = "SECRET=1"},
                                    {.name = ".config/settings.ini", .data = "SECRET=2"},
                                    {.name = "folder/.secret.txt", .data = "SECRET=3"}})},
          std::pair{mixed, rawZip({{.name = ".env", .data = "SECRET=4"}, {.name = "a.pdf", .data = "%PDF-1.4 a"}})}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(VL_VELLORA_PROGRAM), {hidden, mixed});
    ASSERT_TRUE(second.waitForFinished(20000));

    // One message for each archive in the middle of the window, its OK
    // button clicked; the next one stands elsewhere, since it names fewer
    // files. UPLOAD is at the foot of the list.
    const QRect messages(300, 150, 430, 420);
    const QRect upload(512, 645, 100, 60);
    auto blueButton = [this](const QRect& region) {
        const QImage screen = grab(QStringLiteral("files.png"));
        return screen.isNull() ? std::nullopt : blueButtonIn(screen, region);
    };
    std::optional<QPoint> ok;
    for (int message = 0; message < 2; ++message) {
        SCOPED_TRACE(message);
        ASSERT_TRUE(waitFor([&] { return (ok = blueButton(messages)).has_value(); })) << "no message to answer";
        ASSERT_TRUE(clickAt(ok->x(), ok->y()));
        const QPoint clicked = *ok;
        ASSERT_TRUE(waitFor([&] { return blueButton(messages) != clicked; }));
    }
    EXPECT_FALSE(blueButton(messages)) << "a third message";
    // The zip's row is not left waiting with no client.
    EXPECT_FALSE(blueButton(upload));

    // The PDF's row, the only one, goes to Alice; UPLOAD sends it.
    ASSERT_NO_FATAL_FAILURE(chooseAliceForTheFirstRow());
    ASSERT_TRUE(waitFor([&] { return (ok = blueButton(upload)).has_value(); })) << "UPLOAD is not offered";
    ASSERT_TRUE(clickAt(ok->x(), ok->y()));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/clients/101/documents/batch_create") >= 1; }));

    QStringList sent;
    for (const auto& request : portal->requests()) {
        EXPECT_EQ(request.body.find("SECRET"), std::string::npos) << request.path;
        for (const auto& part : request.files) {
            sent.append(QString::fromStdString(part.filename));
            EXPECT_EQ(part.content.find("SECRET"), std::string::npos) << part.filename;
        }
    }
    EXPECT_EQ(sent, QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(count("POST", "/api/v1/clients/101/documents/batch_create"), 1u);
}

// An archive that cannot be unpacked (a Deflate64 entry, as Windows' own
// zipper writes) and holds hidden files is never sent whole: one message
// names them, its row stays held back, and UPLOAD sends only the document
// beside it, even with the same client given to both rows.
TEST_F(VelloraProgramClickTest, ARefusedArchiveWithHiddenFilesIsNeverSentWhole) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());

    const QString document = dir.path() + QStringLiteral("/w2.pdf");
    const QString archive = dir.path() + QStringLiteral("/Scans.zip");
    for (const auto& [path, bytes] : {std::pair{document, QByteArray("%PDF-1.4 w2")},
                                      std::pair{archive, rawZip({{.name = ".env", .data = "AWS_SECRET=abc123"},
                                                                 {.name = "scan.pdf", .data = "%PDF-1.4 scan"},
                                                                 {.name = "big.tif", .data = "xxxx", .method = 9}})}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(VL_VELLORA_PROGRAM), {document, archive});
    ASSERT_TRUE(second.waitForFinished(20000));

    const QRect messages(300, 150, 430, 420);
    const QRect upload(512, 645, 100, 60);
    auto blueButton = [this](const QRect& region) {
        const QImage screen = grab(QStringLiteral("refused.png"));
        return screen.isNull() ? std::nullopt : blueButtonIn(screen, region);
    };
    // The one message, naming the hidden file, answered.
    std::optional<QPoint> ok;
    ASSERT_TRUE(waitFor([&] { return (ok = blueButton(messages)).has_value(); })) << "no message";
    ASSERT_TRUE(clickAt(ok->x(), ok->y()));
    const QPoint clicked = *ok;
    ASSERT_TRUE(waitFor([&] { return blueButton(messages) != clicked; }));

    // The document's row (the first) goes to Alice; the same client offered
    // for the other row is taken, so the archive would be ready were it not
    // held back.
    ASSERT_NO_FATAL_FAILURE(chooseAliceForTheFirstRow());
    ASSERT_TRUE(waitFor([&] {
        if (const auto offer = blueButton(messages)) {
            clickAt(offer->x(), offer->y());
            return false;
        }
        return (ok = blueButton(upload)).has_value();
    })) << "UPLOAD is not offered";
    ASSERT_TRUE(clickAt(ok->x(), ok->y()));
    ASSERT_TRUE(waitFor([this] { return count("POST", "/api/v1/clients/101/documents/batch_create") >= 1; }));

    QStringList sent;
    for (const auto& request : portal->requests()) {
        EXPECT_EQ(request.body.find("AWS_SECRET"), std::string::npos) << request.path;
        for (const auto& part : request.files) {
            sent.append(QString::fromStdString(part.filename));
            EXPECT_EQ(part.content.find("AWS_SECRET"), std::string::npos) << part.filename;
        }
    }
    EXPECT_EQ(sent, QStringList{QStringLiteral("w2.pdf")});
}

// A file picked from the drive whose download the portal holds: its
// preview reads it off the window's thread, so the window answers keys
// while the portal says nothing.
TEST_F(VelloraProgramClickTest, APreviewOfADriveFileWhoseDownloadStallsNeverHoldsTheWindow) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
        QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        GTEST_SKIP() << "/dev/fuse or fusermount3 cannot be used here";
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(type(QStringLiteral("demo")) && pressMovingKeyboard(QStringLiteral("Tab"), kField) &&
                type(QStringLiteral("demo@example.com")) && pressMovingKeyboard(QStringLiteral("Tab"), kField) &&
                type(QStringLiteral("demo-password")) && key(QStringLiteral("Return")));
    ASSERT_TRUE(waitForKeyboardIn("\"YES\"")) << log.constData();
    // With the drive mounted the program's console goes into the drive's
    // log: the keyboard's lines are read there.
    const QString driveLog = home + QStringLiteral("/.local/state/Vellora/logs/Vellora_FUSE.log");
    const auto keyboardLines = [&] {
        QFile file(driveLog);
        if (!file.open(QIODevice::ReadOnly)) return QList<QByteArray>();
        QList<QByteArray> lines;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains("vellora: keyboard in ")) lines.append(line);
        return lines;
    };
    const auto lastLine = [&] {
        const QList<QByteArray> lines = keyboardLines();
        return lines.isEmpty() ? QByteArray() : lines.last();
    };
    const auto pressMoving = [&](const QString& name, const QByteArray& where, int ms = 30000) {
        const qsizetype before = keyboardLines().size();
        if (!key(name)) return false;
        return waitFor(
            [&] {
                const QList<QByteArray> lines = keyboardLines();
                return lines.size() > before && (where.isEmpty() || lines.last().contains(where));
            },
            ms);
    };
    ASSERT_TRUE(key(QStringLiteral("Return")));
    const QString mountPoint = home + QStringLiteral("/Vellora");
    QString document;
    ASSERT_TRUE(waitFor([&] {
        for (const QString& client : QDir(mountPoint).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const QString& folder : QDir(mountPoint + '/' + client).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QStringList pdfs =
                    QDir(mountPoint + '/' + client + '/' + folder).entryList({QStringLiteral("*.pdf")}, QDir::Files);
                if (!pdfs.isEmpty()) {
                    document = mountPoint + '/' + client + '/' + folder + '/' + pdfs.first();
                    return true;
                }
            }
        }
        return false;
    })) << "no PDF on the drive";

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(VL_VELLORA_PROGRAM), {document});
    ASSERT_TRUE(second.waitForFinished(20000));
    // Tab to the list, its one row chosen; then the portal holds every
    // download. Space opens the preview, which waits for it; the window
    // answers Escape, and the same again.
    for (int tab = 0; tab < 8 && !lastLine().contains("fileUploadsTableView"); ++tab)
        ASSERT_TRUE(pressMoving(QStringLiteral("Tab"), {})) << lastLine().constData();
    ASSERT_TRUE(lastLine().contains("fileUploadsTableView")) << lastLine().constData();
    portal::Fault stall;
    stall.method = "GET";
    stall.path = "/app/clients/*";
    stall.kind = portal::Fault::Kind::stall;
    stall.delay = std::chrono::seconds(60);
    const auto downloads = [&] {
        int n = 0;
        for (const auto& request : portal->requests())
            if (request.method == "GET" && request.path.rfind("/app/clients/", 0) == 0) ++n;
        return n;
    };
    const int before = downloads();
    portal->addFault(stall);
    // The drive gives up on the portal after half a minute: a window held
    // by the read would answer only then, so the window must answer well
    // before.
    constexpr int kAnswer = 15000;
    ASSERT_TRUE(pressMoving(QStringLiteral("space"), {}, kAnswer)) << lastLine().constData();
    ASSERT_TRUE(waitFor([&] { return downloads() > before; })) << "the preview never asked for the document";
    ASSERT_TRUE(pressMoving(QStringLiteral("Escape"), "fileUploadsTableView", kAnswer)) << lastLine().constData();
    ASSERT_TRUE(pressMoving(QStringLiteral("space"), {}, kAnswer)) << lastLine().constData();
    ASSERT_TRUE(pressMoving(QStringLiteral("Escape"), "fileUploadsTableView", kAnswer)) << lastLine().constData();
    // The held download fails as the portal goes, so the program quits
    // without waiting for it.
    portal->stop();
}

// Escape typed into a text field: on a screen (the sign-in password, an
// upload's File Name and Description) the keyboard stays in the field and
// typing goes on; in a dialog (a new bill's amount) the dialog closes and the
// keyboard is back on the bill list it came from, where the next Escape acts.
TEST_F(VelloraProgramClickTest, EscapeInAFieldClosesItsDialogOrLeavesTheKeyboardInTheField) {
    start();
    if (HasFatalFailure()) return;
    // The password typed in two halves with Escape between; Return signs in.
    ASSERT_TRUE(type(QStringLiteral("demo")) && pressMovingKeyboard(QStringLiteral("Tab"), kField) &&
                type(QStringLiteral("demo@example.com")) && pressMovingKeyboard(QStringLiteral("Tab"), kField));
    ASSERT_TRUE(type(QStringLiteral("demo-pass")) && key(QStringLiteral("Escape")) && type(QStringLiteral("word")) &&
                key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing filesList"); }))
        << "no sign-in: the keys after Escape went nowhere; the keyboard is in: " << keyboardLine().constData();
    std::string signIn;
    for (const auto& request : portal->requests())
        if (request.method == "POST" && request.path == "/api/v1/auth_tokens") signIn = request.body;
    EXPECT_NE(signIn.find("\"demo-password\""), std::string::npos) << signIn;
    ASSERT_TRUE(waitForKeyboardIn("\"YES\"") && pressMovingKeyboard(QStringLiteral("Escape"), "\"+ ADD FILES\""));
    ASSERT_NO_FATAL_FAILURE(addAFileForAlice());

    // The upload form's fields, one after the other: text, Escape, more
    // text, then Tab must move on from the field.
    ASSERT_TRUE(clickUntilKeyboardIn(700, 132, kField)) << log.constData();  // File Name
    ASSERT_TRUE(key(QStringLiteral("Up")));                                  // from no row, Up marks the last
    struct Field {
        const char* name;
        const char* before;
        const char* after;
        const char* next;  // where Tab goes from the field
    } fields[] = {
        {"File Name", "x", "y", "> vellora::MultilineTextField"},
        {"Description", "d", "e", "destinationsPopoverIdentifier"},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        ASSERT_TRUE(type(QString::fromLatin1(field.before)) && key(QStringLiteral("Escape")) &&
                    type(QString::fromLatin1(field.after)));
        EXPECT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), field.next))
            << "the keyboard is in: " << keyboardLine().constData();
    }
    // The last folder of the destination list, "Tax Returns", where the
    // firm's own papers go with their options (a bill among them). The list
    // marks the record's folder a moment after it shows, and the keys may
    // come before or after that: the first Ctrl+End goes from no row to the
    // first, and from a row to the last; the second, to the last.
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("space"), "INPopoverWindow")) << log.constData();
    ASSERT_TRUE(key(QStringLiteral("ctrl+End")) && key(QStringLiteral("ctrl+End")));
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Return"), "destinationsPopoverIdentifier")) << log.constData();

    // A new bill: "Lock to bill", reached by the keyboard once it is there
    // wherever the form has put it; NEW BILL, an amount, Escape.
    const QByteArray lockToBill = "> QCheckBox \"Lock to bill\"";
    for (int tab = 0; tab < 12 && !keyboardLine().contains(lockToBill); ++tab)
        ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"))) << keyboardLine().constData();
    ASSERT_TRUE(keyboardLine().contains(lockToBill)) << "the form offers no bill: " << keyboardLine().constData();
    ASSERT_TRUE(key(QStringLiteral("space")));
    ASSERT_TRUE(waitForKeyboardIn("> vellora::VLTableView")) << log.constData();
    // The bill list is on screen, NEW BILL above it: one click.
    ASSERT_TRUE(clickAt(942, 68));
    ASSERT_TRUE(waitForKeyboardIn(kField)) << log.constData();
    ASSERT_TRUE(type(QStringLiteral("12")));
    EXPECT_TRUE(pressMovingKeyboard(QStringLiteral("Escape"), "> vellora::VLTableView"))
        << "the dialog did not close onto the bill list; the keyboard is in: " << keyboardLine().constData();
    grab(QStringLiteral("escape-new-bill.png"));
    // The next key acts: Escape leaves the bill list for the form.
    EXPECT_TRUE(pressMovingKeyboard(QStringLiteral("Escape"), "> QCheckBox")) << log.constData();
    EXPECT_EQ(count("POST", "/api/v1/clients/101/bills"), 0u);

    // What was typed around each Escape is what goes up.
    ASSERT_TRUE(key(QStringLiteral("ctrl+u")));
    // The portal lists a request as it arrives and adds its body once it has
    // answered it: the body is read once it is there.
    std::string created;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& request : portal->requests())
            if (request.path == "/api/v1/clients/101/documents/batch_create") created = request.body;
        return !created.empty();
    })) << log.constData();
    EXPECT_EQ(count("POST", "/api/v1/clients/101/documents/batch_create"), 1u);
    EXPECT_NE(created.find("\"returnxy.pdf\""), std::string::npos) << created;
    EXPECT_NE(created.find("\"de\""), std::string::npos) << created;
}

// New screens open with the keyboard on their first control, and a choice
// made with the mouse in a chooser's list gives the keyboard back to the
// chooser: the client and the destination chosen by clicks, UPLOAD clicked
// (Upload History: "← Back", and Space goes back), and a bulk upload clicked
// (the report: "Download Report", and Space opens its dialog).
TEST_F(VelloraProgramClickTest, NewScreensAndMouseChoicesLeaveTheKeyboardOnAControl) {
    const QString bulk = dir.path() + QStringLiteral("/bulk");
    for (const QString& path :
         {bulk + QStringLiteral("/Alice Smith/letter.pdf"), bulk + QStringLiteral("/Nobody Here/note.txt")}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    QFile upload(dir.path() + QStringLiteral("/return.pdf"));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("%PDF-1.4\n");
    upload.close();
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(signInByKeys());
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(QStringLiteral(VL_VELLORA_PROGRAM), {upload.fileName()});
    ASSERT_TRUE(second.waitForFinished(20000));

    // Alice, clicked in the row's client list.
    ASSERT_TRUE(clickUntilKeyboardIn(460, 140, "\"Quick Search\"")) << log.constData();
    ASSERT_TRUE(waitFor([this] { return lastChoices() == 3; })) << log.constData();
    ASSERT_TRUE(clickAt(426, 241));
    EXPECT_TRUE(waitForKeyboardIn("clientsPopoverIdentifier"))
        << "the keyboard is in: " << keyboardLine().constData() << "\n"
        << log.constData();
    ASSERT_TRUE(waitFor([this] { return count("GET", "/api/v1/clients/101/directories") >= 1; }));
    // The first destination, clicked in its list; Tab goes on from the
    // chooser to the folder's CHOOSE.
    ASSERT_TRUE(clickUntilKeyboardIn(808, 297, "INPopoverWindow")) << log.constData();
    ASSERT_TRUE(clickAt(670, 351));
    EXPECT_TRUE(waitForKeyboardIn("destinationsPopoverIdentifier"))
        << "the keyboard is in: " << keyboardLine().constData();
    EXPECT_TRUE(pressMovingKeyboard(QStringLiteral("Tab"), "\"CHOOSE\"")) << keyboardLine().constData();

    // UPLOAD clicked: the history opens on "← Back"; Space goes back.
    std::optional<QPoint> button;
    ASSERT_TRUE(waitFor([&] {
        const QImage screen = grab(QStringLiteral("files.png"));
        return !screen.isNull() && (button = blueButtonIn(screen, QRect(512, 645, 100, 60))).has_value();
    })) << "UPLOAD is not offered";
    ASSERT_TRUE(clickAt(button->x(), button->y()));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing uploadHistory"); })) << log.constData();
    EXPECT_TRUE(waitForKeyboardIn("\"\xE2\x86\x90 Back\""))
        << "the history opened with the keyboard in: " << keyboardLine().constData();
    ASSERT_TRUE(key(QStringLiteral("space")));
    EXPECT_TRUE(waitFor([this] { return logShows("") && log.count("vellora: showing filesList") == 2; }))
        << log.constData();

    // A bulk upload of a matched and an unmatched folder, Upload clicked
    // once both were searched: the report opens on "Download Report", and
    // Space opens its dialog.
    ASSERT_TRUE(waitForKeyboardIn("\"+ ADD FILES\"")) << log.constData();
    ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
    const QString title = QStringLiteral("Choose a folder to upload");
    ASSERT_TRUE(waitForDialogWithKeyboard(title)) << "no bulk upload folder dialog";
    ASSERT_TRUE(type(bulk) && key(QStringLiteral("Return")));
    ASSERT_TRUE(waitForDialogGone(title));
    // Alice is known from her row; the other folder is searched for.
    const auto searchedForNobody = [this] {
        for (const auto& request : portal->requests())
            if (request.path == "/api/v1/clients" && request.rawQuery.find("Nobody") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(searchedForNobody)) << log.constData();
    ASSERT_TRUE(waitFor([&] {
        const QImage screen = grab(QStringLiteral("bulk.png"));
        return !screen.isNull() && (button = blueButtonIn(screen, QRect(860, 640, 160, 60))).has_value();
    })) << "Upload is not offered";
    ASSERT_TRUE(clickAt(button->x(), button->y()));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing bulkUploadReport"); }, 60000)) << log.constData();
    EXPECT_TRUE(waitForKeyboardIn("\"Download Report\""))
        << "the report opened with the keyboard in: " << keyboardLine().constData();
    grab(QStringLiteral("bulk-report.png"));
    ASSERT_TRUE(key(QStringLiteral("space")));
    EXPECT_TRUE(waitForDialogWithKeyboard(QStringLiteral("Save Report"))) << log.constData();
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    EXPECT_TRUE(waitForDialogGone(QStringLiteral("Save Report")));
    EXPECT_TRUE(waitForKeyboardIn("\"Download Report\"")) << keyboardLine().constData();
}

// On a screen its own size fills (1024x720), a window manager's title bar
// would push the window's bottom, and its buttons there, past the screen's
// edge: once framed, the window is fitted into the screen's free area,
// frame and all.
TEST_F(VelloraProgramClickTest, TheWindowAndItsFrameSitOnAScreenItsSizeFills) {
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) GTEST_SKIP() << "openbox is not installed";
    QProcess windowManager;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    windowManager.setProcessEnvironment(env);
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted());
    struct StopOnLeaving {
        QProcess& process;
        ~StopOnLeaving() {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    } stop{windowManager};
    // The window manager is running once it has named itself on the root.
    ASSERT_TRUE(waitFor([this] {
        return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains("window id");
    })) << "openbox did not start";
    start();
    if (HasFatalFailure()) return;
    const QString id =
        QString::fromLatin1(run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Vellora v")})
                                .split('\n')
                                .first()
                                .trimmed());
    ASSERT_FALSE(id.isEmpty());
    // The frame: the window's inner area from xwininfo, its edges from the
    // window manager's _NET_FRAME_EXTENTS (left, right, top, bottom).
    QRect frame;
    auto frameOnScreen = [&] {
        const QByteArray info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        const QByteArray extents =
            run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
        const QRegularExpression number(QStringLiteral("(-?\\d+)"));
        auto valueAfter = [&](const char* label) {
            const qsizetype at = info.indexOf(label);
            if (at < 0) return -1;
            return number.match(QString::fromLatin1(info.mid(at + qstrlen(label), 16))).captured(1).toInt();
        };
        const qsizetype equals = extents.indexOf('=');
        if (equals < 0) return false;
        QList<int> edges;
        for (const QByteArray& part : extents.mid(equals + 1).split(',')) edges.append(part.trimmed().toInt());
        if (edges.size() != 4) return false;
        frame = QRect(valueAfter("Absolute upper-left X:") - edges[0], valueAfter("Absolute upper-left Y:") - edges[2],
                      valueAfter("Width:") + edges[0] + edges[1], valueAfter("Height:") + edges[2] + edges[3]);
        return QRect(0, 0, 1024, 720).contains(frame);
    };
    EXPECT_TRUE(waitFor(frameOnScreen, 15000))
        << "the window's frame lies at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << ", past the 1024x720 screen";
    grab(QStringLiteral("window-framed-on-1024x720.png"));
}

class VelloraProgramBulkExitTest : public VelloraProgramClickTest {
protected:
    // A bulk run of two files for Alice Smith (in a sub-folder the run
    // makes on the portal first) and one for a folder no client matched,
    // started with the portal holding the first folder it makes: the run is
    // in its first phase, no file sent yet.
    void startABulkRunHeldAtItsFirstFolder() {
        const QString bulk = dir.path() + QStringLiteral("/bulk");
        for (const QString& path :
             {bulk + QStringLiteral("/Alice Smith/2024/one.pdf"), bulk + QStringLiteral("/Alice Smith/2024/two.pdf"),
              bulk + QStringLiteral("/Nobody Here/note.pdf")}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
        }
        start();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(signInByKeys());
        ASSERT_TRUE(key(QStringLiteral("ctrl+shift+b")));
        const QString title = QStringLiteral("Choose a folder to upload");
        ASSERT_TRUE(waitForDialogWithKeyboard(title)) << "no bulk upload folder dialog";
        ASSERT_TRUE(type(bulk) && key(QStringLiteral("Return")));
        ASSERT_TRUE(waitForDialogGone(title));
        // Both folders searched for, Alice's folders loaded: Upload is offered.
        const auto searchedForNobody = [this] {
            for (const auto& request : portal->requests())
                if (request.path == "/api/v1/clients" && request.rawQuery.find("Nobody") != std::string::npos)
                    return true;
            return false;
        };
        ASSERT_TRUE(waitFor(searchedForNobody)) << log.constData();
        std::optional<QPoint> button;
        ASSERT_TRUE(waitFor([&] {
            const QImage screen = grab(QStringLiteral("bulk.png"));
            return !screen.isNull() && (button = blueButtonIn(screen, QRect(860, 640, 160, 60))).has_value();
        })) << "Upload is not offered";
        portal->holdRequests("POST", "/api/v1/directories");
        ASSERT_TRUE(clickAt(button->x(), button->y()));
        ASSERT_TRUE(waitFor([this] { return portal->heldRequests() == 1; })) << log.constData();
        grab(QStringLiteral("bulk-folder-phase.png"));
    }
    std::size_t blobsSent() { return count("POST", "/api/v1/blobs"); }
};

// Ctrl+Q while the run makes its folders: its two files count as going
// (the unmatched folder's file does not), the program asks, and QUIT ANYWAY
// says in the log that both were stopped before they were sent.
TEST_F(VelloraProgramBulkExitTest, QuitDuringBulksFolderPhaseAsksAndSaysWhatItStopped) {
    ASSERT_NO_FATAL_FAILURE(startABulkRunHeldAtItsFirstFolder());
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("ctrl+q"), "\"WAIT FOR UPLOADS\"")) << log.constData();
    grab(QStringLiteral("bulk-quit-question.png"));
    EXPECT_EQ(app.state(), QProcess::Running);
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("shift+Tab"), "\"QUIT ANYWAY\"")) << log.constData();
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
    logShows("");
    EXPECT_TRUE(
        log.contains("vellora: quit with 2 upload(s) still going: 2 stopped before they were sent, 0 in "
                     "flight"))
        << log.constData();
    portal->releaseHeldRequests();
    EXPECT_EQ(blobsSent(), 0u);
}

// SIGTERM in the same phase: nobody to ask; it quits at once and the log
// names the run's files it stopped.
TEST_F(VelloraProgramBulkExitTest, SigtermDuringBulksFolderPhaseSaysWhatItStopped) {
    ASSERT_NO_FATAL_FAILURE(startABulkRunHeldAtItsFirstFolder());
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
    logShows("");
    EXPECT_TRUE(
        log.contains("vellora: SIGTERM: quitting with 2 upload(s) still going: 2 stopped before they were "
                     "sent, 0 in flight"))
        << log.constData();
    EXPECT_EQ(app.exitCode(), 0);
    portal->releaseHeldRequests();
    EXPECT_EQ(blobsSent(), 0u);
}

// WAIT FOR UPLOADS while the portal holds the run's first folder make: the
// window says a quit is pending and what is left, and the program keeps
// running; SIGTERM then stops it without sending the folder makes that had
// not gone out.
TEST_F(VelloraProgramBulkExitTest, WaitingQuitIsShownAndAStopSendsNothingMore) {
    ASSERT_NO_FATAL_FAILURE(startABulkRunHeldAtItsFirstFolder());
    ASSERT_TRUE(pressMovingKeyboard(QStringLiteral("ctrl+q"), "\"WAIT FOR UPLOADS\"")) << log.constData();
    grab(QStringLiteral("bulk-quit-question-live.png"));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(waitFor([this] { return logShows("vellora: quitting once 2 upload(s) have ended"); }))
        << log.constData();
    grab(QStringLiteral("bulk-quit-pending.png"));
    EXPECT_EQ(app.state(), QProcess::Running);
    const std::size_t folderMakes = count("POST", "/api/v1/directories");
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000)) << log.constData();
    logShows("");
    EXPECT_TRUE(
        log.contains("vellora: SIGTERM: quitting with 2 upload(s) still going: 2 stopped before they were "
                     "sent, 0 in flight, 1 folder make(s) in flight"))
        << log.constData();
    portal->releaseHeldRequests();
    EXPECT_EQ(count("POST", "/api/v1/directories"), folderMakes);
    EXPECT_EQ(blobsSent(), 0u);
}

}  // namespace
}  // namespace vellora::test
