/*
 * Gives the network code one access point to the application shell, with a fallback used while
 * nothing is installed. The token and domain are looked up through the persistence controller on
 * each call, so a sign-in or sign-out shows at the next call without any cache to clear.
 */
#include "services/session/ApplicationServices.h"

#include <QCoreApplication>

#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"

namespace vellora {
namespace {

class NeutralApplicationServices final : public ApplicationServices {
public:
    VLPersistenceController* persistenceController() const override { return nullptr; }
    void updateAutologoutTimer() override {}
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override {
        const auto version = QCoreApplication::applicationVersion();
        return QStringLiteral("v.") + (version.isEmpty() ? QStringLiteral("1.0") : version);
    }
};

ApplicationServices* installed = nullptr;

}  // namespace

QString ApplicationServices::authToken() const {
    const auto* controller = persistenceController();
    // Each missing link, store or user, leads to a null string and not to a null dereference.
    const auto* user = controller ? VLUserService::currentlyLoggedInUserWithPersistenceController(controller) : nullptr;
    return user ? user->authToken() : QString();
}

QString ApplicationServices::firmPrimaryDomain() const {
    const auto* controller = persistenceController();
    const auto* user = controller ? VLUserService::currentlyLoggedInUserWithPersistenceController(controller) : nullptr;
    const auto* firm = user ? user->firm() : nullptr;
    return firm ? firm->primaryDomain() : QString();
}

ApplicationServices& ApplicationServices::shared() {
    // Built on the first call and kept for the whole process, so the returned reference stays
    // valid.
    static NeutralApplicationServices neutral;
    return installed ? *installed : neutral;
}

void ApplicationServices::setShared(ApplicationServices* services) {
    // Only the pointer is kept: the caller must install another or nullptr before destroying the
    // object.
    installed = services;
}

}  // namespace vellora
