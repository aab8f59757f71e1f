/*
 * Starts a program with posix_spawn, collects what it writes to standard error through a pipe, and
 * reaps it. The pipe is drained to its end before the wait, and both pipe ends and the spawn
 * objects are released whether or not the spawn worked.
 */
#include "filesystem/HelperProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vellora::fuse {
namespace {

// Our environment with the locale set to C: LC_ALL overrides every other
// locale variable, and LANGUAGE (which could still pick a translation) goes.
std::vector<std::string> cLocaleEnvironment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE=")) continue;
        out.emplace_back(text);
    }
    out.emplace_back("LC_ALL=C");
    return out;
}

}  // namespace

int runHelperProgram(const std::vector<std::string>& argv, std::string* errorText) {
    if (errorText) errorText->clear();
    if (argv.empty()) return -1;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate at descriptor 2 has no close-on-exec flag, so it outlives the exec, while the
    // two original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    auto environment = cLocaleEnvironment();
    std::vector<char*> variables;
    // These pointers lead into the strings of `environment`, which must stay alive and unchanged
    // until the spawn returns.
    for (auto& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
    // The program starts with no signal blocked, whatever the calling
    // thread blocks (a caller waiting for SIGTERM keeps it blocked).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, args[0], &actions, &attributes, args.data(), variables.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    // Reading ends once no writer holds the pipe, so the parent's own write end had to be closed
    // first. Waiting for the child before reading could hang: a child that fills the pipe blocks
    // until someone reads.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (errorText) *errorText = text;
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // An exit with status 3 answers 3; a death by signal answers -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vellora::fuse
