#include "catalogue/AuthenticationController.h"

#include "foundation/SerialQueue.h"
#include "rest/ApiClient.h"

namespace vellora::fuse {

AuthenticationController::AuthenticationController(std::shared_ptr<ApiClient> apiClient)
    : apiAuthenticationProvider_(std::make_unique<ApiAuthenticationProvider>(std::move(apiClient))) {}

std::shared_ptr<SessionStore> AuthenticationController::dataStack() const {
    if (pinnedStore_) return pinnedStore_;
    return SessionStore::current();
}

void AuthenticationController::setDataStack(std::shared_ptr<SessionStore> store) {
    pinnedStore_ = std::move(store);
}

std::optional<SessionUser> AuthenticationController::currentUser() const {
    const auto store = dataStack();
    if (!store) return std::nullopt;
    return store->currentUser();
}

std::optional<std::string> AuthenticationController::firm() const {
    const auto user = currentUser();
    return user ? user->firmName : std::nullopt;
}

std::optional<std::string> AuthenticationController::authToken() const {
    const auto user = currentUser();
    return user ? user->authToken : std::nullopt;
}

bool AuthenticationController::isLoggedIn() const {
    const auto token = authToken();
    return token && !token->empty();
}

void AuthenticationController::login(const std::string& authToken, const std::string& firm,
                                     std::function<void(Result<SessionUser>)> completion) {
    const auto store = dataStack();
    if (!store) return completion(FuseError::coreDataItemNotFound);
    auto stored = store->replaceUser(authToken, firm);
    if (!stored) return completion(FuseError::coreDataItemNotFound);
    const auto rowId = stored.value().rowId;

    std::weak_ptr<AuthenticationController> weakSelf = weak_from_this();
    apiAuthenticationProvider_->currentActor(
        CurrentActorRequest{{CurrentActorRequest::Include::policy}},
        [weakSelf, store, rowId, completion = std::move(completion)](Result<CurrentActorResponse> result) {
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            if (!result) return completion(result.error());
            // A sign-out, another sign-in or a new store in the meantime makes
            // this answer stale: it must not attach to another session.
            if (self->dataStack() != store) return completion(FuseError::coreDataItemNotFound);
            const auto& actor = result.value();
            completion(store->storeActor(
                rowId, SessionActor{actor.actorId, actor.actorType, actor.fullName, actor.policy.canCreateDocument,
                                    actor.policy.canCreateDirectory}));
        });
}

void AuthenticationController::login(const std::string& authToken, const std::string& firm, const SessionActor& actor,
                                     std::function<void(Result<SessionUser>)> completion) {
    const auto store = dataStack();
    auto stored = store ? store->replaceUser(authToken, firm) : Result<SessionUser>(FuseError::coreDataItemNotFound);
    if (stored) stored = store->storeActor(stored.value().rowId, actor);
    if (!stored) stored = Result<SessionUser>(FuseError::coreDataItemNotFound);
    SerialQueue::main().async(
        [completion = std::move(completion), stored = std::move(stored)]() mutable { completion(std::move(stored)); });
}

void AuthenticationController::logout(std::function<void(std::optional<Error>)> completion) {
    if (const auto store = dataStack()) (void)store->removeUsers();
    completion(std::nullopt);
}

}  // namespace vellora::fuse
