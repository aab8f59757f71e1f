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
// The table is a tree: each item is filed under its folder's place and its
// own name, so a look-up hashes names, never whole paths, and a listing
// finds its folder once and then each entry by its name alone. A rename
// files one item under its new folder and name, and what lies below it goes
// along untouched.
//
// Used on the file system's one thread only: it takes no lock.
class VELLORA_FUSE_EXPORT InodeTable {
public:
    static constexpr std::uint64_t rootInode = 1;

    // A folder's place in the table, for asking about many of its entries.
    // Valid until the table next changes other than by `inodeOf`.
    using Folder = std::uint64_t;

    // The number of the item at `path`; a new one when the path is new or
    // was last seen as the other kind (a folder where a file was).
    std::uint64_t inodeOf(std::string_view path, bool directory);
    // The place of the folder at `path`, for `inodeOf(folder, name, ...)`.
    Folder folderAt(std::string_view path);
    // The number of the entry `name` of `folder`: the same as `inodeOf` of
    // its path, with only the name to hash.
    std::uint64_t inodeOf(Folder folder, std::string_view name, bool directory);
    // After a rename: `to` (and what is below it) takes the numbers of
    // `from` (and what was below it); what `to` named before is forgotten.
    void moved(const std::string& from, const std::string& to);
    // After a removal: `path` and what was below it are forgotten.
    void removed(const std::string& path);
    // Forgets every number (a new mount).
    void clear();

    // The items that have a number.
    std::size_t size() const;

private:
    // An item under its folder's place and its name. Places are the table's
    // own and never change, so that what lies below an item stays filed
    // under it through renames; a folder that was only passed through on
    // the way to a deeper path has a place and no number yet.
    struct Key {
        Folder folder;
        std::string name;
    };
    struct KeyView {
        Folder folder;
        std::string_view name;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyView& key) const {
            return std::hash<std::string_view>{}(key.name) ^ (key.folder * 0x9E3779B97F4A7C15ull);
        }
        std::size_t operator()(const Key& key) const { return (*this)(KeyView{key.folder, key.name}); }
    };
    struct KeyEqual {
        using is_transparent = void;
        static KeyView view(const Key& key) { return {key.folder, key.name}; }
        static KeyView view(const KeyView& key) { return key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return view(a).folder == view(b).folder && view(a).name == view(b).name;
        }
    };
    struct Item {
        Folder place = 0;
        std::uint64_t number = 0;  // none yet
        bool directory = false;
    };
    using Items = std::unordered_map<Key, Item, KeyHash, KeyEqual>;

    static constexpr Folder rootPlace = 0;

    // The item filed under `folder` and `name`, made (without a number) when
    // missing.
    Item& itemIn(Folder folder, std::string_view name);
    // The item at `path`; none when some part of it is not in the table (or
    // for the root, which is not filed).
    Items::iterator find(std::string_view path);
    // Forgets the item at `at` and everything filed below it.
    void forget(Items::iterator at);

    Items items_;
    // How many items are filed under each place that has any, so that only
    // a folder with something below it costs a sweep when it goes.
    std::unordered_map<Folder, std::size_t> children_;
    std::uint64_t next_ = rootInode + 1;
    Folder nextPlace_ = rootPlace + 1;
};

}  // namespace vellora::fuse
