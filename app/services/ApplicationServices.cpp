/*
 * Gives the program one access point for its shell services, falling back to a default object that
 * is built on the first call to shared().
 */
#include "services/ApplicationServices.h"

#include <QCoreApplication>

namespace vellora {
namespace {

class NeutralApplicationServices final : public ApplicationServices {
public:
    QString authToken() const override { return {}; }
    QString firmPrimaryDomain() const override { return {}; }
    void updateAutologoutTimer() override {}
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override {
        const auto version = QCoreApplication::applicationVersion();
        // An unset version gives "v.1.0".
        return QStringLiteral("v.") + (version.isEmpty() ? QStringLiteral("1.0") : version);
    }
};

ApplicationServices* installed = nullptr;

}  // namespace

ApplicationServices& ApplicationServices::shared() {
    static NeutralApplicationServices neutral;
    return installed ? *installed : neutral;
}

// Only the pointer is kept, so the object must outlive its use through shared() or be replaced
// first.
void ApplicationServices::setShared(ApplicationServices* services) { installed = services; }

}  // namespace vellora
