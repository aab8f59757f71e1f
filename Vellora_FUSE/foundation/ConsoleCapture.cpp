/*
 * Diverts the process's standard output and standard error into pipes, and a reader thread turns
 * what arrives there into log lines. The first acquire() adds the file sink, redirects both
 * streams and starts the thread; later calls only register a handler. A chunk goes from
 * readerLoop() through readChunk() to logChunk(), which also calls the registered handlers when
 * standard error reports a busy unmount. The last Hold to be destroyed restores the streams before
 * it joins the reader, because the reader ends once both pipes have reached end of file.
 */
#include "foundation/ConsoleCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/DriveLog.h"
#include "foundation/LogFormatter.h"
#include "foundation/PathStrings.h"
#include "foundation/RollingFileSink.h"

namespace vellora::fuse {
namespace {

constexpr const char* kFunction = "redirectConsoleLog()";

// One redirected standard stream.
struct Stream {
    int target = -1;  // 1 or 2
    int saved = -1;   // duplicate of the original descriptor; -1 when not captured
    int readEnd = -1;
    int writeEnd = -1;
};

// The mutex guards these fields. The reader gets its descriptors by value at start, so it takes
// the lock only to look up handlers.
struct CaptureState {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    // A holder without a handler still has an entry here, because the size of this map decides who
    // is first and who is last.
    std::map<std::uint64_t, ConsoleCapture::BusyUnmountHandler> holders;
    std::shared_ptr<RollingFileSink> sink;
    Stream err{2};
    Stream out{1};
    int wake = -1;
    std::thread reader;
};

CaptureState& state() {
    // A static object would be destroyed at exit, and destroying a std::thread that is still
    // joinable terminates the process.
    static CaptureState* instance = new CaptureState;  // lives until the process ends
    return *instance;
}

bool redirect(Stream& stream) {
    int ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of programs that are run later. The copy
    // dup2 puts on descriptor 1 or 2 lacks that flag, so output of child processes is captured as
    // well. The read end is made non-blocking because readChunk() reads until the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    stream.readEnd = ends[0];
    stream.writeEnd = ends[1];
    ::fcntl(stream.readEnd, F_SETFL, ::fcntl(stream.readEnd, F_GETFL) | O_NONBLOCK);
    stream.saved = ::fcntl(stream.target, F_DUPFD_CLOEXEC, 0);
    if (stream.saved < 0 || ::dup2(stream.writeEnd, stream.target) < 0) {
        // This stream stays as it was, unwatched.
        if (stream.saved >= 0) ::close(stream.saved);
        ::close(stream.readEnd);
        ::close(stream.writeEnd);
        // With both ends back at -1 the reader treats this stream as closed from the start.
        stream = Stream{stream.target};
        return false;
    }
    return true;
}

// Overwriting the target and closing writeEnd drops this process's write ends, which lets the
// reader see end of file. readEnd stays open, since the reader may still be draining it.
void restore(Stream& stream) {
    if (stream.saved < 0) return;
    ::dup2(stream.saved, stream.target);
    ::close(stream.saved);
    ::close(stream.writeEnd);
    stream.saved = stream.writeEnd = -1;
}

// Everything the pipe holds now, as one chunk; false at end of file.
bool readChunk(int fd, std::string& chunk) {
    chunk.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            chunk.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // Data followed at once by end of file answers true; the next call then finds nothing and
        // answers false.
        if (got == 0) return !chunk.empty();
        return errno == EAGAIN || errno == EINTR || !chunk.empty();
    }
}

void logChunk(bool isError, const std::string& chunk) {
    const auto level = isError ? spdlog::level::err : spdlog::level::info;
    const char* prefix = isError ? "stderr" : "stdout";
    // Anything that is not valid UTF-8 is logged by its size alone, for example "stdout data: 12
    // bytes", which keeps raw bytes out of the log.
    if (!isValidUtf8(chunk)) {
        driveLog(level, kFunction, std::string(prefix) + " data: " + std::to_string(chunk.size()) + " bytes");
        return;
    }
    driveLog(level, kFunction, std::string(prefix) + ": " + chunk);
    if (isError && ConsoleCapture::isBusyUnmountText(chunk)) {
        // The handlers are copied under the lock and called after it is released, so a handler can
        // call active() without deadlocking on this non-recursive mutex.
        std::vector<ConsoleCapture::BusyUnmountHandler> handlers;
        {
            std::lock_guard lock(state().mutex);
            for (const auto& [id, handler] : state().holders) {
                if (handler) handlers.push_back(handler);
            }
        }
        for (const auto& handler : handlers) handler();
    }
}

void readerLoop(int errRead, int outRead, int wake) {
    std::string chunk;
    bool errOpen = errRead >= 0;
    bool outOpen = outRead >= 0;
    bool stopping = false;
    while (errOpen || outOpen) {
        // poll() ignores negative descriptors, so a closed stream keeps its slot and index 0 still
        // means standard error.
        pollfd fds[3] = {{errOpen ? errRead : -1, POLLIN, 0}, {outOpen ? outRead : -1, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, 3, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // stopping and nothing left
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool open = readChunk(fds[i].fd, chunk);
            if (!chunk.empty()) logChunk(i == 0, chunk);
            // A hang-up that comes together with POLLIN may leave data behind, so the stream is
            // closed only when a hang-up or error comes alone or readChunk() reports the end.
            if (!open || (fds[i].revents & (POLLHUP | POLLERR) && !(fds[i].revents & POLLIN))) {
                (i == 0 ? errOpen : outOpen) = false;
            }
        }
        if (fds[2].revents & POLLIN) stopping = true;
    }
}

}  // namespace

bool ConsoleCapture::isBusyUnmountText(std::string_view chunk) {
    // Searching backwards from position 0 tests only the start. "umount: /mnt/x: Resource busy"
    // matches, while the same text after another word does not.
    if (chunk.rfind("umount", 0) != 0) return false;
    std::string lower(chunk);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("resource busy") != std::string::npos;
}

bool ConsoleCapture::active() {
    std::lock_guard lock(state().mutex);
    return !state().holders.empty();
}

std::unique_ptr<ConsoleCapture::Hold> ConsoleCapture::acquire(const std::filesystem::path& logFolder,
                                                              BusyUnmountHandler onBusyUnmount) {
    auto& s = state();
    // Held through the whole set-up, so a second caller can't return before the capture is in
    // place. That caller's logFolder is not used.
    std::lock_guard lock(s.mutex);
    const auto id = s.nextId++;
    const bool first = s.holders.empty();
    s.holders.emplace(id, std::move(onBusyUnmount));
    if (!first) return std::unique_ptr<Hold>(new Hold(id));

    s.sink = std::make_shared<RollingFileSink>(logFolder);
    s.sink->set_formatter(std::make_unique<SpdlogLineFormatter>());
    driveLogSinks()->add_sink(s.sink);

    // Said on the console as it is before the capture, never in the file.
    std::fprintf(stderr, "Logging to %s\n", logFolder.c_str());
    // Text still buffered by stdio would otherwise be written after the redirection and land in
    // the pipe.
    std::fflush(stderr);
    std::fflush(stdout);

    redirect(s.err);
    redirect(s.out);
    s.wake = ::eventfd(0, EFD_CLOEXEC);
    s.reader = std::thread(readerLoop, s.err.readEnd, s.out.readEnd, s.wake);
    return std::unique_ptr<Hold>(new Hold(id));
}

// The last hold must be released on a thread other than the reader, since this destructor joins
// it.
ConsoleCapture::Hold::~Hold() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.holders.erase(id_);
    if (!s.holders.empty()) return;

    // Put the console back while holding the lock, then let a new holder
    // start afresh while this reader drains what is left.
    std::fflush(stdout);
    std::fflush(stderr);
    restore(s.err);
    restore(s.out);
    // Taken out of the shared state so that a new holder can fill it with its own pipes while this
    // thread closes the old ones.
    const int errRead = s.err.readEnd;
    const int outRead = s.out.readEnd;
    const int wake = s.wake;
    auto reader = std::move(s.reader);
    auto sink = std::move(s.sink);
    s.err = Stream{2};
    s.out = Stream{1};
    s.wake = -1;
    lock.unlock();  // the reader takes the lock to find busy-unmount handlers

    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    if (reader.joinable()) reader.join();
    for (int fd : {errRead, outRead, wake}) {
        if (fd >= 0) ::close(fd);
    }
    // Removed only after the join, so that the drained output still reaches this file.
    driveLogSinks()->remove_sink(sink);
    sink->flush();
}

}  // namespace vellora::fuse
