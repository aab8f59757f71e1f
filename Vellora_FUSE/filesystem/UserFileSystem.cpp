#define FUSE_USE_VERSION 35
#include "filesystem/UserFileSystem.h"

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "filesystem/CallerProcess.h"
#include "filesystem/HelperProgram.h"
#include "foundation/DriveLog.h"
#include "foundation/FileRules.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

const std::string kPosixDomain = "NSPOSIXErrorDomain";
constexpr std::size_t kNameMax = 255;
constexpr blksize_t kFolderBlockSize = 1 << 20;

UserFileSystem* current() {
    return static_cast<UserFileSystem*>(fuse_get_context()->private_data);
}

OpenFileData* userDataOf(const fuse_file_info* fi) {
    return fi ? reinterpret_cast<OpenFileData*>(static_cast<std::uintptr_t>(fi->fh)) : nullptr;
}

// The path of a callback; libfuse passes none for an open file whose name
// it no longer knows.
std::string pathOf(const char* path) {
    return path ? std::string(path) : std::string();
}

// True when a component of `path` is longer than the names the volume
// reports it can hold (statfs's f_namemax): such a name is refused as too
// long before the delegate or the portal sees it.
bool nameTooLong(const char* path) {
    if (!path) return false;
    std::size_t length = 0;
    for (const char* c = path; *c; ++c) {
        length = *c == '/' ? 0 : length + 1;
        if (length > kNameMax) return true;
    }
    return false;
}

// The mount point as the kernel names it in /proc (symbolic links in its
// parents resolved). The mount point itself is not resolved: that would
// ask this very volume, whose one thread is busy with the caller.
std::string kernelNameOfMountPoint(const std::string& mountPath) {
    std::string path = mountPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char* resolved = ::realpath(parent.c_str(), nullptr);
    if (!resolved) return path;
    std::string out = resolved;
    std::free(resolved);
    if (out.back() != '/') out += '/';
    return out + path.substr(slash + 1);
}

// True when the last component of `path` is a name libfuse gives an open
// file that is being removed or replaced ("hiding" it until its last close).
bool isHiddenByLibfuse(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return std::strncmp(slash ? slash + 1 : path, ".fuse_hidden", 12) == 0;
}

// A folder's entries as listings show them: without the names of removed
// files that are still open, which belong to their open descriptors alone
// and vanish at the last close.
std::vector<DirectoryEntry> shownEntries(std::vector<DirectoryEntry> entries) {
    std::erase_if(entries, [](const DirectoryEntry& entry) { return isHiddenByLibfuse(entry.name.c_str()); });
    return entries;
}

// The kernel's request codes the adapter tells apart (see linux/fuse.h).
constexpr std::uint32_t kRequestLookup = 1;
constexpr std::uint32_t kRequestUnlink = 10;
constexpr std::uint32_t kRequestRename = 12;
constexpr std::uint32_t kRequestCreate = 35;
constexpr std::uint32_t kRequestRename2 = 45;
// A request's layout: its header (length, code, id, the node it is about
// ...), then the arguments of its code, then the names it carries, each
// ended by a zero.
constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kNodeAt = 16;
constexpr std::size_t kCreateArgumentsSize = 16;
constexpr std::size_t kRenameArgumentsSize = 8;
constexpr std::size_t kRename2ArgumentsSize = 16;
// libfuse reads each request into a buffer made for the largest write (over
// 1 MiB): a name spelt anew in a look-up or create, at the request's end,
// always fits within this much of it.
constexpr std::size_t kRoomForNames = 64 * 1024;

// The code of the request in `buffer`, read from its header (length, then
// code); 0 when the request was not read into memory.
std::uint32_t requestCode(const fuse_buf& buffer) {
    std::uint32_t code = 0;
    if ((buffer.flags & FUSE_BUF_IS_FD) || !buffer.mem || buffer.size < 2 * sizeof code) return 0;
    std::memcpy(&code, static_cast<const char*>(buffer.mem) + sizeof code, sizeof code);
    return code;
}

timespec toTimespec(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto nanos = duration_cast<nanoseconds>(moment.time_since_epoch()).count();
    timespec spec{};
    spec.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    spec.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    if (spec.tv_nsec < 0) {
        spec.tv_nsec += 1'000'000'000;
        spec.tv_sec -= 1;
    }
    return spec;
}

// Callbacks must never let an exception cross into libfuse.
template <typename F>
int guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        driveLog(spdlog::level::err, "UserFileSystem", std::string("callback failed: ") + e.what());
    } catch (...) {
        driveLog(spdlog::level::err, "UserFileSystem", "callback failed");
    }
    return -EIO;
}

std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Makes `path` and its missing parents with mode 0700; answers 0 or the
// errno of the first step that failed.
int makeFolders(const std::string& path) {
    if (path.empty()) return ENOENT;
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (end == std::string::npos) return 0;
    }
}

