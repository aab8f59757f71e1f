/*
 * Finds the signed-in user by taking the first User record in the controller's store, without
 * filtering or caching.
 */
#include "services/VLUserService.h"

#include "services/NSManagedObject+Extension.h"
#include "services/User.h"
#include "services/VLPersistenceController.h"

namespace vellora {

VLUserService::VLUserService(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent), persistenceController_(persistenceController)
{
}

User* VLUserService::currentlyLoggedInUserWithPersistenceController(const VLPersistenceController* controller)
{
    if (!controller)
        return nullptr;
    return managedobject::vl_firstFromContext<User>(controller->managedObjectContext());
}

User* VLUserService::currentlyLoggedInUser() const
{
    // The QPointer turns null when the controller is destroyed, so the static look-up then answers
    // null instead of using a dead pointer.
    return currentlyLoggedInUserWithPersistenceController(persistenceController_.data());
}

}  // namespace vellora
