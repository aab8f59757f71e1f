// What the tests of the real vellora program share: a fake portal over real
// sockets, an Xvfb display of the test's own, a throw-away home, the
// program's environment pointed at the portal, and xdotool on that display.

#pragma once

#include "FakePortal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace vellora::test {

inline bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qWait(50);
    }
    return true;
}

class RealProgramFixture : public ::testing::Test {
protected:
    static bool displayToolsInstalled() {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    }

    // Starts the demo portal and an Xvfb screen of the given size on a free
    // display, and makes the home and runtime folders.
    void startPortalAndDisplay(const QString& screen) {
        portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port = portal->start();
        ASSERT_GT(port, 0);

        // Xvfb takes a free display itself and says its number: tests (ours
        // run side by side, and other programs' screens) that looked for a
        // free number and then started a server on it could pick the same
        // one, and the loser went on talking to the other's screen.
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb.waitForStarted());
        QByteArray number;
        ASSERT_TRUE(waitFor([&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n');
        })) << "Xvfb named no display";
        display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        ASSERT_TRUE(waitFor([this] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)); }));

        home = dir.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        QDir().mkpath(dir.path() + QStringLiteral("/runtime"));
        QDir().mkpath(dir.path() + QStringLiteral("/tmp"));
        QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void stopDisplayAndPortal() {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished();
        }
        if (portal) portal->stop();
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
        // What the program keeps in its temporary folder (unpacked archives)
        // goes with the test's own folder.
        env.insert(QStringLiteral("TMPDIR"), dir.path() + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("VELLORA_SERVER_URL"), QStringLiteral("http://portal.test:%1").arg(port));
        env.insert(QStringLiteral("VELLORA_CONNECT_TO"), QStringLiteral("127.0.0.1:%1").arg(port));
        // Each move of the keyboard is a line of the log, which the tests
        // wait on before their next key.
        env.insert(QStringLiteral("VELLORA_TRACE_KEYBOARD"), QStringLiteral("1"));
        env.insert(QStringLiteral("VELLORA_UPDATE_FEED_URL"),
                   QStringLiteral("http://portal.test:%1/appcast.xml").arg(port));
        for (const auto& [name, value] : addedEnvironment) env.insert(name, value);
        return env;
    }

    // Starts the program and waits for its sign-in window to be on screen.
    void startAtSignIn() {
        app.setProcessEnvironment(environment());
        app.start(QStringLiteral(VL_VELLORA_PROGRAM), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(waitFor([this] { return logShows("vellora: showing signIn"); })) << log.constData();
        ASSERT_TRUE(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                             QStringLiteral("^Vellora v")}));
    }

    // A tool run on our display; its output, and in ok whether it ended well.
    QByteArray run(const QString& program, const QStringList& arguments, bool* ok = nullptr) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        tool.setProcessEnvironment(env);
        tool.start(program, arguments);
        const bool done = tool.waitForFinished(20000) && tool.exitCode() == 0;
        if (ok) *ok = done;
        return tool.readAllStandardOutput();
    }

    bool xdotool(const QStringList& arguments) {
        bool ok = false;
        run(QStringLiteral("xdotool"), arguments, &ok);
        return ok;
    }

    bool logShows(const QByteArray& line) {
        log += app.readAllStandardError();
        return log.contains(line);
    }

    // The program logs each move of the keyboard ("vellora: keyboard in
    // <window> > <control>", or "nothing"): how many so far, and the last.
    int keyboardMoves() {
        logShows("");
        return int(log.count("vellora: keyboard in "));
    }
    QByteArray keyboardLine() {
        logShows("");
        const auto start = log.lastIndexOf("vellora: keyboard in ");
        if (start < 0) return {};
        return log.mid(start, log.indexOf('\n', start) - start);
    }

    // Waits until the keyboard is in a control whose line holds `where`.
    bool waitForKeyboardIn(const QByteArray& where, int ms = 30000) {
        return waitFor([&] { return keyboardLine().contains(where); }, ms);
    }

    // Presses a key that moves the keyboard and waits until it has moved, to
    // a control whose line holds `where` when one is named: the next key
    // then lands where it is meant to however slowly the program follows.
    bool pressMovingKeyboard(const QString& key, const QByteArray& where = {}) {
        const int before = keyboardMoves();
        if (!xdotool({QStringLiteral("key"), key})) return false;
        return waitFor([&] { return keyboardMoves() > before && (where.isEmpty() || keyboardLine().contains(where)); });
    }

    // A chooser's list logs its rows each time it is filled ("vellora:
    // choices N in <list>"): how many such lines so far, and the last count.
    int choicesLines() {
        logShows("");
        return int(log.count("vellora: choices "));
    }
    int lastChoices() {
        logShows("");
        const auto start = log.lastIndexOf("vellora: choices ");
        if (start < 0) return -1;
        return log.mid(start + 17, log.indexOf(' ', start + 17) - start - 17).toInt();
    }

    // Set in the program's environment on top of the above, by a test
    // that needs more of it before it starts the program.
    QList<std::pair<QString, QString>> addedEnvironment;
    QTemporaryDir dir;
    QString home;
    QString display;
    QProcess xvfb;
    QProcess app;
    QByteArray log;
    std::unique_ptr<portal::FakePortal> portal;
    int port = 0;
};

}  // namespace vellora::test
