#pragma once

// What the benchmarks share: timing the best of several rounds, the median
// of several, running a program, and printing a figure as one
// "name value unit" line.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vellora::bench {

// VELLORA_BENCH_SIZE=small: each benchmark runs once on a small size, to
// show that it runs to its end (the `bench` test), not to measure.
inline bool smallRun() {
    const char* size = std::getenv("VELLORA_BENCH_SIZE");
    return size && std::string(size) == "small";
}
// `full` in a measuring run, `small` in a small one.
template <class T>
T sized(T full, T small) {
    return smallRun() ? small : full;
}

// Seconds `work` takes.
inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `rounds` rounds, the least disturbed by other work on a
// shared machine; `work` is told its round.
inline double best(int rounds, const std::function<void(int)>& work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) times.push_back(seconds([&] { work(round); }));
    return *std::min_element(times.begin(), times.end());
}

// The middle value (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs a program found on PATH and answers its exit status (-1 when it did
// not exit or could not be started); `quiet` sends its standard output to
// /dev/null. The program is spawned without a copy of this process
// (posix_spawn, which shares its memory until the exec): a fork would copy
// the benchmark's page tables and leave every page of its memory
// copy-on-write until the child execs, and the drive and the fake portal
// running in this process would then fault on each page they write while
// the program runs, a cost no program started by a user brings on the drive.
inline int runProgram(const std::vector<std::string>& arguments, bool quiet = false) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (quiet && ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void print(std::FILE* out, const std::string& name, double value, const std::string& unit) {
    std::fprintf(out, "%s %.3f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(out);
}

// Our time against a baseline's, both in seconds: the ratio ours ÷ baseline
// under `ratioName`, then each time under its own name.
inline void printAgainstBaseline(std::FILE* out, const std::string& ratioName, const std::string& oursName, double ours,
                                 const std::string& baselineName, double baseline) {
    print(out, ratioName, ours / baseline, "ratio");
    print(out, oursName, ours, "s");
    print(out, baselineName, baseline, "s");
}

}  // namespace vellora::bench
