/*
 * Hands out the biometric context and answers its prompts. LAContext::make() uses the maker stored
 * under makerMutex, or falls back to a context that refuses. Both contexts here run the reply on
 * the caller's thread, before evaluatePolicy returns.
 */
#include "LocalAuthentication.h"

#include <mutex>

namespace vellora::platform {
namespace {

std::mutex makerMutex;
std::function<std::shared_ptr<LAContext>()>& makerSlot() {
    static std::function<std::shared_ptr<LAContext>()> maker;
    return maker;
}

LAError notAvailable() {
    return {LAError::BiometryNotAvailable, QStringLiteral("Biometry is not available on this device.")};
}

}  // namespace

std::shared_ptr<LAContext> LAContext::make() {
    std::function<std::shared_ptr<LAContext>()> maker;
    {
        // Copying the maker out lets it run unlocked; a maker that called make() or setMaker()
        // would otherwise deadlock on this non-recursive mutex.
        std::lock_guard lock(makerMutex);
        maker = makerSlot();
    }
    if (maker) return maker();
    return std::make_shared<UnavailableLAContext>();
}

void LAContext::setMaker(std::function<std::shared_ptr<LAContext>()> maker) {
    std::lock_guard lock(makerMutex);
    makerSlot() = std::move(maker);
}

std::optional<LAError> UnavailableLAContext::canEvaluatePolicy(int) {
    return notAvailable();
}

void UnavailableLAContext::evaluatePolicy(int, const QString&, Reply reply) {
    if (reply) reply(false, notAvailable());
}

std::optional<LAError> FakeLAContext::canEvaluatePolicy(int) {
    if (!available_) return notAvailable();
    return std::nullopt;
}

void FakeLAContext::evaluatePolicy(int, const QString& localizedReason, Reply reply) {
    ++prompts_;
    lastReason_ = localizedReason;
    std::optional<LAError> error;
    // Unavailability outranks the user's choice: with available_ false, even userAgrees_ true
    // replies false with code -6.
    if (!available_)
        error = notAvailable();
    else if (!userAgrees_)
        error = LAError{LAError::UserCancel, QStringLiteral("Canceled by user.")};
    if (reply) reply(!error, error);
}

}  // namespace vellora::platform
