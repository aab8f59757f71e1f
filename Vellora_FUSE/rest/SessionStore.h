#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Export.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// The signed-in portal actor as the session keeps it.
struct SessionActor {
    std::int64_t id = 0;
    std::string actorType;
    std::string fullName;
    bool policyCanCreateDocument = false;
    bool policyCanCreateDirectory = false;

    bool operator==(const SessionActor&) const = default;
};

// A copy of the stored session row: the portal token and the firm's
// sub-domain, and the actor once the portal has said who it is. `rowId`
// tells one sign-in's row from the next one's.
struct SessionUser {
    std::uint64_t rowId = 0;
    std::optional<std::string> authToken;
    std::optional<std::string> firmName;
    std::optional<SessionActor> actor;

    bool operator==(const SessionUser&) const = default;
};

// Where the drive keeps its one session row. The authentication controller
// reads it anew on every access and never keeps a copy, so a sign-in, a
// sign-out or a new store (each mount installs one) applies to the next
// request built.
class VELLORA_FUSE_EXPORT SessionStore {
public:
    virtual ~SessionStore() = default;

    // The stored row; none when there is none or the store cannot be read.
    virtual std::optional<SessionUser> currentUser() = 0;
    // Deletes every row and stores one with these values, in one step.
    virtual Result<SessionUser> replaceUser(const std::string& authToken, const std::string& firmName) = 0;
    // Deletes every row.
    virtual Result<Unit> removeUsers() = 0;
    // Replaces the stored actor and links it to the row `rowId`; fails when
    // that row is no longer the stored one.
    virtual Result<SessionUser> storeActor(std::uint64_t rowId, const SessionActor& actor) = 0;

    // The store that the drive's current data stack holds. Read anew on
    // every access by the authentication controllers: the session rows of
    // the default catalogue data stack, unless something installs another.
    static std::shared_ptr<SessionStore> current();
    static void setCurrent(std::shared_ptr<SessionStore> store);
};

}  // namespace vellora::fuse