// What the kernel sees of an item: our attributes, owned by the mounting
// user. Both attribute answers and listings are filled here, so that the
// kernel learns the same from either.
void fillStat(const ItemAttributes& attributes, std::uint64_t inode, uid_t uid, gid_t gid, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const bool directory = attributes.type == ItemAttributes::Type::directory;
    st->st_ino = static_cast<ino_t>(inode);
    const mode_t permissions = attributes.permissions ? *attributes.permissions & 07777 : (directory ? 0755 : 0644);
    st->st_mode = (directory ? S_IFDIR : S_IFREG) | permissions;
    st->st_nlink = directory ? 2 : 1;
    st->st_uid = uid;
    st->st_gid = gid;
    st->st_size = static_cast<off_t>(attributes.size.value_or(0));
    // A folder's block size is the size of the buffer the C library reads
    // its entries into (up to 1 MiB), and the kernel asks for a piece of a
    // listing as large as that buffer: at 1 MiB, a folder of 10,000
    // documents is read in two pieces rather than in thirty, each of them a
    // round trip to this process.
    st->st_blksize = directory ? kFolderBlockSize : 65536;
    st->st_blocks = (st->st_size + 511) / 512;
    const auto modified = attributes.modificationDate ? attributes.modificationDate : attributes.creationDate;
    if (modified) st->st_mtim = st->st_ctim = st->st_atim = toTimespec(*modified);
}

// An open folder: its entries as listed when it was opened. The kernel
// reads a big folder in many pieces, each starting where the last ended;
// all of them come from this one listing.
struct OpenFolder {
    std::vector<DirectoryEntry> entries;
    // Some piece was read: a read from the start again is a rewind, which
    // lists the folder afresh.
    bool read = false;
};

OpenFolder* openFolderOf(const fuse_file_info* fi) {
    return fi ? reinterpret_cast<OpenFolder*>(static_cast<std::uintptr_t>(fi->fh)) : nullptr;
}

}  // namespace

// Tells the kernel to forget names of the volume, one after another, on a
// thread of its own: forgetting a name waits for its folder's lock, which a
// program holds while it waits for the loop (a look-up in that folder), so
// the loop never tells the kernel itself. The thread writes the notices on
// a descriptor of its own onto the kernel's connection, and stops once told
// to and idle; it is never waited for (a notice stuck behind a request the
// loop will not answer any more must not hold the unmount).
struct NameForgetter {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, std::string>> names;
    bool stopping = false;
    int device = -1;

    static std::shared_ptr<NameForgetter> start(int connection) {
        auto forgetter = std::make_shared<NameForgetter>();
        forgetter->device = ::fcntl(connection, F_DUPFD_CLOEXEC, 0);
        if (forgetter->device < 0) return nullptr;
        std::thread([forgetter] { forgetter->run(); }).detach();
        return forgetter;
    }
    void forget(std::uint64_t folder, std::string name) {
        {
            std::lock_guard lock(mutex);
            names.emplace_back(folder, std::move(name));
        }
        wake.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
    }
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !names.empty(); });
            if (stopping) break;
            auto [folder, name] = std::move(names.front());
            names.pop_front();
            lock.unlock();
            tell(folder, name);
            lock.lock();
        }
        ::close(device);
    }
    // One notice: the kernel drops its entry `name` of the folder `folder`
    // (nothing when it holds none), and looks the name up at its next use.
    void tell(std::uint64_t folder, const std::string& name) const {
        struct {
            std::uint32_t length;
            std::int32_t code;
            std::uint64_t unique;
        } header{};
        struct {
            std::uint64_t parent;
            std::uint32_t nameLength;
            std::uint32_t flags;
        } entry{folder, static_cast<std::uint32_t>(name.size()), 0};
        constexpr std::int32_t kNoticeForgetEntry = 3;
        header.length = static_cast<std::uint32_t>(sizeof header + sizeof entry + name.size() + 1);
        header.code = kNoticeForgetEntry;
        iovec parts[] = {
            {&header, sizeof header}, {&entry, sizeof entry}, {const_cast<char*>(name.c_str()), name.size() + 1}};
        while (::writev(device, parts, 3) < 0 && errno == EINTR) {
        }
    }
};

// The libfuse operations, each forwarding to the mounted delegate.
struct UserFileSystemOperations {
    // The path an item is numbered by: the one it shows under, where `path`
    // is another spelling of its name.
    static std::string numberedPath(UserFileSystem* self, const std::string& path) {
        auto answer = self->delegate_->attributesOfItem(path, nullptr);
        return answer.value && answer.value->shownPath ? *answer.value->shownPath : path;
    }

