#pragma once

// Look-up of a record by its portal id.

#include "services/ManagedObjectContext.h"

#include <QVariant>

#include <optional>

namespace vellora::predicate {

// Matches the records whose id_ equals the id; no id matches id 0.
Predicate vl_predicateForId(std::optional<qint64> id);
Predicate vl_predicateForId(qint64 id);

// The same for an id as a QVariant (a null one counts as 0).
Predicate vl_predicateForId(const QVariant& id);

}  // namespace vellora::predicate
