/*
 * Treats a flock on a per-user file as the sign of a running instance. acquire() hands the open
 * descriptor to the returned object, which keeps the lock until destroyed; isHeld() only probes.
 * Nothing here deletes the file, so its existence alone proves nothing.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "foundation/Constants.h"

namespace vellora::platform {

std::filesystem::path SingleInstance::defaultLockFile() {
    const std::string name = VLVelloraBundleId;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / (name + ".lock");
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getuid()) + ".lock");
}

std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& lockFile) {
    // The lock belongs to the open file description, so without O_CLOEXEC a launched program could
    // inherit it and keep it held after this process ends.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return SingleInstance(fd);
}

bool SingleInstance::isHeld(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // never created: nobody runs
    // A shared request conflicts with the exclusive lock but not with other probes; failures other
    // than EWOULDBLOCK count as not held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops our own shared lock, if we got it
    return held;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vellora::platform
