#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/ObjectId.h"
#include "foundation/Export.h"
#include "rest/BackendDateFormatter.h"

namespace vellora::fuse {

class Transaction;
struct File;

// The kind of a portal folder, by its raw value.
enum class DirKind { privateDir, publicDir, clientsDocsDir };
// "source", "we_prepared", "own"; any other text (the empty one too) is none.
VELLORA_FUSE_EXPORT std::optional<DirKind> dirKindFromRawValue(std::string_view rawValue);
VELLORA_FUSE_EXPORT const char* rawValue(DirKind kind);

// One folder the volume shows: the root, a client folder, a portal folder or
// a local-only folder (a name beginning with "."). Found by (path, name);
// among portal entries by (backendEntity, backendEntityId).
struct VELLORA_FUSE_EXPORT Dir {
    // What an entry stands for on the portal; the raw value is what
    // `backendEntity` holds.
    enum class BackendEntity { client, destinationType, subDir };

    ObjectId objectId = 0;
    std::optional<std::string> name;  // "/" for the root
    std::optional<std::string> path;  // full path of the containing folder; "" for the root
    std::optional<BackendDate> createdAt;
    std::optional<BackendDate> modifiedAt;
    std::optional<std::int8_t> isRemote;      // 0 false, anything else true
    std::optional<std::int16_t> permissions;  // POSIX mode bits
    std::optional<std::string> backendEntity;
    std::optional<std::int64_t> backendEntityId;  // -1 for a local-only folder
    std::optional<std::string> kind;
    std::optional<ObjectId> parent;  // Dir, inverse `children`

    bool remote() const { return isRemote.value_or(0) != 0; }

    // The entry at a full path ("/" is the root; a trailing "/" is ignored);
    // none for no path, the empty path, or a path no entry has.
    static std::optional<Dir> at(const std::optional<std::string>& path, Transaction& transaction);

    // The entry's own full path: `path` joined with `name`.
    std::string pathForChildren() const;
    std::optional<BackendEntity> backendEntityType() const;
    // What folders made in this entry stand for.
    std::optional<BackendEntity> backendEntityForChildren() const;
    // The nearest entry, this one or above, that stands for `entity`.
    std::optional<Dir> parentFor(BackendEntity entity, Transaction& transaction) const;

    // Deletes the portal entries among the children that are not in
    // `except` (with everything below them); local entries stay.
    void deleteChildrenDirs(const std::vector<Dir>& except, Transaction& transaction) const;
    // The same with the entries to keep given by object id, so that a sweep
    // of many folders builds its set once.
    void deleteChildrenDirsKeeping(const std::set<ObjectId>& keep, Transaction& transaction) const;
    void deleteChildrenFiles(const std::vector<File>& except, Transaction& transaction) const;
    // The same with the file entries to keep given by object id, in any
    // order; the children are read in place, not copied.
    void deleteChildrenFilesKeeping(std::vector<ObjectId> keep, Transaction& transaction) const;

    bool allowCreateFiles() const;
    bool allowCreateSubdirs() const;
    bool canRemove(Transaction& transaction) const;
    bool canRename(Transaction& transaction) const;

    static std::optional<BackendEntity> backendEntityFromRawValue(std::string_view rawValue);
    static const char* rawValue(BackendEntity entity);
    // Whether a folder of this kind may be made on the portal under `name`.
    static bool verify(BackendEntity entity, std::string_view name);

    bool operator==(const Dir&) const = default;
};

// Joins a containing path and a name: a "/" goes between them unless the
// path is empty or already ends with one.
VELLORA_FUSE_EXPORT std::string joinPath(std::string_view path, std::string_view name);

}  // namespace vellora::fuse
