/*
 * Appends formatted log lines to one current file and moves it aside under a timestamped name when
 * a size or day limit is met. spdlog's base_sink calls sink_it_ and flush_ with its mutex held, so
 * file_, size_ and day_ need no lock of their own. Before a write, sink_it_ may call roll, which
 * closes, renames, prunes and reopens in that order. File system errors are swallowed rather than
 * thrown, and a null file_ means lines are dropped.
 */
#include "foundation/RollingFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

namespace vellora::fuse {
namespace {

std::string rolledName(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // One millisecond count feeds both parts of the name: 1500 ms gives second 1 and suffix 500.
    const auto millis = duration_cast<milliseconds>(moment.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[96];
    std::snprintf(name, sizeof name, "Vellora_FUSE %04d-%02d-%02d--%02d-%02d-%02d-%03d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis % 1000));
    return name;
}

}  // namespace

RollingFileSink::RollingFileSink(std::filesystem::path folder, std::uint64_t maxFileSize, std::size_t maxFiles,
                                 Clock clock)
    : folder_(std::move(folder)),
      maxFileSize_(maxFileSize),
      maxFiles_(std::max<std::size_t>(maxFiles, 1)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    ::chmod(folder_.c_str(), 0700);
    open();
    // A file left from an earlier day is rolled before anything is added.
    if (file_ && size_ > 0) {
        struct stat info {};
        if (::stat(currentFile().c_str(), &info) == 0 &&
            dayOf(std::chrono::system_clock::from_time_t(info.st_mtime)) != day_) {
            roll();
        }
    }
}

RollingFileSink::~RollingFileSink() {
    if (file_) std::fclose(file_);
}

int RollingFileSink::dayOf(std::chrono::system_clock::time_point moment) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The day of the year stays below 1000, so each local date gets its own number: 1 February
    // 2024 is 2024 * 1000 + 31 = 2024031.
    return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

void RollingFileSink::open() {
    const int fd = ::open(currentFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        file_ = nullptr;
        return;
    }
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return;
    }
    struct stat info {};
    // An existing file is appended to, so counting starts from its present length, not from zero.
    size_ = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    day_ = dayOf(clock_());
}

void RollingFileSink::roll() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    std::error_code error;
    std::filesystem::rename(currentFile(), folder_ / rolledName(clock_()), error);
    prune();
    open();
}

void RollingFileSink::prune() {
    std::vector<std::filesystem::path> rolled;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const auto name = entry.path().filename().string();
        // The space after the prefix keeps the current file, "Vellora_FUSE.log", out of the list.
        if (name.rfind("Vellora_FUSE ", 0) == 0 && entry.path().extension() == ".log") rolled.push_back(entry.path());
    }
    // Names sort by the moment they were rolled; the current file is one of
    // the kept files.
    std::sort(rolled.begin(), rolled.end());
    // The extra one stands for the current file, which open() creates after pruning: with
    // maxFiles_ 7, six rolled files stay; with 1, none do.
    while (rolled.size() + 1 > maxFiles_) {
        std::filesystem::remove(rolled.front(), error);
        rolled.erase(rolled.begin());
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // With a limit of 100 and 90 bytes written, a 10-byte line still fits but an 11-byte one rolls
    // first. An empty file takes a line of any length, since rolling could not make more room.
    if (file_ && ((size_ > 0 && size_ + line.size() > maxFileSize_) || dayOf(clock_()) != day_)) roll();
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
}

void RollingFileSink::flush_() {
    if (file_) std::fflush(file_);
}

}  // namespace vellora::fuse
