#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "foundation/Export.h"

namespace vellora::fuse {

// The drive's log file and the capture of the process's standard output and
// standard error into it. Process-wide and counted: the first holder installs
// both, the last one to go puts the console back and removes the file sink,
// so one drive object going away never takes another's log with it.
class VELLORA_FUSE_EXPORT ConsoleCapture {
public:
    // Called on the capture's reader thread when standard error shows a busy
    // unmount ("umount" at its start and "resource busy" in any case).
    using BusyUnmountHandler = std::function<void()>;

    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class ConsoleCapture;
        explicit Hold(std::uint64_t id) : id_(id) {}
        std::uint64_t id_;
    };

    // Installs the log file in `logFolder` (on first hold) and the capture.
    static std::unique_ptr<Hold> acquire(const std::filesystem::path& logFolder, BusyUnmountHandler onBusyUnmount = {});

    // True while any hold exists.
    static bool active();

    // The busy-unmount rule on one chunk of standard error.
    static bool isBusyUnmountText(std::string_view chunk);
};

}  // namespace vellora::fuse
