#pragma once

#include <chrono>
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

}  // namespace vellora::fuse

// The entries the volume shows.
#include "catalogue/Dir.h"
#include "catalogue/File.h"
