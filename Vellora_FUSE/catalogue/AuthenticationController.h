#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Export.h"
#include "foundation/Result.h"
#include "rest/ApiAuthenticationProvider.h"
#include "rest/SessionStore.h"

namespace vellora::fuse {

class ApiClient;

// Keeps the drive's session with the portal in the session store: the token
// and the firm's name, and the signed-in actor. It keeps no copy in memory:
// every read goes to the store, and the store is looked up anew on every
// access, so a new mount's store (and a sign-in after a reconnect) applies
// at once.
class VELLORA_FUSE_EXPORT AuthenticationController : public std::enable_shared_from_this<AuthenticationController> {
public:
    // Made through std::make_shared: a pending sign-in holds it weakly.
    explicit AuthenticationController(std::shared_ptr<ApiClient> apiClient);
    virtual ~AuthenticationController() = default;

    // The store in use: the one pinned with setDataStack, else the drive's
    // current one.
    std::shared_ptr<SessionStore> dataStack() const;
    void setDataStack(std::shared_ptr<SessionStore> store);

    virtual std::optional<SessionUser> currentUser() const;
    virtual std::optional<std::string> firm() const;
    virtual std::optional<std::string> authToken() const;
    // True when a token is stored and it is not empty.
    virtual bool isLoggedIn() const;

    // Stores the token and firm (replacing any session), then asks the
    // portal for the current actor and stores it. Fails at once, on the
    // calling thread, with `coreDataItemNotFound` when the session cannot be
    // stored, and with `invalidRequest` when no request URL can be built (a
    // firm name that is not a DNS label); every other outcome arrives on the
    // drive's main queue. The new session stays stored when the actor
    // request fails.
    virtual void login(const std::string& authToken, const std::string& firm,
                       std::function<void(Result<SessionUser>)> completion);
    // As login(), for a session whose actor the caller already read from
    // the portal with this token: the actor is stored as given and nothing
    // is sent. The outcome arrives on the drive's main queue.
    virtual void login(const std::string& authToken, const std::string& firm, const SessionActor& actor,
                       std::function<void(Result<SessionUser>)> completion);
    // Deletes the session; completes at once, always without an error.
    virtual void logout(std::function<void(std::optional<Error>)> completion);

private:
    const std::unique_ptr<ApiAuthenticationProvider> apiAuthenticationProvider_;
    std::shared_ptr<SessionStore> pinnedStore_;
};

}  // namespace vellora::fuse
