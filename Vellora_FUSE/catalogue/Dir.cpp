/*
 * Finds folder entries by path, tells what they stand for on the portal, decides what may be done
 * in them and deletes stale children. `at` splits a full path into containing path and name, and
 * `joinPath` builds the same form again, so both must agree on where the "/" goes. The predicates
 * combine the remote flag with the portal kind, and lookups of other rows go through the caller's
 * Transaction. The sweeps touch remote rows alone, which is what keeps local entries in place.
 */
#include "catalogue/Dir.h"

#include <algorithm>

#include "catalogue/DataStack.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {

// The root is stored with path "" and name "/", which gives "/". From there "/" and "A" give "/A",
// and "/A" and "B" give "/A/B".
std::string joinPath(std::string_view path, std::string_view name) {
    std::string out(path);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<DirKind> dirKindFromRawValue(std::string_view rawValue) {
    if (rawValue == "source") return DirKind::privateDir;
    if (rawValue == "we_prepared") return DirKind::publicDir;
    if (rawValue == "own") return DirKind::clientsDocsDir;
    return std::nullopt;
}

const char* rawValue(DirKind kind) {
    switch (kind) {
        case DirKind::privateDir:
            return "source";
        case DirKind::publicDir:
            return "we_prepared";
        case DirKind::clientsDocsDir:
            return "own";
    }
    return "";
}

std::optional<Dir::BackendEntity> Dir::backendEntityFromRawValue(std::string_view rawValue) {
    if (rawValue == "client") return BackendEntity::client;
    if (rawValue == "destinationType") return BackendEntity::destinationType;
    if (rawValue == "subDir") return BackendEntity::subDir;
    return std::nullopt;
}

const char* Dir::rawValue(BackendEntity entity) {
    switch (entity) {
        case BackendEntity::client:
            return "client";
        case BackendEntity::destinationType:
            return "destinationType";
        case BackendEntity::subDir:
            return "subDir";
    }
    return "";
}

// Clients and destination types are refused whatever the name; a sub-folder passes unless its name
// is that of a temporary file.
bool Dir::verify(BackendEntity entity, std::string_view name) {
    if (isTempFileName(name)) return false;
    return entity == BackendEntity::subDir;
}

std::optional<Dir> Dir::at(const std::optional<std::string>& path, Transaction& transaction) {
    if (!path) return std::nullopt;
    auto components = pathComponents(*path);
    if (components.empty()) return std::nullopt;
    // For "/A/B" the name is "B" and the rest "/A"; for "/" nothing is left in front, which
    // matches the empty path the root is stored with.
    const std::string name = components.back();
    components.pop_back();
    return transaction.fetchOne<Dir>(EntityTraits<Dir>::byPathAndName,
                                     IndexKey().add(pathFromComponents(components)).add(name));
}

std::string Dir::pathForChildren() const {
    return joinPath(path.value_or(""), name.value_or(""));
}

std::optional<Dir::BackendEntity> Dir::backendEntityType() const {
    if (!backendEntity) return std::nullopt;
    return backendEntityFromRawValue(*backendEntity);
}

std::optional<Dir::BackendEntity> Dir::backendEntityForChildren() const {
    // Tested before the kind, because the root carries no `backendEntity` and would otherwise give
    // none.
    if (!parent) return BackendEntity::client;
    const auto type = backendEntityType();
    if (!type) return std::nullopt;
    return *type == BackendEntity::client ? BackendEntity::destinationType : BackendEntity::subDir;
}

std::optional<Dir> Dir::parentFor(BackendEntity entity, Transaction& transaction) const {
    std::optional<Dir> current = *this;
    // Bounded by the number of folders, so a broken chain cannot loop.
    std::size_t steps = transaction.fetchCount<Dir>() + 1;
    while (current && steps-- > 0) {
        // An entry without a kind ends the search, even if a matching folder lies further up.
        if (!current->backendEntity) return std::nullopt;
        if (current->backendEntityType() == entity) return current;
        if (!current->parent) return std::nullopt;
        current = transaction.existing<Dir>(*current->parent);
    }
    return std::nullopt;
}

void Dir::deleteChildrenDirs(const std::vector<Dir>& except, Transaction& transaction) const {
    std::set<ObjectId> keep;
    for (const auto& dir : except) keep.insert(dir.objectId);
    deleteChildrenDirsKeeping(keep, transaction);
}

void Dir::deleteChildrenDirsKeeping(const std::set<ObjectId>& keep, Transaction& transaction) const {
    for (const auto& child : transaction.fetch<Dir>(EntityTraits<Dir>::byParent, IndexKey().add(objectId, 0))) {
        if (child.remote() && !keep.contains(child.objectId)) transaction.remove<Dir>(child.objectId);
    }
}

void Dir::deleteChildrenFiles(const std::vector<File>& except, Transaction& transaction) const {
    std::vector<ObjectId> keep;
    keep.reserve(except.size());
    for (const auto& file : except) keep.push_back(file.objectId);
    deleteChildrenFilesKeeping(std::move(keep), transaction);
}

void Dir::deleteChildrenFilesKeeping(std::vector<ObjectId> keep, Transaction& transaction) const {
    // `binary_search` below needs sorted ids, and callers may pass them in any order.
    std::sort(keep.begin(), keep.end());
    std::vector<ObjectId> stale;
    // The rows are read in place, so the ids are gathered first and the removal waits until the
    // walk is over.
    transaction.forEach<File>(EntityTraits<File>::byParentDir, IndexKey().add(objectId, 0), [&](const File& child) {
        if (child.remote() && !std::binary_search(keep.begin(), keep.end(), child.objectId)) {
            stale.push_back(child.objectId);
        }
    });
    for (const auto id : stale) transaction.remove<File>(id);
}

bool Dir::allowCreateFiles() const {
    const auto type = backendEntityType();
    // The root and client folders are refused, and so is a local folder even when its kind fits.
    return remote() && (type == BackendEntity::destinationType || type == BackendEntity::subDir);
}

bool Dir::allowCreateSubdirs() const {
    return allowCreateFiles();
}

bool Dir::canRemove(Transaction& transaction) const {
    if (!parent) return false;
    const auto parentDir = transaction.existing<Dir>(*parent);
    if (!parentDir || !parentDir->remote()) return false;
    // The parent must be a portal folder, so nothing directly in the root passes. Below that a
    // local entry may go whatever its kind, a portal entry only as a sub-folder; destination types
    // stay.
    return !remote() || backendEntityType() == BackendEntity::subDir;
}

bool Dir::canRename(Transaction& transaction) const {
    return canRemove(transaction);
}

}  // namespace vellora::fuse
