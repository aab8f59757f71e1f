#pragma once

// The signed-in user the app's screens expect in the record store: an
// employee who may create folders and documents. Shared by the benchmarks
// that drive the app's screens against the fake portal.

#include "services/records/Actor.h"
#include "services/records/User.h"
#include "services/store/RecordHelpers.h"

#include <QString>

namespace vellora::bench {

inline User* addSignedInEmployee(ManagedObjectContext* context, const QString& authToken) {
    auto* user = managedobject::vl_newInContext<User>(context);
    user->setId_(11);
    user->setAuthToken(authToken);
    user->setActorType(QStringLiteral("Employee"));
    auto* actor = managedobject::vl_newInContext<Actor>(context);
    actor->setId_(21);
    actor->setPolicyCanCreateDirectory(true);
    actor->setPolicyCanCreateDocument(true);
    user->setActor(actor);
    return user;
}

}  // namespace vellora::bench
