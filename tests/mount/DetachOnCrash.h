#pragma once

// A test that crashes must not leave its mount behind: the crash signal
// detaches the mount (fusermount3 -u -z) before the process ends.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "filesystem/UserFileSystem.h"

namespace vellora::fuse::testing {

namespace detail {

inline char crashFusermount[256];
inline char crashMountPoint[4096];

inline void detachOnCrash(int signalNumber) {
    if (crashMountPoint[0] && crashFusermount[0]) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(crashFusermount, "fusermount3", "-u", "-z", crashMountPoint, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child > 0) ::waitpid(child, nullptr, 0);
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace detail

// Detaches `mountPoint` when the process dies of a crash signal; the last
// mount point named wins.
inline void detachMountOnCrash(const std::filesystem::path& mountPoint) {
    std::snprintf(detail::crashFusermount, sizeof detail::crashFusermount, "%s",
                  UserFileSystem::fusermountProgram().c_str());
    std::snprintf(detail::crashMountPoint, sizeof detail::crashMountPoint, "%s", mountPoint.c_str());
    for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT}) {
        ::signal(signalNumber, detail::detachOnCrash);
    }
}

}  // namespace vellora::fuse::testing
