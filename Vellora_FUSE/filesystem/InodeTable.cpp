/*
 * Keeps inode numbers in a tree flattened into one hash map, where an item's key is its parent's
 * place and its own name. Paths are resolved by walking their names from the root place, and each
 * step uses the place found by the one before. `children_` counts the items filed under a place
 * and must change together with `items_`, since forgetting an item relies on it to decide whether
 * to sweep for descendants.
 */
#include "filesystem/InodeTable.h"

#include <unordered_set>
#include <vector>

namespace vellora::fuse {
namespace {

// Calls `each` with every name in `path` ("/a/b" gives "a" and "b"), and
// `last` with the final one instead; answers false when there is none (the
// root).
template <typename Each, typename Last>
bool walk(std::string_view path, Each&& each, Last&& last) {
    // A name is held back until the next one turns up, which is how the final one is recognised.
    // Empty names are skipped, so "/a//b/" calls `each` with "a" and `last` with "b".
    std::string_view previous;
    bool any = false;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name.empty()) continue;
        if (any) each(previous);
        previous = name;
        any = true;
    }
    if (any) last(previous);
    return any;
}

}  // namespace

InodeTable::Item& InodeTable::itemIn(Folder folder, std::string_view name) {
    if (const auto found = items_.find(KeyView{folder, name}); found != items_.end()) return found->second;
    ++children_[folder];
    // References into an unordered_map survive a rehash, so the result stays valid until that item
    // is erased.
    return items_.emplace(Key{folder, std::string(name)}, Item{nextPlace_++, 0, false}).first->second;
}

InodeTable::Folder InodeTable::folderAt(std::string_view path) {
    Folder folder = rootPlace;
    const auto step = [&](std::string_view name) { folder = itemIn(folder, name).place; };
    walk(path, step, step);
    return folder;
}

std::uint64_t InodeTable::inodeOf(Folder folder, std::string_view name, bool directory) {
    auto& item = itemIn(folder, name);
    // A change of kind replaces only the number; the place stays, and with it whatever is filed
    // below.
    if (item.number == 0 || item.directory != directory) {
        item.number = next_++;
        item.directory = directory;
    }
    return item.number;
}

std::uint64_t InodeTable::inodeOf(std::string_view path, bool directory) {
    // An item whose path is unknown gets a number of its own.
    if (path.empty()) return next_++;
    Folder folder = rootPlace;
    std::uint64_t number = rootInode;
    // For "/" neither function is called, and `number` stays `rootInode`.
    walk(
        path, [&](std::string_view name) { folder = itemIn(folder, name).place; },
        [&](std::string_view name) { number = inodeOf(folder, name, directory); });
    return number;
}

InodeTable::Items::iterator InodeTable::find(std::string_view path) {
    Folder folder = rootPlace;
    auto found = items_.end();
    bool missing = false;
    const auto step = [&](std::string_view name) {
        // `walk` cannot be stopped early, so after a miss the remaining names are passed over.
        if (missing) return;
        found = items_.find(KeyView{folder, name});
        if (found == items_.end()) {
            missing = true;
            return;
        }
        folder = found->second.place;
    };
    walk(path, step, step);
    return missing ? items_.end() : found;
}

void InodeTable::forget(Items::iterator at) {
    std::unordered_set<Folder> gone;
    const auto drop = [&](Items::iterator it) {
        const Folder place = it->second.place;
        if (const auto count = children_.find(place); count != children_.end()) {
            // Noted before the count is erased: a place with items below it has to be swept.
            if (count->second > 0) gone.insert(place);
            children_.erase(count);
        }
        if (const auto count = children_.find(it->first.folder); count != children_.end() && --count->second == 0) {
            children_.erase(count);
        }
        return items_.erase(it);
    };
    // Erasing from an unordered_map invalidates only iterators to the erased item, so the sweeps
    // below can go through the rest of the map.
    drop(at);
    // What lies below: one pass for each level of it.
    while (!gone.empty()) {
        std::unordered_set<Folder> below;
        // Keys know their parent but no item lists its children, so each pass goes through the
        // whole table. Forgetting "/a" with "/a/b/c" filed takes two: the first erases "b" and
        // notes its place, the second erases "c".
        for (auto it = items_.begin(); it != items_.end();) {
            if (!gone.contains(it->first.folder)) {
                ++it;
                continue;
            }
            const Folder place = it->second.place;
            if (const auto count = children_.find(place); count != children_.end()) {
                if (count->second > 0) below.insert(place);
                children_.erase(count);
            }
            it = items_.erase(it);
        }
        for (const auto folder : gone) children_.erase(folder);
        gone = std::move(below);
    }
}

void InodeTable::moved(const std::string& from, const std::string& to) {
    if (from == to) return;
    // This comes before the look-up of `from`, because it may erase that item too when it lies
    // below `to`. It also holds when `from` turns out not to be in the table: `to` is forgotten
    // all the same.
    removed(to);
    const auto it = find(from);
    if (it == items_.end()) return;
    // Copied before the erase, place included: the descendants are keyed by that place, so they
    // and its own count in `children_` need no change.
    const Item item = it->second;
    if (const auto count = children_.find(it->first.folder); count != children_.end() && --count->second == 0) {
        children_.erase(count);
    }
    items_.erase(it);
    Folder folder = rootPlace;
    walk(
        to, [&](std::string_view name) { folder = itemIn(folder, name).place; },
        [&](std::string_view name) {
            const auto [at, added] = items_.try_emplace(Key{folder, std::string(name)}, item);
            if (added) {
                ++children_[folder];
            } else {
                at->second = item;
            }
        });
}

void InodeTable::removed(const std::string& path) {
    if (path == "/" || path.empty()) return;
    if (const auto it = find(path); it != items_.end()) forget(it);
}

void InodeTable::clear() {
    // The counters `next_` and `nextPlace_` run on, so numbers given before the clearing are not
    // given again.
    items_.clear();
    children_.clear();
}

std::size_t InodeTable::size() const {
    std::size_t numbered = 0;
    // Folders that were only passed through still have number 0 and are left out.
    for (const auto& [key, item] : items_) numbered += item.number != 0 ? 1 : 0;
    return numbered;
}

}  // namespace vellora::fuse
