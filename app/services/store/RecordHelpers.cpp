#include "services/store/RecordHelpers.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(vlStore)

namespace vellora::managedobject {

bool vl_managedObjectContextViolated(const ManagedObjectContext* context) {
    if (context) return false;
    qCWarning(vlStore).noquote()
        << "Couldn't perform operation on given managed object context ((null)) because it doesn't exist.";
    return true;
}

}  // namespace vellora::managedobject
