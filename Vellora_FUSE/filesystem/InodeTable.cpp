#include "filesystem/InodeTable.h"

#include <utility>
#include <vector>

namespace vellora::fuse {
namespace {

// `path` itself or a path below it.
bool isAtOrBelow(const std::string& candidate, const std::string& path) {
    if (candidate.size() < path.size() || candidate.compare(0, path.size(), path) != 0) return false;
    return candidate.size() == path.size() || candidate[path.size()] == '/' || path == "/";
}

}  // namespace

std::uint64_t InodeTable::inodeOf(std::string_view path, bool directory) {
    if (path == "/") return rootInode;
    // An item whose path is unknown gets a number of its own.
    if (path.empty()) return next_++;
    const auto found = entries_.find(path);
    if (found == entries_.end()) {
        entries_.emplace(std::string(path), Entry{next_, directory});
        return next_++;
    }
    if (found->second.directory != directory) found->second = Entry{next_++, directory};
    return found->second.number;
}

void InodeTable::moved(const std::string& from, const std::string& to) {
    if (from == to) return;
    removed(to);
    std::vector<std::pair<std::string, Entry>> moving;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (isAtOrBelow(it->first, from)) {
            moving.emplace_back(to + it->first.substr(from.size()), it->second);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, entry] : moving) entries_[path] = entry;
}

void InodeTable::removed(const std::string& path) {
    if (path == "/" || path.empty()) return;
    std::erase_if(entries_, [&](const auto& entry) { return isAtOrBelow(entry.first, path); });
}

void InodeTable::clear() {
    entries_.clear();
}

}  // namespace vellora::fuse
