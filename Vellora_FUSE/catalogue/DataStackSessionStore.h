#pragma once

#include <memory>

#include "catalogue/DataStack.h"
#include "rest/SessionStore.h"

namespace vellora::fuse {

// The session kept where the drive keeps everything else: the one
// BackendUser row of a catalogue data stack and its BackendActor row.
class VELLORA_FUSE_EXPORT DataStackSessionStore final : public SessionStore {
public:
    explicit DataStackSessionStore(std::shared_ptr<DataStack> dataStack) : dataStack_(std::move(dataStack)) {}

    const std::shared_ptr<DataStack>& dataStack() const { return dataStack_; }

    std::optional<SessionUser> currentUser() override;
    Result<SessionUser> replaceUser(const std::string& authToken, const std::string& firmName) override;
    Result<Unit> removeUsers() override;
    Result<SessionUser> storeActor(std::uint64_t rowId, const SessionActor& actor) override;

    // The session store of the process's default data stack: the same object
    // for as long as that stack stays the default and someone holds it. It
    // keeps no stack alive that is no longer the default.
    static std::shared_ptr<DataStackSessionStore> forDefaultStack();

private:
    std::shared_ptr<DataStack> dataStack_;
};

}  // namespace vellora::fuse