    static void* init(fuse_conn_info*, fuse_config* config) {
        // Our own inode numbers (InodeTable), stable for the mount: libfuse's
        // would change whenever the kernel forgets an entry.
        config->use_ino = 1;
        config->nullpath_ok = 0;
        config->kernel_cache = 0;
        // A file removed or replaced while open keeps serving its opens, as
        // on any local disk: libfuse first renames it to a hidden name
        // (".fuse_hidden..."), the delegate takes that as a move to a name
        // that stays on this computer (a portal document leaves the portal
        // then), and the last release removes the hidden file. Removing at
        // once would leave the kernel's open file without a path, and every
        // later fstat, read and close of it would fail.
        config->hard_remove = 0;
        return current();
    }

    static int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
        // Every call that takes a name looks it up here first: a name too
        // long to hold fails as such, not as missing.
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            auto* self = current();
            const auto answer = self->delegate_->attributesOfItem(pathOf(path), userDataOf(fi));
            if (!answer.value) return -answer.error;
            const bool directory = answer.value->type == ItemAttributes::Type::directory;
            // Another spelling of a file's name is that file, with its number,
            // and to the kernel one inode with the name it shows.
            const std::string& numbered = answer.value->shownPath ? *answer.value->shownPath : pathOf(path);
            if (answer.value->shownPath && parentPath(numbered) == parentPath(pathOf(path))) {
                self->respellLookedUp(lastPathComponent(pathOf(path)), lastPathComponent(numbered));
            }
            fillStat(*answer.value, self->inodes_.inodeOf(numbered, directory), self->uid_, self->gid_, st);
            return 0;
        });
    }

    // Opening a folder lists it, once; its pieces are then read from that
    // listing.
    static int opendir(const char* path, fuse_file_info* fi) {
        return guarded([&] {
            auto answer = current()->delegate_->entriesOfDirectory(path);
            if (!answer.value) return -answer.error;
            auto folder = std::make_unique<OpenFolder>();
            folder->entries = shownEntries(std::move(*answer.value));
            fi->fh = reinterpret_cast<std::uintptr_t>(folder.release());
            return 0;
        });
    }

    // Fills the piece of the listing from `offset` on: ".", ".." and then
    // the entries, each carrying the offset of the one after it, so that
    // the next piece starts there. When the kernel asks for attributes
    // (readdirplus), each entry carries them and needs no look-up of its
    // own; otherwise they still tell the entry's type.
    static int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
                       fuse_readdir_flags flags) {
        return guarded([&] {
            auto* self = current();
            auto* folder = openFolderOf(fi);
            if (!folder) return -EBADF;
            if (offset < 0) return -EINVAL;
            if (offset == 0 && folder->read) {
                auto answer = self->delegate_->entriesOfDirectory(path);
                if (!answer.value) return -answer.error;
                folder->entries = shownEntries(std::move(*answer.value));
            }
            folder->read = true;
            const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
            const std::size_t count = folder->entries.size() + 2;
            // Each entry's inode number is found by its name in the folder's
            // place in the table, which is looked up once for the piece.
            const auto place = self->inodes_.folderAt(path);
            for (auto at = static_cast<std::size_t>(offset); at < count; ++at) {
                const off_t next = static_cast<off_t>(at + 1);
                const auto none = static_cast<fuse_fill_dir_flags>(0);
                if (at < 2) {
                    if (fill(buffer, at == 0 ? "." : "..", nullptr, next, none) != 0) break;
                    continue;
                }
                const auto& entry = folder->entries[at - 2];
                struct stat st {};
                const struct stat* known = nullptr;
                if (entry.attributes) {
                    const bool directory = entry.attributes->type == ItemAttributes::Type::directory;
                    fillStat(*entry.attributes, self->inodes_.inodeOf(place, entry.name, directory), self->uid_,
                             self->gid_, &st);
                    known = &st;
                }
                if (fill(buffer, entry.name.c_str(), known, next, known && plus ? FUSE_FILL_DIR_PLUS : none) != 0) {
                    break;
                }
            }
            return 0;
        });
    }

    static int releasedir(const char*, fuse_file_info* fi) {
        delete openFolderOf(fi);
        fi->fh = 0;
        return 0;
    }

    static int statfs(const char*, struct statvfs* st) {
        // A large nominal capacity: file managers refuse to copy onto a
        // volume that reports no free space.
        std::memset(st, 0, sizeof *st);
        st->f_bsize = 65536;
        st->f_frsize = 65536;
        st->f_blocks = 1ULL << 28;  // 16 TiB
        st->f_bfree = st->f_bavail = 1ULL << 27;
        st->f_files = 1ULL << 24;
        st->f_ffree = st->f_favail = 1ULL << 23;
        st->f_namemax = kNameMax;
        return 0;
    }

    // Modes, owners and times are accepted and ignored.
    static int chmod(const char*, mode_t, fuse_file_info*) { return 0; }
    static int chown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
    static int utimens(const char*, const timespec[2], fuse_file_info*) { return 0; }

    static int truncate(const char* path, off_t size, fuse_file_info* fi) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            if (size < 0) return -EINVAL;
            return -current()->delegate_->truncateFile(pathOf(path), static_cast<std::uint64_t>(size), userDataOf(fi));
        });
    }

    static int open(const char* path, fuse_file_info* fi) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            std::unique_ptr<OpenFileData> userData;
            auto* self = current();
            const int error = self->delegate_->openFile(path, fi->flags & O_ACCMODE, fi->flags, userData);
            // A failed open gets no release from the kernel: its container
            // goes with `userData` here.
            if (error != 0) return -error;
            // Reading the same bytes again is served from the kernel's
            // cache; anything else drops what the kernel cached.
            const std::string& version = userData->contentVersion;
            // Closing a file opened for reading sends nothing: close(2)
            // need not wait for a flush that has nothing to do.
            if ((fi->flags & O_ACCMODE) == O_RDONLY) fi->noflush = 1;
            if (userData->uncached) {
                // The kernel may hold an older size for this name: its
                // reads and writes come here, never cut at that size.
                fi->direct_io = 1;
                self->keptContent_.erase(path);
            } else if ((fi->flags & O_ACCMODE) == O_RDONLY && !version.empty()) {
                auto [kept, added] = self->keptContent_.try_emplace(path, version);
                fi->keep_cache = !added && kept->second == version;
                kept->second = version;
            } else {
                self->keptContent_.erase(path);
            }
            self->opened(path, fi->flags, *userData);
            fi->fh = reinterpret_cast<std::uintptr_t>(userData.release());
            return 0;
        });
    }

    static int create(const char* path, mode_t, fuse_file_info* fi) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            std::unique_ptr<OpenFileData> userData;
            current()->keptContent_.erase(path);
            const int error = current()->delegate_->createFile(path, fi->flags, userData);
            if (error != 0) return -error;
            current()->opened(path, fi->flags, *userData);
            fi->fh = reinterpret_cast<std::uintptr_t>(userData.release());
            return 0;
        });
    }

    static int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        current()->reads_.fetch_add(1, std::memory_order_relaxed);
        return guarded([&] {
            auto* userData = userDataOf(fi);
            if (!userData) return -EBADF;
            const auto answer = current()->delegate_->readFile(pathOf(path), userData, buffer, size, offset);
            return answer.value ? static_cast<int>(*answer.value) : -answer.error;
        });
    }

    static int write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return guarded([&] {
            auto* userData = userDataOf(fi);
            if (!userData) return -EBADF;
            userData->pageWrite = fi->writepage != 0;
            const auto answer = current()->delegate_->writeFile(pathOf(path), userData, buffer, size, offset);
            return answer.value ? static_cast<int>(*answer.value) : -answer.error;
        });
    }

    // A close decides whether it sends. Only a close with something to send
    // (written through its open since the last send, or a send an earlier
    // close left waiting) looks further, and only where another writer's
    // descriptor may still be open (heldElsewhere): a close by a process
    // other than the opener (a shell's child writing through the descriptor
    // the shell lends it) waits while the opener still holds one, and the
    // opener's own close waits only while another open of the file for
    // writing that it made is still held. Otherwise this close sends, and a
    // refusal is what close(2) returns.
    static int flush(const char* path, fuse_file_info* fi) {
        return guarded([&] {
            auto* userData = userDataOf(fi);
            if (!userData) return 0;
            auto* self = current();
            auto& delegate = *self->delegate_;
            if (!delegate.flushHasWork(pathOf(path), userData)) return 0;
            if (self->heldElsewhere(*userData)) {
                delegate.deferFlush(pathOf(path), userData);
                return 0;
            }
            return -delegate.flushFile(pathOf(path), userData);
        });
    }

    static int release(const char* path, fuse_file_info* fi) {
        std::unique_ptr<OpenFileData> userData(userDataOf(fi));
        fi->fh = 0;
        if (userData) current()->closed(*userData);
        return guarded([&] {
            if (userData) current()->delegate_->releaseFile(pathOf(path), userData.get());
            return 0;
        });
    }

    static int mkdir(const char* path, mode_t) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] { return -current()->delegate_->createDirectory(path); });
    }

    static int unlink(const char* path) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            current()->keptContent_.erase(path);
            const std::string numbered = numberedPath(current(), path);
            const int error = current()->delegate_->removeItem(path);
            if (error == 0) current()->inodes_.removed(numbered);
            return -error;
        });
    }

    static int rmdir(const char* path) {
        if (nameTooLong(path)) return -ENAMETOOLONG;
        return guarded([&] {
            const int error = current()->delegate_->removeDirectory(path);
            if (error == 0) current()->inodes_.removed(path);
            return -error;
        });
    }

    static int rename(const char* from, const char* to, unsigned int flags) {
        if (nameTooLong(from) || nameTooLong(to)) return -ENAMETOOLONG;
        return guarded([&] {
            auto* self = current();
            if (flags & RENAME_EXCHANGE) return -EINVAL;
            self->keptContent_.erase(from);
            self->keptContent_.erase(to);
            // A rename onto an open file first hides that file (a rename to
            // a hidden name), then renames. The hide waits for the rename:
            // the delegate replaces the file only once the new one is in
            // place, and keeps the old under the hidden name for its opens;
            // when the rename fails, nothing was lost. A hide for an unlink
            // has no rename after it and is done at once.
            const auto hide = std::exchange(self->pendingHide_, std::nullopt);
            const auto request = self->requestCode_;
            if (isHiddenByLibfuse(to) && (request == kRequestRename || request == kRequestRename2)) {
                self->pendingHide_ = std::make_pair(std::string(from), std::string(to));
                return 0;
            }
            if (flags & RENAME_NOREPLACE) {
                if (self->delegate_->attributesOfItem(to, nullptr).value) return -EEXIST;
            }
            // A name keeps its number through a rename; the replaced file
            // keeps its own under the hidden name its opens use.
            // A target reached under another spelling of its name keeps the
            // name it shows (and so the number that name has).
            if (hide && hide->first == to) {
                const std::string numberedFrom = numberedPath(self, from);
                const std::string replacedAt = numberedPath(self, to);
                const int error = self->delegate_->replaceItem(from, to, hide->second);
                if (error == 0) {
                    self->inodes_.moved(replacedAt, hide->second);
                    self->inodes_.moved(numberedFrom, numberedPath(self, to));
                }
                return -error;
            }
            // A rename between two spellings of one file's name does
            // nothing, and leaves its number where it is. (Only then is the
            // target looked up: a new name would cost a refresh of its
            // folder.)
            const bool respelt = parentPath(from) == parentPath(to) &&
                                 spellSamePortalName(lastPathComponent(from), lastPathComponent(to));
            const std::string numberedFrom = numberedPath(self, from);
            const std::string numberedTo = respelt ? numberedPath(self, to) : std::string(to);
            const int error = self->delegate_->moveItem(from, to);
            // Once moved, the target is there: its shown name costs no
            // refresh.
            if (error == 0 && numberedFrom != numberedTo) self->inodes_.moved(numberedFrom, numberedPath(self, to));
            return -error;
        });
    }

    static fuse_operations make() {
        fuse_operations ops{};
        ops.init = init;
        ops.getattr = getattr;
        ops.opendir = opendir;
        ops.readdir = readdir;
        ops.releasedir = releasedir;
        ops.statfs = statfs;
        ops.chmod = chmod;
        ops.chown = chown;
        ops.utimens = utimens;
        ops.truncate = truncate;
        // No extended-attribute operations: the kernel then answers every
        // such request EOPNOTSUPP itself, having asked us once. Answering
        // "no such attribute" instead would bring two requests per file to
        // every `ls -l`, which asks for the security label and the access
        // list of each entry.
        ops.open = open;
        ops.create = create;
        ops.read = read;
        ops.write = write;
        ops.flush = flush;
        ops.release = release;
        ops.mkdir = mkdir;
        ops.unlink = unlink;
        ops.rmdir = rmdir;
        ops.rename = rename;
        return ops;
    }
};

