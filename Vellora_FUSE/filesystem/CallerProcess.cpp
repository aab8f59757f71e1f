/*
 * Answers questions about the process behind a request by reading its /proc entries: which
 * executable it runs, whether it holds a given file open, and whether two thread ids share a
 * process. The previewer test builds on the executable's path. The descriptor search runs its
 * checks in order, link permissions, link target, then fdinfo, so that most descriptors drop out
 * early. Nothing is cached between calls, and a /proc entry that cannot be read gives a negative
 * answer, not an error.
 */
#include "filesystem/CallerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace vellora::fuse {

std::optional<std::string> executablePathOf(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, 1024> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a partial path. A length of 1023 is accepted, 1024 is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool isPreviewExecutable(const std::string& executablePath) {
    std::string lower = executablePath;
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold in non-ASCII paths.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr const char* kMarks[] = {"quicklook", "thumbnail", "tumbler"};
    return std::any_of(std::begin(kMarks), std::end(kMarks),
                       [&lower](const char* mark) { return lower.find(mark) != std::string::npos; });
}

bool isPreviewProcess(pid_t pid) {
    const auto path = executablePathOf(pid);
    return path && isPreviewExecutable(*path);
}

namespace {

// The open flags and inode number that /proc/<pid>/fdinfo/<fd> gives, read
// into `flags` and `inode`; false when they cannot be read.
bool readDescriptorInfo(int fdinfoFolder, const char* descriptor, int& flags, std::uint64_t& inode) {
    const int info = ::openat(fdinfoFolder, descriptor, O_RDONLY | O_CLOEXEC);
    if (info < 0) return false;
    char text[512];
    const ssize_t length = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (length <= 0) return false;
    text[length] = '\0';
    const char* flagsField = std::strstr(text, "flags:");
    const char* inodeField = std::strstr(text, "ino:");
    if (!flagsField || !inodeField) return false;
    // The field is octal and strtol skips the tab before it: "flags:\t02001" gives 1025, which is
    // O_WRONLY with O_APPEND on common Linux platforms.
    flags = static_cast<int>(std::strtol(flagsField + 6, nullptr, 8));
    inode = std::strtoull(inodeField + 4, nullptr, 10);
    return true;
}

// The permission bits /proc gives the link of a descriptor open with
// access mode `flags`: read and write as the open allows.
mode_t linkPermissionsOf(int flags) {
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            return S_IWUSR;
        case O_RDWR:
            return S_IRUSR | S_IWUSR;
        default:
            return S_IRUSR;
    }
}

}  // namespace

int writerFlags(int flags) {
    // Flags such as O_CREAT or O_CLOEXEC are masked out, as they may differ between the request
    // and what fdinfo shows.
    return flags & (O_ACCMODE | O_APPEND);
}

bool holdsDescriptorLike(pid_t pid, const std::string& mountPrefix, std::uint64_t inode, int flags) {
    if (pid <= 0 || mountPrefix.empty()) return false;
    const std::string folder = "/proc/" + std::to_string(pid);
    DIR* descriptors = ::opendir((folder + "/fd").c_str());
    if (!descriptors) return false;
    // Owned by the directory stream: closedir closes it, so it needs no close of its own.
    const int links = ::dirfd(descriptors);
    int infos = -1;
    bool held = false;
    char target[PATH_MAX];
    const mode_t permissions = linkPermissionsOf(flags);
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        struct stat link {};
        if (::fstatat(links, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            (link.st_mode & (S_IRUSR | S_IWUSR)) != permissions) {
            continue;
        }
        const ssize_t length = ::readlinkat(links, entry->d_name, target, sizeof target);
        // The signed cast lets a failed readlinkat (-1) fall out here too. The length test also
        // keeps memcmp off bytes left in the buffer by an earlier, longer link.
        if (length <= static_cast<ssize_t>(mountPrefix.size()) ||
            std::memcmp(target, mountPrefix.data(), mountPrefix.size()) != 0) {
            continue;
        }
        // Opened at the first link under the mount, then reused for later ones.
        if (infos < 0) infos = ::open((folder + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int heldFlags = 0;
        std::uint64_t heldInode = 0;
        if (infos >= 0 && readDescriptorInfo(infos, entry->d_name, heldFlags, heldInode) && heldInode == inode &&
            writerFlags(heldFlags) == writerFlags(flags)) {
            held = true;
            break;
        }
    }
    if (infos >= 0) ::close(infos);
    ::closedir(descriptors);
    return held;
}

bool sameProcess(pid_t a, pid_t b) {
    if (a <= 0 || b <= 0) return false;
    if (a == b) return true;
    // /proc/<tid>/task lists every thread of the thread's process.
    const std::string thread = "/proc/" + std::to_string(a) + "/task/" + std::to_string(b);
    struct stat info {};
    return ::stat(thread.c_str(), &info) == 0;
}

}  // namespace vellora::fuse
