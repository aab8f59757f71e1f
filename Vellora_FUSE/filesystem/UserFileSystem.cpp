#define FUSE_USE_VERSION 35
#include "filesystem/UserFileSystem.h"

#include <fuse.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/DriveLog.h"

extern char** environ;

namespace vellora::fuse {
namespace {

const std::string kPosixDomain = "NSPOSIXErrorDomain";

UserFileSystem* current() {
    return static_cast<UserFileSystem*>(fuse_get_context()->private_data);
}

OpenFileData* userDataOf(const fuse_file_info* fi) {
    return fi ? reinterpret_cast<OpenFileData*>(static_cast<std::uintptr_t>(fi->fh)) : nullptr;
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

// Runs a program, waits, and returns its exit status (-1 when it could not
// run) with what it wrote to standard error.
int runProgram(const std::vector<std::string>& argv, std::string* errorText) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The program starts with no signal blocked, whatever the calling
    // thread blocks (a caller waiting for SIGTERM keeps it blocked).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipeEnds[0]);
    if (errorText) *errorText = text;
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace

// The libfuse operations, each forwarding to the mounted delegate.
struct UserFileSystemOperations {
    static void* init(fuse_conn_info*, fuse_config* config) {
        config->use_ino = 0;
        config->nullpath_ok = 0;
        config->kernel_cache = 0;
        // Removing an open file removes it at once (the portal has no notion
        // of a hidden, still-open document).
        config->hard_remove = 1;
        return current();
    }

    static int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
        return guarded([&] {
            auto* self = current();
            const auto answer = self->delegate_->attributesOfItem(path, userDataOf(fi));
            if (!answer.value) return -answer.error;
            const auto& attributes = *answer.value;
            std::memset(st, 0, sizeof *st);
            const bool directory = attributes.type == ItemAttributes::Type::directory;
            const mode_t permissions =
                attributes.permissions ? *attributes.permissions & 07777 : (directory ? 0755 : 0644);
            st->st_mode = (directory ? S_IFDIR : S_IFREG) | permissions;
            st->st_nlink = directory ? 2 : 1;
            st->st_uid = self->uid_;
            st->st_gid = self->gid_;
            st->st_size = static_cast<off_t>(attributes.size.value_or(0));
            st->st_blksize = 65536;
            st->st_blocks = (st->st_size + 511) / 512;
            const auto modified = attributes.modificationDate ? attributes.modificationDate : attributes.creationDate;
            if (modified) st->st_mtim = st->st_ctim = st->st_atim = toTimespec(*modified);
            return 0;
        });
    }

    static int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                       fuse_readdir_flags) {
        return guarded([&] {
            const auto answer = current()->delegate_->contentsOfDirectory(path);
            if (!answer.value) return -answer.error;
            fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            for (const auto& name : *answer.value) {
                if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
            }
            return 0;
        });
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
        st->f_namemax = 255;
        return 0;
    }

    // Modes, owners and times are accepted and ignored.
    static int chmod(const char*, mode_t, fuse_file_info*) { return 0; }
    static int chown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
    static int utimens(const char*, const timespec[2], fuse_file_info*) { return 0; }

    static int truncate(const char* path, off_t size, fuse_file_info* fi) {
        return guarded([&] {
            if (size < 0) return -EINVAL;
            return -current()->delegate_->truncateFile(path, static_cast<std::uint64_t>(size), userDataOf(fi));
        });
    }

    static int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
        return guarded(
            [&] { return -current()->delegate_->setExtendedAttribute(name, path, std::string(value, size), flags); });
    }

    static int getxattr(const char* path, const char* name, char* value, size_t size) {
        return guarded([&] {
            const auto answer = current()->delegate_->valueOfExtendedAttribute(name, path);
            if (!answer.value) return -answer.error;
            if (size == 0) return static_cast<int>(answer.value->size());
            if (answer.value->size() > size) return -ERANGE;
            std::memcpy(value, answer.value->data(), answer.value->size());
            return static_cast<int>(answer.value->size());
        });
    }

    static int listxattr(const char* path, char* list, size_t size) {
        return guarded([&] {
            const auto answer = current()->delegate_->extendedAttributesOfItem(path);
            if (!answer.value) return -answer.error;
            std::string joined;
            for (const auto& name : *answer.value) joined.append(name).push_back('\0');
            if (size == 0) return static_cast<int>(joined.size());
            if (joined.size() > size) return -ERANGE;
            std::memcpy(list, joined.data(), joined.size());
            return static_cast<int>(joined.size());
        });
    }

