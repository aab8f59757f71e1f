// A crash leaves one line in the log file and on the standard error the app
// started with, even when standard error has been handed to the drive's
// capture, and the process still ends by its signal.

#include "shell/CrashLog.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace vellora::test {
namespace {

// The crash happens in a child process, since it has to end by its signal without taking the test
// down. CrashExit proves that end; a normal return would give NormalExit.
TEST(CrashLogTest, FatalSignalsWriteOneLineToTheLogAndTheFirstStandardErrorThenEndTheProcess) {
    struct Case {
        const char* kind;
        const char* name;
    };
    const Case cases[] = {{"segv", "SIGSEGV (signal 11)"}, {"abort", "SIGABRT (signal 6)"}};
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Nothing here creates the "logs" folder, so the file can be opened below only if the probe's
    // side made it.
    const QString log = scratch.filePath(QStringLiteral("logs/Vellora_FUSE.log"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QProcess probe;
        probe.start(QStringLiteral(VL_CRASH_PROBE), {log, QString::fromLatin1(c.kind)});
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
        const QByteArray stderrText = probe.readAllStandardError();
        EXPECT_TRUE(stderrText.contains(QByteArray("crashed: ") + c.name)) << stderrText.toStdString();
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_GE(lines.size(), 2);
        // Both runs share the log, so the newest line is checked. The text ends with a newline and
        // the split leaves an empty last piece: "a\nb\n" gives three pieces, and the last line is
        // at size - 2.
        EXPECT_TRUE(lines[lines.size() - 2].contains(QByteArray("crashed: ") + c.name));
        EXPECT_TRUE(lines[lines.size() - 2].contains("[critical] vellora (pid "));
    }
}

TEST(CrashLogTest, TheLineCarriesTheUtcTimeOfTheCrash) {
    struct Case {
        long long seconds;
        const char* start;
    };
    // The rows cover the epoch, a leap day in a century year, the last second of a day, and a time
    // past the signed 32-bit limit of 2147483647.
    const Case cases[] = {{0, "1970-01-01 00:00:00 UTC"},
                          {951782400, "2000-02-29 00:00:00 UTC"},
                          {1797119999, "2026-12-12 23:59:59 UTC"},
                          {4102444800, "2100-01-01 00:00:00 UTC"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const QByteArray line = crashlog::crashLine(SIGSEGV, c.seconds);
        EXPECT_TRUE(line.startsWith(c.start)) << line.toStdString();
        EXPECT_TRUE(line.endsWith("crashed: SIGSEGV (signal 11)\n"));
    }
}

}  // namespace
}  // namespace vellora::test
