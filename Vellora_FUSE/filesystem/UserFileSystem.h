#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filesystem/InodeTable.h"
#include "filesystem/UserFileSystemDelegate.h"
#include "foundation/Export.h"
#include "foundation/Result.h"

struct fuse;
struct fuse_buf;

namespace vellora::fuse {

// Mounts a delegate as a FUSE volume with libfuse3 and runs its loop, single
// threaded, on a thread of its own. Outcomes come back through the handlers,
// on the loop's or the caller's thread:
//  - didMount: the volume is mounted;
//  - mountFailed: it could not be (the error says why);
//  - didUnmount: the loop ended (our unmount, or one from outside), with the
//    mount point; or an unmount was refused (busy), with the error, and the
//    volume stays mounted.
class VELLORA_FUSE_EXPORT UserFileSystem {
public:
    struct Handlers {
        std::function<void()> didMount;
        std::function<void(const Error&)> mountFailed;
        std::function<void(const std::optional<Error>& error, const std::string& mountPath)> didUnmount;
    };

    // Checks that FUSE can be used here: fusermount3 present (else
    // osxFuseNotAvailable) and /dev/fuse openable (else osxFuseNotLoadable).
    static std::optional<FuseError> checkAvailability();
    // Path of fusermount3, or empty when it is not installed.
    static std::string fusermountProgram();

    UserFileSystem(std::shared_ptr<UserFileSystemDelegate> delegate, Handlers handlers);
    ~UserFileSystem();
    UserFileSystem(const UserFileSystem&) = delete;
    UserFileSystem& operator=(const UserFileSystem&) = delete;

    // Mounts at `mountPath` as "fsname=Vellora,subtype=vellora", plus
    // `extraOptions`; a file removed or replaced while open is kept under a
    // hidden name until its last close. A dead mount left at the path by a
    // crashed process is cleared first; a missing mount point is made (mode
    // 0700, with its missing parents). A path that is not a folder fails.
    void mount(const std::string& mountPath, const std::vector<std::string>& extraOptions = {});
    // Asks fusermount3 to unmount. Busy gives didUnmount with unmountFailed.
    // Once unmounted here the loop ends, also while another mount namespace
    // still holds a copy of the mount (that copy then answers ENOTCONN).
    void unmount();
    // Blocks until the loop thread has ended (after an unmount).
    void waitForLoopEnd();

    bool isRunning() const { return running_; }
    // The requests the kernel has sent to this volume since it was made,
    // every kind counted (look-ups, listings, reads, forgets ...).
    std::uint64_t requestCount() const { return requests_.load(std::memory_order_relaxed); }
    // The reads the kernel sent for pieces of files it did not keep in its
    // own cache.
    std::uint64_t readCount() const { return reads_.load(std::memory_order_relaxed); }
    const std::string& mountPath() const { return mountPath_; }

    // The process id of the caller of the callback being served; -1 outside
    // a callback.
    static pid_t currentCallerPid();
    // Makes the kernel ask again for the attributes of `path` (and drop any
    // pages it keeps of it), after a change it cannot know of, such as a
    // download whose size differs from the listed one. For use inside a
    // callback other than one that changes names in the path's folder;
    // does nothing off the loop's thread, nor while the file is open
    // elsewhere (dropping its pages would wait for a read or write that
    // waits for the loop). False when it did nothing: the kernel may keep
    // the old size for up to the attribute time-out.
    static bool invalidateAttributes(const std::string& path);

    // Tells the kernel to forget the entry `name` of the volume's top folder
    // and everything under it: its names go at once, its inodes once no one
    // uses them, and the next use looks them up again. Not for the loop's
    // thread.
    void forgetTopEntry(const std::string& name);

