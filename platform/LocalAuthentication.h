#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace vellora::platform {

// Biometric sign-in asks the user to prove who they are (a fingerprint)
// before the stored session is read. This desktop offers no such prompt: the
// Linux context reports biometrics unavailable, so the app never offers
// biometric sign-in here; tests put a context in its place that says yes or
// no.
//
// The policy of the app's prompts: biometrics only.
inline constexpr int LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1;

struct LAError {
    enum Code : int {
        AuthenticationFailed = -1,
        UserCancel = -2,
        BiometryNotAvailable = -6,
    };
    int code = BiometryNotAvailable;
    QString description;
};

class LAContext {
public:
    using Reply = std::function<void(bool success, const std::optional<LAError>& error)>;

    virtual ~LAContext() = default;

    // None when the policy can be evaluated on this machine.
    virtual std::optional<LAError> canEvaluatePolicy(int policy) = 0;
    // Asks the user; the reply may come on another thread.
    virtual void evaluatePolicy(int policy, const QString& localizedReason, Reply reply) = 0;

    // A new context of the kind this process uses (the Linux one unless a
    // test set a maker).
    static std::shared_ptr<LAContext> make();
    static void setMaker(std::function<std::shared_ptr<LAContext>()> maker);
};

// No biometric hardware or service: every prompt fails at once.
class UnavailableLAContext final : public LAContext {
public:
    std::optional<LAError> canEvaluatePolicy(int policy) override;
    void evaluatePolicy(int policy, const QString& localizedReason, Reply reply) override;
};

// For tests: a prompt that the user passes or refuses.
class FakeLAContext final : public LAContext {
public:
    explicit FakeLAContext(bool userAgrees, bool available = true) : userAgrees_(userAgrees), available_(available) {}

    std::optional<LAError> canEvaluatePolicy(int policy) override;
    void evaluatePolicy(int policy, const QString& localizedReason, Reply reply) override;

    int prompts() const { return prompts_; }
    const QString& lastReason() const { return lastReason_; }

private:
    bool userAgrees_;
    bool available_;
    int prompts_ = 0;
    QString lastReason_;
};

}  // namespace vellora::platform
