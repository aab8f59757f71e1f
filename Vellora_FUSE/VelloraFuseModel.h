#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BackendDateFormatter.h"
#include "Export.h"

namespace vellora::fuse {

// The identity of a row inside one data stack; never reused by that stack.
using ObjectId = std::uint64_t;

class Transaction;
struct File;

// The catalogue's records. Two layers: the portal's records as it last
// answered (Backend*), and the entries the volume shows (Dir, File). The
// layers meet only through the portal ids the entries carry.
//
// Rows are plain values: a transaction hands out copies, and a changed copy
// goes back into the store with Transaction::update. A copy taken in one
// transaction is brought into the next with Transaction::existing before it
// is read there. Every attribute may be absent, as in the store.

// The signed-in session: at most one row.
struct VELLORA_FUSE_EXPORT BackendUser {
    ObjectId objectId = 0;
    std::optional<std::string> authToken;
    std::optional<std::string> firmName;
    std::optional<ObjectId> actor;  // BackendActor, inverse `user`

    bool operator==(const BackendUser&) const = default;
};

// The portal actor of the session: at most one row.
struct VELLORA_FUSE_EXPORT BackendActor {
    ObjectId objectId = 0;
    std::optional<std::int64_t> id_;
    std::optional<std::string> actorType;
    std::optional<std::string> fullName;
    std::optional<bool> policyCanCreateDocument;
    std::optional<bool> policyCanCreateDirectory;
    std::optional<ObjectId> user;  // BackendUser, inverse `actor`

    // Fills a new row from the current-actor answer.
    template <typename Record>
    void didInsert(const Record& record) {
        id_ = record.actorId;
        actorType = record.actorType;
        fullName = record.fullName;
        policyCanCreateDocument = record.policy.canCreateDocument;
        policyCanCreateDirectory = record.policy.canCreateDirectory;
    }

    bool operator==(const BackendActor&) const = default;
};

// One client account of the firm. Unique key id_.
struct VELLORA_FUSE_EXPORT BackendClient {
    ObjectId objectId = 0;
    std::optional<std::int64_t> id_;
    std::optional<std::string> accountName;
    std::optional<BackendDate> createdAt;

    template <typename Record>
    static std::int64_t uniqueID(const Record& record) {
        return record.id;
    }
    template <typename Record>
    void update(const Record& record) {
        id_ = record.id;
        accountName = record.accountName;
        createdAt = record.createdAt;
    }

    bool operator==(const BackendClient&) const = default;
};

// One portal folder of a client. Unique key id_.
struct VELLORA_FUSE_EXPORT BackendDir {
    ObjectId objectId = 0;
    std::optional<std::int64_t> id_;
    std::optional<std::string> name;
    std::optional<std::int64_t> parentId;
    std::optional<BackendDate> createdAt;
    std::optional<BackendDate> updatedAt;
    std::optional<std::string> kind;

    template <typename Record>
    static std::int64_t uniqueID(const Record& record) {
        return record.id;
    }
    template <typename Record>
    void update(const Record& record) {
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        id_ = record.id;
        name = record.name;
        parentId = record.parentId;
        createdAt = record.createdAt ? *record.createdAt : now;
        updatedAt = record.updatedAt ? *record.updatedAt : now;
        kind = record.kind;
    }

    bool operator==(const BackendDir&) const = default;
};

// One portal document. Unique key id_.
struct VELLORA_FUSE_EXPORT BackendDocument {
    ObjectId objectId = 0;
    std::optional<std::int64_t> id_;
    std::optional<std::string> name;
    std::optional<std::int64_t> parentDirId;
    std::optional<std::int64_t> fileSize;
    std::optional<BackendDate> uploadedAt;

    template <typename Record>
    static std::int64_t uniqueID(const Record& record) {
        return record.id;
    }
    template <typename Record>
    void update(const Record& record) {
        id_ = record.id;
        name = record.name;
        parentDirId = record.docDirId;
        fileSize = record.fileSize;
        uploadedAt = record.uploadedAt;
    }

    bool operator==(const BackendDocument&) const = default;
};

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

// One file the volume shows: a portal document or a local file not yet
// uploaded. Found by (path, name).
struct VELLORA_FUSE_EXPORT File {
    ObjectId objectId = 0;
    std::optional<std::string> name;
    std::optional<std::string> path;       // the parent entry's own full path
    std::optional<std::string> localPath;  // the cached or new content on disk
    std::optional<std::int64_t> size;
    std::optional<BackendDate> createdAt;
    std::optional<std::int8_t> isRemote;
    std::optional<std::int16_t> permissions;
    std::optional<std::int64_t> backendEntityId;  // -1 until uploaded
    std::optional<ObjectId> parentDir;            // Dir, inverse `files`

    bool remote() const { return isRemote.value_or(0) != 0; }

    // The entry at a full path; none for no path or a path no entry has.
    static std::optional<File> at(const std::optional<std::string>& path, Transaction& transaction);
    // A file may be removed or renamed inside a portal folder: a local file
    // in any, a portal document in a client's top folder or deeper.
    bool canRemove(Transaction& transaction) const;
    bool canRename(Transaction& transaction) const;

    bool operator==(const File&) const = default;
};

// Joins a containing path and a name: a "/" goes between them unless the
// path is empty or already ends with one.
VELLORA_FUSE_EXPORT std::string joinPath(std::string_view path, std::string_view name);

}  // namespace vellora::fuse
