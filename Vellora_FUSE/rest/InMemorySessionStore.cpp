#include "rest/InMemorySessionStore.h"

namespace vellora::fuse {

std::optional<SessionUser> InMemorySessionStore::currentUser() {
    std::lock_guard lock(mutex_);
    return user_;
}

Result<SessionUser> InMemorySessionStore::replaceUser(const std::string& authToken, const std::string& firmName) {
    std::lock_guard lock(mutex_);
    user_ = SessionUser{nextRowId_++, authToken, firmName, std::nullopt};
    return *user_;
}

Result<Unit> InMemorySessionStore::removeUsers() {
    std::lock_guard lock(mutex_);
    user_.reset();
    return Unit{};
}

Result<SessionUser> InMemorySessionStore::storeActor(std::uint64_t rowId, const SessionActor& actor) {
    std::lock_guard lock(mutex_);
    if (!user_ || user_->rowId != rowId) return FuseError::coreDataItemNotFound;
    user_->actor = actor;
    return *user_;
}

}  // namespace vellora::fuse
