/*
 * Checks launch at login through the desktop entry that stands for it on disk: its text, the
 * quoting of the helper's path, which texts read back as on, and the signals of a switch. The
 * entry file is the state that separate VLLaunchAtLogin objects share, so a test changes it
 * through one object or by hand and reads it through a new one. A private config home holds the
 * file.
 */
#include "services/session/VLLaunchAtLogin.h"

#include "QtPrinters.h"
#include "SessionTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vellora;

namespace {

class VLLaunchAtLoginTest : public testing::Test {
protected:
    void SetUp() override { VLLaunchAtLogin::setLauncherProgram(home_.root() + QStringLiteral("/bin/LoginLauncher")); }
    void TearDown() override { VLLaunchAtLogin::setLauncherProgram(QString()); }

    // A missing or unreadable file gives an empty text, so the caller's check of the content is
    // what fails.
    QByteArray entryText() const {
        QFile file(VLLaunchAtLogin::autostartEntryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeEntry(const QByteArray& text) {
        QDir().mkpath(home_.configHome() + QStringLiteral("/autostart"));
        QFile file(VLLaunchAtLogin::autostartEntryPath());
        // ASSERT_TRUE leaves only this helper, not the calling test. WriteOnly truncates, so each
        // text fully replaces the one before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    test::PrivateConfigHome home_;
};

TEST_F(VLLaunchAtLoginTest, SwitchingOnWritesAnAutostartEntryForTheHelperAndOffRemovesIt) {
    EXPECT_EQ(VLLaunchAtLogin::autostartEntryPath(),
              home_.configHome() + QStringLiteral("/autostart/vellora-launcher.desktop"));
    VLLaunchAtLogin launchAtLogin;
    EXPECT_FALSE(launchAtLogin.enabled());
    QSignalSpy changes(&launchAtLogin, &VLLaunchAtLogin::enabledChanged);

    launchAtLogin.setEnabled(true);
    EXPECT_TRUE(launchAtLogin.enabled());
    const QByteArray entry = entryText();
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(home_.root()) + "/bin/LoginLauncher\"\n"))
        << entry.constData();
    EXPECT_TRUE(VLLaunchAtLogin().enabled());  // a new switch reads it back

    launchAtLogin.setEnabled(false);
    EXPECT_FALSE(launchAtLogin.enabled());
    EXPECT_FALSE(QFileInfo::exists(VLLaunchAtLogin::autostartEntryPath()));
    EXPECT_FALSE(VLLaunchAtLogin().enabled());

    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0][0].toBool(), true);
    EXPECT_EQ(changes[1][0].toBool(), false);
}

TEST_F(VLLaunchAtLoginTest, SwitchingToTheCurrentStateTouchesNothing) {
    VLLaunchAtLogin launchAtLogin;
    QSignalSpy changes(&launchAtLogin, &VLLaunchAtLogin::enabledChanged);
    launchAtLogin.setEnabled(false);
    EXPECT_EQ(changes.size(), 0);
    EXPECT_FALSE(QFileInfo::exists(home_.configHome() + QStringLiteral("/autostart")));
}

TEST_F(VLLaunchAtLoginTest, AFailedSwitchKeepsTheStateAndTellsObserversAgain) {
    QDir().mkpath(home_.configHome());
    // A plain file in the folder's place makes the entry impossible to create for any user, which
    // permission bits would not do for root.
    QFile blocker(home_.configHome() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    VLLaunchAtLogin launchAtLogin;
    QSignalSpy changes(&launchAtLogin, &VLLaunchAtLogin::enabledChanged);
    launchAtLogin.setEnabled(true);
    EXPECT_FALSE(launchAtLogin.enabled());
    // The signal comes although the value never changed, so that a control which already shows on
    // can go back to off.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].toBool(), false);
}

TEST_F(VLLaunchAtLoginTest, OnlyOurEnabledEntryReadsOn) {
    const QByteArray ours = VLLaunchAtLogin::autostartEntry(VLLaunchAtLogin::launcherProgram());
    struct Case {
        const char* name;
        QByteArray text;
        bool on;
    };
    // Most rows change one thing in the entry the class itself writes, so that change alone turns
    // it off. The copy in the third row is needed because replace() edits in place. The row with
    // the label in another group keeps the text from the label onwards and puts a different group
    // header above it.
    const Case cases[] = {
        {"ours", ours, true},
        {"hidden", ours + "Hidden=true\n", false},
        {"switched off", QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"),
         false},
        {"another label", QByteArray(ours).replace("com.", "org."), false},
        {"no label", "[Desktop Entry]\nType=Application\nExec=LoginLauncher\n", false},
        {"label in another group", "[Other]\n" + ours.mid(ours.indexOf("X-Vellora-Label")), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.text);
        EXPECT_EQ(VLLaunchAtLogin().readCurrentState(), c.on);
    }
}

TEST_F(VLLaunchAtLoginTest, HelperPathIsQuotedForTheExecLine) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two escapes are applied in turn. Inside the quotes a backslash goes before a quote, dollar,
    // backtick or backslash; then each backslash is doubled, as desktop entry strings require. One
    // backslash in the path thus becomes two and then four. A percent sign is doubled because a
    // single one starts a field code.
    const Case cases[] = {
        {"/opt/Vellora/LoginLauncher", R"(Exec="/opt/Vellora/LoginLauncher")"},
        {"/home/a b/LoginLauncher", R"(Exec="/home/a b/LoginLauncher")"},
        {"/x/\"q\"/L", R"(Exec="/x/\\"q\\"/L")"},
        {"/x/$HOME/`id`/L", R"(Exec="/x/\\$HOME/\\`id\\`/L")"},
        {"/x/100%/L", R"(Exec="/x/100%%/L")"},
        {"/x/back\\slash/L", R"(Exec="/x/back\\\\slash/L")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QByteArray entry = VLLaunchAtLogin::autostartEntry(QString::fromUtf8(c.path));
        EXPECT_TRUE(entry.contains(QByteArray("\n") + c.exec + "\n")) << entry.constData();
    }
    // A line break in the path would end the Exec line and make the rest a key of its own, here
    // Hidden=true, so no entry is produced at all.
    EXPECT_TRUE(VLLaunchAtLogin::autostartEntry(QStringLiteral("/x/\nHidden=true/L")).isEmpty());
}

}  // namespace