    // True when `path` is a mount point of this process's mount table.
    static bool isMountPoint(const std::string& path);

private:
    void runLoop();
    // Wakes the loop and has it end after the request it serves, whatever
    // the kernel still holds open.
    void endLoop();
    // Notes who made the open `userData` of `path` with `flags`, and which
    // file it is; and forgets it at its release. Loop thread only.
    // The inode number of the file at `path`: one number for both spellings
    // of its name. Loop thread only.
    std::uint64_t fileInodeOf(const std::string& path);
    // Within a look-up or a create: has libfuse file the entry named `typed`
    // in the request under the name it shows, `shown`, and notes the
    // spelling. Loop thread only.
    void respellLookedUp(const std::string& typed, const std::string& shown);
    // A removal or rename through a spelling the kernel holds of a file
    // shown under another name: the request as if made through the shown
    // name, written into `copy`; false when it names no such spelling.
    // Loop thread only.
    bool respelt(const fuse_buf& request, std::vector<char>& copy);
    void opened(const char* path, int flags, OpenFileData& userData);
    void closed(const OpenFileData& userData);
    // True when a close of a descriptor of the open `userData` is not its
    // writer's last: the process that opened it, when another process
    // closes, still holds a descriptor onto the file like it; or the closing
    // process, when it made another open of the file for writing that is
    // still open, holds one. Loop thread only.
    bool heldElsewhere(const OpenFileData& userData);

    std::shared_ptr<UserFileSystemDelegate> delegate_;
    // Held while a handler is called from the loop thread or by unmount,
    // and while the destructor clears them. A handler must not destroy
    // this object from within.
    std::mutex handlersMutex_;
    Handlers handlers_;
    struct ::fuse* fuse_ = nullptr;
    std::thread loop_;
    // Written to end the loop (an eventfd); made at each mount.
    int wakeFd_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> reads_{0};
    std::string mountPath_;
    // The mount point as /proc names the links of descriptors onto the
    // volume (symbolic links in its parents resolved).
    std::string kernelMountPath_;
    uid_t uid_;
    gid_t gid_;
    // The content version of each path at its last open for reading. The
    // kernel keeps a file's cached pages at an open only when the version
    // is unchanged; any other open, a create, a removal or a rename forgets
    // the path. Touched only on the loop thread.
    std::unordered_map<std::string, std::string> keptContent_;
    // The code of the request being served, and an open file's hide that
    // waits for the rename of the same request. Loop thread only.
    std::uint32_t requestCode_ = 0;
    // The request being served as read from the kernel (its folder's node
    // for the requests that name an entry in a folder), so that a name in
    // it may be spelt as the entry shows. Loop thread only.
    char* request_ = nullptr;
    std::size_t requestSize_ = 0;
    std::uint64_t requestNode_ = 0;
    // The names the kernel holds for a file under another spelling than the
    // one it shows, by the kernel's node of their folder and that name: the
    // name it shows. A look-up (or create) of such a name is answered with
    // the node of the shown name, so that the kernel holds one inode, one
    // set of attributes and one page cache for both spellings, as for a hard
    // link's two names; a removal or rename through it then reaches that
    // node too (libfuse hides an open file by its node's name). Loop thread
    // only.
    std::map<std::pair<std::uint64_t, std::string>, std::string> respelt_;
    // The kernel's names, by folder node and name, that the request being
    // served leaves leading to what another spelling of them named before
    // it: told to the kernel to forget once the request is answered.
    std::vector<std::pair<std::uint64_t, std::string>> staleSpellings_;
    // Tells the kernel to forget names off the loop's thread (telling it
    // waits for the folder, which a request waiting for the loop may hold).
    std::shared_ptr<struct NameForgetter> nameForgetter_;
    std::optional<std::pair<std::string, std::string>> pendingHide_;
    // The inode number of every path seen during the mount. Loop thread
    // only.
    InodeTable inodes_;
    // The opens for writing not yet released, by the inode number of their
    // file. Loop thread only.
    std::unordered_multimap<std::uint64_t, const OpenFileData*> writeOpens_;
    // How many opens of each file (by inode number) are not yet released.
    std::unordered_map<std::uint64_t, int> openCounts_;

    friend struct UserFileSystemOperations;
};

}  // namespace vellora::fuse
