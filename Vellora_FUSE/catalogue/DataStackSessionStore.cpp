#include "catalogue/DataStackSessionStore.h"

#include <mutex>

namespace vellora::fuse {
namespace {

SessionUser sessionUser(const BackendUser& user, Transaction& transaction) {
    SessionUser out{user.objectId, user.authToken, user.firmName, std::nullopt};
    if (user.actor) {
        if (const auto actor = transaction.existing<BackendActor>(*user.actor)) {
            out.actor = SessionActor{actor->id_.value_or(0), actor->actorType.value_or(""),
                                     actor->fullName.value_or(""), actor->policyCanCreateDocument.value_or(false),
                                     actor->policyCanCreateDirectory.value_or(false)};
        }
    }
    return out;
}

// The actor as the keyless importer reads it.
struct ActorRecord {
    struct Policy {
        bool canCreateDocument;
        bool canCreateDirectory;
    };
    std::int64_t actorId;
    std::string actorType;
    std::string fullName;
    Policy policy;
};

}  // namespace

std::optional<SessionUser> DataStackSessionStore::currentUser() {
    auto result = dataStack_->perform([](Transaction& t) -> std::optional<SessionUser> {
        const auto user = t.fetchOne<BackendUser>();
        if (!user) return std::nullopt;
        return sessionUser(*user, t);
    });
    return result ? result.value() : std::nullopt;
}

Result<SessionUser> DataStackSessionStore::replaceUser(const std::string& authToken, const std::string& firmName) {
    return dataStack_->perform([&](Transaction& t) {
        t.deleteAll<BackendUser>();
        auto user = t.create<BackendUser>();
        user.authToken = authToken;
        user.firmName = firmName;
        t.update(user);
        return SessionUser{user.objectId, user.authToken, user.firmName, std::nullopt};
    });
}

Result<Unit> DataStackSessionStore::removeUsers() {
    return dataStack_->perform([](Transaction& t) { t.deleteAll<BackendUser>(); });
}

Result<SessionUser> DataStackSessionStore::storeActor(std::uint64_t rowId, const SessionActor& actor) {
    return dataStack_->perform([&](Transaction& t) -> Result<SessionUser> {
        auto user = t.existing<BackendUser>(rowId);
        // A sign-out or another sign-in came in between: this actor belongs
        // to no stored session.
        if (!user) return Error(FuseError::coreDataItemNotFound);
        t.deleteAll<BackendActor>();
        auto row =
            t.importObject<BackendActor>(ActorRecord{actor.id,
                                                     actor.actorType,
                                                     actor.fullName,
                                                     {actor.policyCanCreateDocument, actor.policyCanCreateDirectory}});
        user = t.existing<BackendUser>(rowId);
        row.user = user->objectId;
        user->actor = row.objectId;
        t.update(row);
        t.update(*user);
        return sessionUser(*user, t);
    });
}

std::shared_ptr<DataStackSessionStore> DataStackSessionStore::forDefaultStack() {
    struct Current {
        std::mutex mutex;
        // Held weakly: the store holds its stack, and a stack that is no
        // longer the default (an unmounted drive's catalogue) must go as
        // soon as its last user lets it go, not at the next read here.
        std::weak_ptr<DataStackSessionStore> store;
    };
    // Kept for the whole process: the REST client reads it until the end.
    static auto* current = new Current();
    std::lock_guard lock(current->mutex);
    const auto stack = DataStack::defaultStack();
    auto store = current->store.lock();
    if (!store || store->dataStack() != stack) {
        store = std::make_shared<DataStackSessionStore>(stack);
        current->store = store;
    }
    return store;
}

}  // namespace vellora::fuse
