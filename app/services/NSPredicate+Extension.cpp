/*
 * Builds predicates that compare a record's id_ with a wanted id, with all overloads ending in the
 * optional one.
 */
#include "services/NSPredicate+Extension.h"

namespace vellora::predicate {

Predicate vl_predicateForId(std::optional<qint64> id)
{
    const qint64 wanted = id.value_or(0);
    return [wanted](const ManagedObject& object) {
        const QVariant value = object.value(QStringLiteral("id_"));
        // A record without an id matches no id, 0 included.
        if (!value.isValid())
            return false;
        bool ok = false;
        // A value that does not convert matches nothing, rather than passing as 0.
        const qint64 own = value.toLongLong(&ok);
        return ok && own == wanted;
    };
}

Predicate vl_predicateForId(qint64 id)
{
    return vl_predicateForId(std::optional<qint64>(id));
}

Predicate vl_predicateForId(const QVariant& id)
{
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    // An id that does not convert, such as the text "abc", ends up looking for id 0.
    return vl_predicateForId(ok ? std::optional<qint64>(value) : std::nullopt);
}

}  // namespace vellora::predicate
