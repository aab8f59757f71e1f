#pragma once

// What a program that checks whether a file changed behind its back (as
// editors do before they save again) compares: the file's modification time
// and size.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <ostream>

namespace vellora::fuse::testing {

struct FileStamp {
    std::int64_t seconds = -1;
    std::int64_t nanoseconds = -1;
    std::int64_t size = -1;
    int error = 0;  // the errno of a stat that failed
    bool operator==(const FileStamp&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FileStamp& stamp) {
    if (stamp.error) return out << "stat failed: errno " << stamp.error;
    return out << "mtime " << stamp.seconds << "." << stamp.nanoseconds << ", size " << stamp.size;
}

// The stamp as a program reads it with stat(2), which the kernel may answer
// from the attributes it keeps for a moment.
inline FileStamp stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {-1, -1, -1, errno};
    return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_size, 0};
}

// The stamp the file system answers now: the kernel asks it, whatever it
// keeps, as it does for any program once what it keeps has expired.
inline FileStamp freshStampOf(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &info) != 0) {
        return {-1, -1, -1, errno};
    }
    return {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec, static_cast<std::int64_t>(info.stx_size), 0};
}

}  // namespace vellora::fuse::testing
