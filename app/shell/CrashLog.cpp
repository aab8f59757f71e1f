/*
 * Leaves one line about a fatal signal and then lets the process die of it. The install step
 * stores the log path, a copy of standard error and a separate stack in file-level variables,
 * because the handler can neither allocate nor use Qt. On a signal the handler formats the line in
 * a fixed buffer, writes it to both targets and raises the signal again. The public crashLine runs
 * the same formatting outside a signal.
 */
#include "shell/CrashLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace vellora::crashlog {
namespace {

// Everything the handler needs is made before any signal: it may only call
// async-signal-safe functions (open, write, close, clock_gettime, sigaction,
// raise) and format with plain arithmetic.
char logPath[4096] = {};
// Stays -1 until install has made the copy, and the handler skips this target while it is
// negative.
int originalStderr = -1;
alignas(16) char alternateStack[64 * 1024];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// A small fixed buffer written without allocating.
struct Line {
    char text[160];
    std::size_t size = 0;

    void add(const char* part) {
        while (*part && size < sizeof text) text[size++] = *part++;
    }
    // Digits come out lowest first and are copied back in reverse. The width leaves out the sign,
    // so with width 2, 7 gives 07 and -7 gives -07. Zero still yields a digit because the loop
    // tests at its end.
    void addNumber(long long value, int width) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic keeps the smallest long long from overflowing.
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest && count < int(sizeof digits));
        if (negative) add("-");
        for (int i = count; i < width; ++i) add("0");
        while (count > 0 && size < sizeof text) text[size++] = digits[--count];
    }
};

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long long days, long long& year, int& month, int& day) {
    // Counts from 0000-03-01, so a leap day ends its counted year. Day 0 becomes 719468: era 4,
    // day 135080 of it, year 369, day 306, month index 10, hence 1970-01-01.
    days += 719468;
    // Integer division truncates toward zero, so negative counts are shifted first to round down.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

Line makeLine(int signal, long long epochSeconds) {
    long long days = epochSeconds / 86400;
    long long secondOfDay = epochSeconds % 86400;
    // Second -1 splits into day 0 and -1, corrected here to day -1 and 86399: 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    Line line;
    line.addNumber(year, 4);
    line.add("-");
    line.addNumber(month, 2);
    line.add("-");
    line.addNumber(day, 2);
    line.add(" ");
    line.addNumber(secondOfDay / 3600, 2);
    line.add(":");
    line.addNumber(secondOfDay / 60 % 60, 2);
    line.add(":");
    line.addNumber(secondOfDay % 60, 2);
    line.add(" UTC [critical] vellora (pid ");
    line.addNumber(::getpid(), 1);
    line.add(") crashed: ");
    line.add(signalName(signal));
    line.add(" (signal ");
    line.addNumber(signal, 1);
    line.add(")\n");
    return line;
}

void writeAll(int fd, const Line& line) {
    std::size_t done = 0;
    while (done < line.size) {
        const ssize_t written = ::write(fd, line.text + done, line.size - done);
        // A short write continues from where it stopped; an error or a zero ends the attempt.
        if (written <= 0) return;
        done += std::size_t(written);
    }
}

void onFatalSignal(int signal) {
    const int savedErrno = errno;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const Line line = makeLine(signal, now.tv_sec);
    if (logPath[0]) {
        const int fd = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, line);
            ::close(fd);
        }
    }
    if (originalStderr >= 0) writeAll(originalStderr, line);
    errno = savedErrno;

    // The signal again, with its default action: the process ends as it
    // would have without us.
    struct sigaction fallback {};
    // The signal is blocked while its handler runs, so the raise below stays pending and takes the
    // default action once the handler returns.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

}  // namespace

QByteArray crashLine(int signal, long long epochSeconds) {
    const Line line = makeLine(signal, epochSeconds);
    return QByteArray(line.text, qsizetype(line.size));
}

void install(const QString& logFile) {
    const QByteArray path = QFile::encodeName(logFile);
    // A path that is empty or too long for the buffer leaves logPath as it was; if that is empty,
    // only standard error gets the line.
    if (!path.isEmpty() && std::size_t(path.size()) < sizeof logPath) {
        // The folder is made now, since the handler creates the file but no folders.
        QDir().mkpath(QFileInfo(logFile).absolutePath());
        std::memcpy(logPath, path.constData(), std::size_t(path.size()));
        logPath[path.size()] = '\0';
    }
    // Takes the lowest free descriptor from 3 up, closed on exec. A repeated call keeps the first
    // copy, as standard error may have been redirected since.
    if (originalStderr < 0) originalStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);

    // Its own stack, so an overflowed one still leaves its line.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    // Comes last, because the handler may run from here on and reads everything set above.
    for (const int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace vellora::crashlog
