#pragma once

// A line for the user when the app crashes. Once the drive is mounted, the
// process's standard error is a pipe into the drive's log, read by a thread
// that dies with the process, so a crash report written there is lost. The
// handlers installed here write one line straight to the log file and to the
// standard error the app started with, then let the signal end the process
// as it would have (a core dump where the system keeps one).

#include <QString>

namespace vellora::crashlog {

// Installs the handlers for the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT); call it once, early, before the drive takes standard
// error. `logFile` is opened for appending when a signal comes.
void install(const QString& logFile);

// The line a crash by `signal` at `epochSeconds` writes (tests).
QByteArray crashLine(int signal, long long epochSeconds);

}  // namespace vellora::crashlog
