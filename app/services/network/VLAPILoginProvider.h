#pragma once

// Signing in and out: the firm check, e-mail and password (with a 2-step
// code when the account asks for one) for a token, the signed-in actor and
// firm, and the end of the session. Each call sets its client's token and
// session-expiry switches first, since they stay set on the client.

#include <QString>

#include <functional>
#include <optional>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPILoginProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;
    using LogoutCompletion = std::function<void(const std::optional<Error>&)>;

    // GET subdomains {"value_eq": firm}, without the token.
    void checkFirmName(const QString& firmName, Completion completion);
    // POST auth_tokens {"user": {"email", "password", "code"}}, "code" only
    // when given, without the token. The session duration is not sent.
    void loginWithUserName(const QString& userName, const QString& password, const std::optional<QString>& code2FA,
                           qint64 sessionDuration, Completion completion);
    // GET current_actor {"includes[]": "policy"}.
    void currentActorWithCompletion(Completion completion);
    // GET firm with "includes[]" = "owner" and "primary_domain".
    void firmWithCompletion(Completion completion);
    // DELETE sessions, without the session-expiry notification; a 401 (the
    // session was over already) counts as success. Nothing is sent without a
    // completion.
    void logoutWithCompletion(LogoutCompletion completion);
};

}  // namespace vellora
