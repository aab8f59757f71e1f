#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/Export.h"

namespace vellora::fuse {

// The inode numbers the volume reports. Programs rely on a file keeping its
// number while it exists (hard-link detection, loop checks, backups), but
// libfuse numbers a node anew each time the kernel forgets and looks it up
// again. So each path gets a number the first time it is seen and keeps it
// for the whole mount: through the kernel forgetting it, through a rename
// (the number moves with the name, a folder's contents with it), and
// through its content changing (a local file that becomes a portal document
// at its first upload, a document replaced by its edited copy). A removal
// forgets the number; numbers are never given out twice, so a folder and a
// document never share one. The root is 1.
//
// Used on the file system's one thread only: it takes no lock.
class VELLORA_FUSE_EXPORT InodeTable {
public:
    static constexpr std::uint64_t rootInode = 1;

    // The number of the item at `path`; a new one when the path is new or
    // was last seen as the other kind (a folder where a file was). A path
    // already known is found without copying it, so a listing can ask for
    // each of its entries from one reused buffer.
    std::uint64_t inodeOf(std::string_view path, bool directory);
    // After a rename: `to` (and what is below it) takes the numbers of
    // `from` (and what was below it); what `to` named before is forgotten.
    void moved(const std::string& from, const std::string& to);
    // After a removal: `path` and what was below it are forgotten.
    void removed(const std::string& path);
    // Forgets every number (a new mount).
    void clear();

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t number = 0;
        bool directory = false;
    };
    // Hashes a path given as a string or a view alike, so that look-ups
    // need no std::string of their own.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> entries_;
    std::uint64_t next_ = rootInode + 1;
};

}  // namespace vellora::fuse
