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

}  // namespace vellora::fuse