std::string UserFileSystem::fusermountProgram() {
    for (const char* candidate : {"/usr/bin/fusermount3", "/bin/fusermount3", "/usr/local/bin/fusermount3"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

std::optional<FuseError> UserFileSystem::checkAvailability() {
    if (fusermountProgram().empty()) return FuseError::osxFuseNotAvailable;
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return FuseError::osxFuseNotLoadable;
    ::close(fd);
    return std::nullopt;
}

UserFileSystem::UserFileSystem(std::shared_ptr<UserFileSystemDelegate> delegate, Handlers handlers)
    : delegate_(std::move(delegate)), handlers_(std::move(handlers)), uid_(::getuid()), gid_(::getgid()) {}

UserFileSystem::~UserFileSystem() {
    {
        // Nobody may hear of this unmount: the owner is going away. The
        // handlers go first, under the lock the loop thread holds while it
        // tells of an unmount, so that a call already under way ends before
        // they are cleared and none begins after.
        std::lock_guard lock(handlersMutex_);
        handlers_ = {};
    }
    if (running_) {
        unmount();
        if (running_ && !mountPath_.empty()) {
            // Still busy: detach the mount so the loop ends and the delegate
            // is no longer called once we are gone.
            std::string ignored;
            runHelperProgram({fusermountProgram(), "-u", "-z", mountPath_}, &ignored);
        }
    }
    waitForLoopEnd();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool UserFileSystem::isMountPoint(const std::string& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (unescapeMountField(point) == path) return true;
    }
    return false;
}

void UserFileSystem::mount(const std::string& mountPath, const std::vector<std::string>& extraOptions) {
    mountPath_ = mountPath;
    auto fail = [this](const std::string& text) {
        if (handlers_.mountFailed) handlers_.mountFailed(Error(kPosixDomain, EIO, text));
    };
    if (running_) return fail("The drive is already mounted at " + mountPath_);
    inodes_.clear();
    writeOpens_.clear();
    respelt_.clear();

    // A process that died without unmounting leaves a mount that answers
    // "Transport endpoint is not connected"; clear it before mounting again.
    struct stat info {};
    if (::stat(mountPath.c_str(), &info) != 0 && errno == ENOTCONN) {
        std::string ignored;
        runHelperProgram({fusermountProgram(), "-u", "-z", mountPath}, &ignored);
    }
    // The default mount point does not exist in a fresh home: a missing
    // folder is made, private to the user, with its missing parents.
    if (::stat(mountPath.c_str(), &info) != 0 && errno == ENOENT) {
        if (const int problem = makeFolders(mountPath)) {
            return fail("The mount point " + mountPath + " could not be made: " + std::strerror(problem));
        }
    }
    if (::stat(mountPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail("The mount point " + mountPath + " is not a folder");
    }

    // hard_remove is left off in init: this libfuse takes it as a
    // configuration value, not as a mount option.
    std::string options = "fsname=Vellora,subtype=vellora";
    for (const auto& option : extraOptions) options += "," + option;
    std::vector<std::string> argv = {"vellora", "-o", options};
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(pointers.size()), pointers.data());
    static const fuse_operations operations = UserFileSystemOperations::make();
    fuse_ = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!fuse_) return fail("FUSE could not be set up for " + mountPath);
    if (fuse_mount(fuse_, mountPath.c_str()) != 0) {
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        return fail("The drive could not be mounted at " + mountPath);
    }
    kernelMountPath_ = kernelNameOfMountPoint(mountPath);
    nameForgetter_ = NameForgetter::start(fuse_session_fd(fuse_get_session(fuse_)));
    running_ = true;
    if (loop_.joinable()) loop_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    loop_ = std::thread([this] { runLoop(); });
    if (handlers_.didMount) handlers_.didMount();
}

namespace {
// The file system whose loop runs on this thread: callbacks run here, and
// only here may the kernel be told to forget what it knows of a path.
thread_local struct ::fuse* loopFileSystem = nullptr;
}  // namespace

void UserFileSystem::runLoop() {
    // libfuse's own single-threaded session loop, one request at a time:
    // each request is counted as it arrives (also those that libfuse answers
    // without calling us), and its code is noted for the callbacks it leads to.
    loopFileSystem = fuse_;
    fuse_session* session = fuse_get_session(fuse_);
    fuse_buf buffer{};
    // The loop waits for the kernel's next request or for our own unmount:
    // a copy of the mount in another mount namespace (a sandbox, a
    // container) keeps the kernel's connection open after ours is gone,
    // and the kernel would then never end the loop by itself.
    const int device = fuse_session_fd(session);
    while (!fuse_session_exited(session)) {
        // Work the delegate put off is done between requests once due: the
        // wait for the next request ends then at the latest.
        int timeout = -1;
        if (const auto due = delegate_->nextPutOffWork()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                delegate_->doPutOffWork(false);
                continue;
            }
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        // Put-off work answered on another thread wakes the loop too.
        const int workEvents = delegate_->putOffWorkEvents();
        pollfd waits[3] = {{device, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {workEvents, POLLIN, 0}};
        const int ready = ::poll(waits, 3, timeout);
        if (ready == 0) continue;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (waits[1].revents & POLLIN)) break;
        if (waits[2].revents & POLLIN) {
            delegate_->doPutOffWork(false);
            if (!(waits[0].revents & POLLIN)) continue;
        }
        const int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR) continue;
        if (got <= 0) break;
        requests_.fetch_add(1, std::memory_order_relaxed);
        requestCode_ = requestCode(buffer);
        std::vector<char> respeltCopy;
        if (requestCode_ != 0 && respelt(buffer, respeltCopy)) {
            fuse_buf copy = buffer;
            copy.mem = respeltCopy.data();
            copy.size = respeltCopy.size();
            request_ = respeltCopy.data();
            requestSize_ = respeltCopy.size();
            fuse_session_process_buf(session, &copy);
        } else {
            const bool inMemory = requestCode_ != 0;
            request_ = inMemory ? static_cast<char*>(buffer.mem) : nullptr;
            requestSize_ = inMemory ? buffer.size : 0;
            if (inMemory) std::memcpy(&requestNode_, request_ + kNodeAt, sizeof requestNode_);
            fuse_session_process_buf(session, &buffer);
        }
        request_ = nullptr;
        requestSize_ = 0;
        requestCode_ = 0;
        for (auto& [folder, name] : staleSpellings_) {
            if (nameForgetter_) nameForgetter_->forget(folder, std::move(name));
        }
        staleSpellings_.clear();
        pendingHide_.reset();
    }
    std::free(buffer.mem);
    // What was put off is done before the unmount is told: a removal asked
    // for reaches the portal while the session that asked still holds.
    delegate_->doPutOffWork(true);
    if (nameForgetter_) nameForgetter_->stop();
    nameForgetter_.reset();
    loopFileSystem = nullptr;
    fuse_session_reset(session);
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    running_ = false;
    std::lock_guard lock(handlersMutex_);
    if (handlers_.didUnmount) handlers_.didUnmount(std::nullopt, mountPath_);
}

void UserFileSystem::unmount() {
    if (!running_) return;
    std::string errorText;
    const int status = runHelperProgram({fusermountProgram(), "-u", mountPath_}, &errorText);
    if (status == 0) {
        // Unmounted here: the loop ends now and closes the kernel
        // connection, which also ends copies of the mount in other mount
        // namespaces, and reports the unmount.
        endLoop();
        return;
    }
    driveLog(spdlog::level::err, "unmount(completion:)", "fusermount3: " + errorText);
    // fusermount3 runs in the C locale: its "busy" is always this text.
    const bool busy = errorText.find("busy") != std::string::npos;
    std::lock_guard lock(handlersMutex_);
    if (handlers_.didUnmount) {
        handlers_.didUnmount(busy ? Error(FuseError::unmountFailed)
                                  : Error(kPosixDomain, EIO, "The drive could not be unmounted: " + errorText),
                             mountPath_);
    }
}

void UserFileSystem::endLoop() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void UserFileSystem::waitForLoopEnd() {
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

void UserFileSystem::forgetTopEntry(const std::string& name) {
    if (!running_ || !fuse_ || loopFileSystem) return;
    fuse_lowlevel_notify_inval_entry(fuse_get_session(fuse_), FUSE_ROOT_ID, name.c_str(), name.size());
}

std::uint64_t UserFileSystem::fileInodeOf(const std::string& path) {
    return inodes_.inodeOf(UserFileSystemOperations::numberedPath(this, path), false);
}

void UserFileSystem::respellLookedUp(const std::string& typed, const std::string& shown) {
    if (typed == shown || !request_) return;
    std::size_t at = kHeaderSize;
    if (requestCode_ == kRequestCreate) {
        at += kCreateArgumentsSize;
    } else if (requestCode_ != kRequestLookup) {
        return;
    }
    // libfuse files the node under the request's name once the attributes
    // are answered: spelt as the entry shows, that name reaches the node the
    // shown name has (or makes it), whichever spelling the kernel asked for.
    if (requestSize_ < at + typed.size() + 1 || at + shown.size() + 1 > kRoomForNames) return;
    char* name = request_ + at;
    if (std::memcmp(name, typed.c_str(), typed.size() + 1) != 0) return;
    std::memcpy(name, shown.c_str(), shown.size() + 1);
    respelt_.insert_or_assign(std::make_pair(requestNode_, typed), shown);
}

bool UserFileSystem::respelt(const fuse_buf& request, std::vector<char>& copy) {
    std::size_t argumentsSize = 0;
    if (requestCode_ == kRequestRename) {
        argumentsSize = kRenameArgumentsSize;
    } else if (requestCode_ == kRequestRename2) {
        argumentsSize = kRename2ArgumentsSize;
    } else if (requestCode_ != kRequestUnlink) {
        return false;
    }
    const char* in = static_cast<const char*>(request.mem);
    const std::size_t namesAt = kHeaderSize + argumentsSize;
    if (respelt_.empty() || request.size <= namesAt) return false;
    const bool rename = argumentsSize != 0;
    std::uint64_t folder = 0;
    std::memcpy(&folder, in + kNodeAt, sizeof folder);
    std::uint64_t toFolder = folder;
    if (rename) std::memcpy(&toFolder, in + kHeaderSize, sizeof toFolder);
    const char* end = in + request.size;
    const auto nameAt = [&](const char* at) -> std::optional<std::string> {
        if (at >= end) return std::nullopt;
        const auto* zero = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        return zero ? std::optional<std::string>(std::string(at, zero)) : std::nullopt;
    };
    const auto from = nameAt(in + namesAt);
    if (!from) return false;
    const auto to = rename ? nameAt(in + namesAt + from->size() + 1) : std::nullopt;
    if (rename && !to) return false;
    const auto shownOf = [&](std::uint64_t at, const std::string& name) {
        const auto found = respelt_.find(std::make_pair(at, name));
        return found == respelt_.end() ? name : found->second;
    };
    std::string newFrom = shownOf(folder, *from);
    std::string newTo = rename ? shownOf(toFolder, *to) : std::string();
    // The names this request removes or moves are no longer the kernel's
    // spellings of what they showed, nor are other spellings of them; and
    // the kernel's other names of that file (the shown one, other typed
    // ones) would lead to what the file becomes (moved, hidden, gone) until
    // their time-out: it forgets them once this request is answered.
    const auto forget = [&](std::uint64_t at, const std::string& name, const std::string& shown) {
        if (shown != name) staleSpellings_.emplace_back(at, shown);
        std::erase_if(respelt_, [&](const auto& spelling) {
            const bool gone = spelling.first.first == at && (spelling.first.second == name || spelling.second == shown);
            if (gone && spelling.first.second != name) staleSpellings_.emplace_back(at, spelling.first.second);
            return gone;
        });
    };
    forget(folder, *from, newFrom);
    if (rename) forget(toFolder, *to, newTo);
    // Two spellings of one name on both sides: the kernel already treats
    // them as one file; spelt alike, libfuse would wait on that file for
    // itself.
    if (rename && folder == toFolder && newFrom == newTo) return false;
    if (newFrom == *from && (!rename || newTo == *to)) return false;
    const std::size_t namesEnd = namesAt + from->size() + 1 + (rename ? to->size() + 1 : 0);
    copy.assign(in, in + namesAt);
    copy.insert(copy.end(), newFrom.c_str(), newFrom.c_str() + newFrom.size() + 1);
    if (rename) copy.insert(copy.end(), newTo.c_str(), newTo.c_str() + newTo.size() + 1);
    copy.insert(copy.end(), in + namesEnd, end);
    const auto length = static_cast<std::uint32_t>(copy.size());
    std::memcpy(copy.data(), &length, sizeof length);
    requestNode_ = folder;
    return true;
}

void UserFileSystem::opened(const char* path, int flags, OpenFileData& userData) {
    userData.openerPid = currentCallerPid();
    userData.openFlags = flags;
    // Another spelling of the name is the same file, with its number.
    userData.inode = fileInodeOf(pathOf(path));
    if ((flags & O_ACCMODE) != O_RDONLY) writeOpens_.emplace(userData.inode, &userData);
    ++openCounts_[userData.inode];
}

void UserFileSystem::closed(const OpenFileData& userData) {
    if (const auto open = openCounts_.find(userData.inode); open != openCounts_.end() && --open->second <= 0)
        openCounts_.erase(open);
    auto [first, last] = writeOpens_.equal_range(userData.inode);
    for (auto it = first; it != last; ++it) {
        if (it->second == &userData) {
            writeOpens_.erase(it);
            return;
        }
    }
}

bool UserFileSystem::heldElsewhere(const OpenFileData& userData) {
    const pid_t closing = currentCallerPid();
    const std::string onVolume = kernelMountPath_ + "/";
    const int writer = writerFlags(userData.openFlags);
    // A copy the opener lent another process (or thread): the opener's last
    // close is yet to come while it still holds one.
    if (userData.openerPid != closing &&
        holdsDescriptorLike(userData.openerPid, onVolume, userData.inode, userData.openFlags)) {
        return true;
    }
    // The closing process's descriptors are read only when it made another
    // open of the file for writing that is still open somewhere; a process
    // with no such open closes its last writer's descriptor here (a copy of
    // the same open it keeps through dup(2) is not looked for).
    auto [first, last] = writeOpens_.equal_range(userData.inode);
    const bool anotherOpen = std::any_of(first, last, [&](const auto& open) {
        const OpenFileData& other = *open.second;
        return &other != &userData && writerFlags(other.openFlags) == writer && sameProcess(closing, other.openerPid);
    });
    return anotherOpen && holdsDescriptorLike(closing, onVolume, userData.inode, userData.openFlags);
}

pid_t UserFileSystem::currentCallerPid() {
    auto* context = fuse_get_context();
    return context && context->fuse ? context->pid : -1;
}

bool UserFileSystem::invalidateAttributes(const std::string& path) {
    if (!loopFileSystem) return false;
    // Dropping the file's pages waits for each page's lock, and a read or
    // write of the file still waiting for this very thread's answer holds
    // one: while the file is open elsewhere (under either spelling) the
    // loop would wait for itself, and every program on the drive with it.
    // The kernel then asks for the size again within the attribute time-out.
    UserFileSystem* self = current();
    if (const auto open = self->openCounts_.find(self->fileInodeOf(path));
        open != self->openCounts_.end() && open->second > 0)
        return false;
    fuse_invalidate_path(loopFileSystem, path.c_str());
    return true;
}

}  // namespace vellora::fuse
