#pragma once

#include <filesystem>
#include <optional>

namespace vellora::platform {

// The running app holds an exclusive lock on one file for as long as it runs;
// others (the launch-at-login helper, a second start) test that lock to learn
// whether an instance is running. The kernel drops the lock when the process
// ends, so a crash never leaves a stale "running" mark behind.
class SingleInstance {
public:
    // $XDG_RUNTIME_DIR/<bundle id>.lock, else /tmp/<bundle id>-<uid>.lock.
    static std::filesystem::path defaultLockFile();

    // Takes the lock; none when another process holds it.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& lockFile = defaultLockFile());
    // True when some process holds the lock now.
    static bool isHeld(const std::filesystem::path& lockFile = defaultLockFile());

    SingleInstance(SingleInstance&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SingleInstance& operator=(SingleInstance&&) = delete;
    ~SingleInstance();

private:
    explicit SingleInstance(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace vellora::platform