    static int open(const char* path, fuse_file_info* fi) {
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
            if ((fi->flags & O_ACCMODE) == O_RDONLY && !version.empty()) {
                auto [kept, added] = self->keptContent_.try_emplace(path, version);
                fi->keep_cache = !added && kept->second == version;
                kept->second = version;
            } else {
                self->keptContent_.erase(path);
            }
            fi->fh = reinterpret_cast<std::uintptr_t>(userData.release());
            return 0;
        });
    }

    static int create(const char* path, mode_t, fuse_file_info* fi) {
        return guarded([&] {
            std::unique_ptr<OpenFileData> userData;
            current()->keptContent_.erase(path);
            const int error = current()->delegate_->createFile(path, fi->flags, userData);
            if (error != 0) return -error;
            fi->fh = reinterpret_cast<std::uintptr_t>(userData.release());
            return 0;
        });
    }

    static int read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return guarded([&] {
            auto* userData = userDataOf(fi);
            if (!userData) return -EBADF;
            const auto answer = current()->delegate_->readFile(path, userData, buffer, size, offset);
            return answer.value ? static_cast<int>(*answer.value) : -answer.error;
        });
    }

    static int write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
        return guarded([&] {
            auto* userData = userDataOf(fi);
            if (!userData) return -EBADF;
            const auto answer = current()->delegate_->writeFile(path, userData, buffer, size, offset);
            return answer.value ? static_cast<int>(*answer.value) : -answer.error;
        });
    }

    static int flush(const char* path, fuse_file_info* fi) {
        return guarded([&] {
            auto* userData = userDataOf(fi);
            return userData ? -current()->delegate_->flushFile(path, userData) : 0;
        });
    }

    static int release(const char* path, fuse_file_info* fi) {
        std::unique_ptr<OpenFileData> userData(userDataOf(fi));
        fi->fh = 0;
        return guarded([&] {
            if (userData) current()->delegate_->releaseFile(path ? path : "", userData.get());
            return 0;
        });
    }

    static int mkdir(const char* path, mode_t) {
        return guarded([&] { return -current()->delegate_->createDirectory(path); });
    }

    static int unlink(const char* path) {
        return guarded([&] {
            current()->keptContent_.erase(path);
            return -current()->delegate_->removeItem(path);
        });
    }

    static int rmdir(const char* path) {
        return guarded([&] { return -current()->delegate_->removeDirectory(path); });
    }

    static int rename(const char* from, const char* to, unsigned int flags) {
        return guarded([&] {
            auto* self = current();
            if (flags & RENAME_EXCHANGE) return -EINVAL;
            self->keptContent_.erase(from);
            self->keptContent_.erase(to);
            if (flags & RENAME_NOREPLACE) {
                if (self->delegate_->attributesOfItem(to, nullptr).value) return -EEXIST;
            }
            return -self->delegate_->moveItem(from, to);
        });
    }

    static fuse_operations make() {
        fuse_operations ops{};
        ops.init = init;
        ops.getattr = getattr;
        ops.readdir = readdir;
        ops.statfs = statfs;
        ops.chmod = chmod;
        ops.chown = chown;
        ops.utimens = utimens;
        ops.truncate = truncate;
        ops.setxattr = setxattr;
        ops.getxattr = getxattr;
        ops.listxattr = listxattr;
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
    if (running_) {
        // Nobody may hear of this unmount: the owner is going away.
        handlers_ = {};
        unmount();
        if (running_ && !mountPath_.empty()) {
            // Still busy: detach the mount so the loop ends and the delegate
            // is no longer called once we are gone.
            std::string ignored;
            runProgram({fusermountProgram(), "-u", "-z", mountPath_}, &ignored);
        }
    }
    waitForLoopEnd();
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

    // A process that died without unmounting leaves a mount that answers
    // "Transport endpoint is not connected"; clear it before mounting again.
    struct stat info {};
    if (::stat(mountPath.c_str(), &info) != 0 && errno == ENOTCONN) {
        std::string ignored;
        runProgram({fusermountProgram(), "-u", "-z", mountPath}, &ignored);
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

    // hard_remove is set in init: this libfuse takes it as a configuration
    // value, not as a mount option.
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
    running_ = true;
    if (loop_.joinable()) loop_.join();
    loop_ = std::thread([this] { runLoop(); });
    if (handlers_.didMount) handlers_.didMount();
}

namespace {
// The file system whose loop runs on this thread: callbacks run here, and
// only here may the kernel be told to forget what it knows of a path.
thread_local struct ::fuse* loopFileSystem = nullptr;
}  // namespace

void UserFileSystem::runLoop() {
    loopFileSystem = fuse_;
    fuse_loop(fuse_);
    loopFileSystem = nullptr;
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    running_ = false;
    if (handlers_.didUnmount) handlers_.didUnmount(std::nullopt, mountPath_);
}

void UserFileSystem::unmount() {
    if (!running_) return;
    std::string errorText;
    const int status = runProgram({fusermountProgram(), "-u", mountPath_}, &errorText);
    if (status == 0) return;  // the loop ends and reports the unmount
    driveLog(spdlog::level::err, "unmount(completion:)", "fusermount3: " + errorText);
    const bool busy = errorText.find("busy") != std::string::npos;
    if (handlers_.didUnmount) {
        handlers_.didUnmount(busy ? Error(FuseError::unmountFailed)
                                  : Error(kPosixDomain, EIO, "The drive could not be unmounted: " + errorText),
                             mountPath_);
    }
}

void UserFileSystem::waitForLoopEnd() {
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
}

pid_t UserFileSystem::currentCallerPid() {
    auto* context = fuse_get_context();
    return context && context->fuse ? context->pid : -1;
}

void UserFileSystem::invalidateAttributes(const std::string& path) {
    if (loopFileSystem) fuse_invalidate_path(loopFileSystem, path.c_str());
}

}  // namespace vellora::fuse
