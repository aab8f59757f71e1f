// crash-probe LOGFILE KIND: installs the app's crash handlers, hands its
// standard error to a pipe nobody reads (as the drive's console capture
// does), then crashes: "segv" by a write through a null pointer, "abort" by
// abort().

#include "shell/CrashLog.h"

#include <QString>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    vellora::crashlog::install(QString::fromLocal8Bit(argv[1]));
    int captured[2];
    if (::pipe(captured) != 0 || ::dup2(captured[1], STDERR_FILENO) < 0) return 3;
    if (std::strcmp(argv[2], "abort") == 0) std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
