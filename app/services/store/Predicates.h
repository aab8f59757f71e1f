#pragma once

// NSPredicate+Extension
// Look-up of a record by its portal id.

#include "services/store/ManagedObjectContext.h"

#include <QVariant>

#include <optional>

namespace vellora::predicate {

// Matches the records whose id_ equals the id. A callable like any other
// predicate; the record helpers recognise it and use the store's index of
// ids instead of testing every record.
struct IdPredicate {
    explicit IdPredicate(qint64 value) : id(value) {}
    qint64 id;
    bool operator()(const ManagedObject& object) const;
};

// No id means id 0; a record without an id matches none.
IdPredicate vl_predicateForId(std::optional<qint64> id);
IdPredicate vl_predicateForId(qint64 id);
IdPredicate vl_predicateForId(const QVariant& id);

}  // namespace vellora::predicate
