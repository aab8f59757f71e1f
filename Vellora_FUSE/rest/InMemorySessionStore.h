#pragma once

#include <mutex>

#include "rest/SessionStore.h"

namespace vellora::fuse {

// A session store held in memory, under one mutex.
class VELLORA_FUSE_EXPORT InMemorySessionStore final : public SessionStore {
public:
    std::optional<SessionUser> currentUser() override;
    Result<SessionUser> replaceUser(const std::string& authToken, const std::string& firmName) override;
    Result<Unit> removeUsers() override;
    Result<SessionUser> storeActor(std::uint64_t rowId, const SessionActor& actor) override;

private:
    std::mutex mutex_;
    std::optional<SessionUser> user_;
    std::uint64_t nextRowId_ = 1;
};

}  // namespace vellora::fuse
