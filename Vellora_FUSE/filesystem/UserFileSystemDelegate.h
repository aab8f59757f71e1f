#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellora::fuse {

// What a file-system callback answers: a value, or a positive POSIX error
// number with which the request fails.
template <typename T>
struct FsResult {
    std::optional<T> value;
    int error = 0;

    static FsResult ok(T v) { return FsResult{std::move(v), 0}; }
    static FsResult fail(int errorNumber) { return FsResult{std::nullopt, errorNumber}; }
};

// The attributes of one item on the volume. Owner and group are always the
// mounting user's; the adapter fills them in.
struct ItemAttributes {
    enum class Type { directory, regular };
    Type type = Type::regular;
    std::optional<std::chrono::system_clock::time_point> creationDate;
    std::optional<std::chrono::system_clock::time_point> modificationDate;
    std::optional<std::uint64_t> size;
    std::optional<std::uint16_t> permissions;
    // Set when the path looked up is another spelling of the name the item
    // shows under ("co:lon.txt" for "co%3Alon.txt"): the path it shows
    // under, whose inode number it has.
    std::optional<std::string> shownPath;
};

// One entry of a folder listing. The attributes let the kernel learn a
// whole folder from its listing instead of looking every entry up; an entry
// without them is looked up when it is used.
struct DirectoryEntry {
    std::string name;
    std::optional<ItemAttributes> attributes;
};

// Per-open state the delegate hands out at open or create and gets back at
// read, write, flush and release. The adapter keeps it alive until release
// (or frees it when the open fails: the kernel sends no release then).
struct OpenFileData {
    virtual ~OpenFileData() = default;
    // What a file opened for reading reads: the same text at two opens means
    // the same bytes, so the kernel may keep the pages it cached at the
    // first. Empty: unknown, never kept.
    std::string contentVersion;
    // Filled in by the adapter once the open has succeeded: the process
    // whose open made this open file (as the kernel names the caller), the
    // open's flags, and the inode number of the file (the same under either
    // spelling of its name). A close decides with these whether it sends.
    pid_t openerPid = 0;
    int openFlags = 0;
    std::uint64_t inode = 0;
    // Set by the delegate at the open: the kernel may hold a size for this
    // file older than the file's, and reads and writes through the open go
    // past the kernel's cache (a download whose size differs from the
    // listed one, when the kernel could not be told to forget the old
    // size).
    bool uncached = false;
    // Set by the adapter for each write it hands over: the kernel writes
    // back a page of a shared mapping, at that page's offset, never at the
    // end of the file, whatever the open's flags.
    bool pageWrite = false;
};

// The volume's callbacks, one at a time on the file system's own thread.
// Errors are positive errno values; 0 means success. The volume has no
// extended attributes: there is no callback for them, and the kernel answers
// every such request "not supported" itself.
class UserFileSystemDelegate {
public:
    virtual ~UserFileSystemDelegate() = default;

    // The folder's entries, "." and ".." aside, each with its attributes
    // where known; a listing asks the portal for the folder afresh.
    virtual FsResult<std::vector<DirectoryEntry>> entriesOfDirectory(const std::string& path) = 0;
    virtual FsResult<ItemAttributes> attributesOfItem(const std::string& path, OpenFileData* userData) = 0;
    // Mode, owner and times are accepted and ignored by our volume; a size is
    // a truncation.
    virtual int truncateFile(const std::string& path, std::uint64_t size, OpenFileData* userData) = 0;

    // `accessMode` is flags & O_ACCMODE; `flags` the whole open flags
    // (O_TRUNC among them).
    virtual int openFile(const std::string& path, int accessMode, int flags,
                         std::unique_ptr<OpenFileData>& userData) = 0;
    virtual FsResult<std::size_t> readFile(const std::string& path, OpenFileData* userData, char* buffer,
                                           std::size_t size, off_t offset) = 0;
    virtual FsResult<std::size_t> writeFile(const std::string& path, OpenFileData* userData, const char* buffer,
                                            std::size_t size, off_t offset) = 0;
    // A descriptor of the open file is being closed; the answer is what
    // close(2) returns.
    virtual int flushFile(const std::string& path, OpenFileData* userData) = 0;
    // Whether closing a descriptor of this open has anything to send (or a
    // failure to report). Only then does the adapter look for other
    // descriptors onto the file, and call deferFlush or flushFile.
    virtual bool flushHasWork(const std::string&, OpenFileData*) { return true; }
    // A descriptor of this open is being closed while the closing process,
    // or the process that opened it, still holds another onto the same file
    // with the same access: what this close had to send waits for a later
    // close of the file, or for the last release.
    virtual void deferFlush(const std::string&, OpenFileData*) {}
    virtual void releaseFile(const std::string& path, OpenFileData* userData) = 0;

    virtual int createDirectory(const std::string& path) = 0;
    virtual int createFile(const std::string& path, int flags, std::unique_ptr<OpenFileData>& userData) = 0;
    virtual int removeItem(const std::string& path) = 0;
    virtual int removeDirectory(const std::string& path) = 0;
    virtual int moveItem(const std::string& source, const std::string& destination) = 0;
    // Moves `source` onto `destination`, where a file stands that is open:
    // it is replaced as moveItem replaces, but stays for its opens under
    // `replacedPath` (a hidden name in its folder) until removed there.
    virtual int replaceItem(const std::string& source, const std::string& destination,
                            const std::string& replacedPath) {
        if (const int error = moveItem(destination, replacedPath)) return error;
        return moveItem(source, destination);
    }

    // Work the delegate put off (a removal that waits to see whether a new
    // file takes its name): when the next of it is due, none when nothing
    // waits. The loop asks between requests.
    virtual std::optional<std::chrono::steady_clock::time_point> nextPutOffWork() { return std::nullopt; }
    // Does the put-off work that is due, between requests; at the loop's
    // end (`ending`), all of it, whether due or not.
    virtual void doPutOffWork(bool /*ending*/) {}
    // A descriptor that becomes readable when put-off work done elsewhere
    // (a request answered on another thread) needs the loop: the loop then
    // calls doPutOffWork, which must leave it unreadable. -1 when none.
    virtual int putOffWorkEvents() { return -1; }
};

}  // namespace vellora::fuse
