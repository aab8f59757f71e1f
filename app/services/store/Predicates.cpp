/*
 * Tests a record's id_ against a number, and builds that test from several forms of id, with a
 * missing or unconvertible one becoming 0.
 */
#include "services/store/Predicates.h"

namespace vellora::predicate {

bool IdPredicate::operator()(const ManagedObject& object) const {
    const QVariant value = object.value(QStringLiteral("id_"));
    if (!value.isValid()) return false;
    bool ok = false;
    const qint64 own = value.toLongLong(&ok);
    // Text such as "abc" converts to 0, so without ok it would match id 0.
    return ok && own == id;
}

IdPredicate vl_predicateForId(std::optional<qint64> id) {
    return IdPredicate(id.value_or(0));
}

IdPredicate vl_predicateForId(qint64 id) {
    return IdPredicate(id);
}

IdPredicate vl_predicateForId(const QVariant& id) {
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    return IdPredicate(ok ? value : 0);
}

}  // namespace vellora::predicate
