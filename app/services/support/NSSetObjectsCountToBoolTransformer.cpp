/*
 * Tells whether a variant's container has elements, trying it as a sequence first and then as a
 * map; a value that is neither counts as empty.
 */
#include "services/support/NSSetObjectsCountToBoolTransformer.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>

namespace vellora {

QMetaType NSSetObjectsCountToBoolTransformer::transformedValueClass() const {
    return QMetaType::fromType<QVariantList>();
}

QVariant NSSetObjectsCountToBoolTransformer::transformedValue(const QVariant& value) const {
    if (!value.isValid() || value.isNull()) return false;
    if (value.canConvert<QVariantList>()) {
        // The iterable is a view of the stored container, whatever its element type, so its size
        // is known without building a QVariantList.
        const QSequentialIterable items = value.value<QSequentialIterable>();
        return items.size() > 0;
    }
    if (value.canConvert<QVariantMap>()) {
        const QAssociativeIterable items = value.value<QAssociativeIterable>();
        return items.size() > 0;
    }
    return false;
}

}  // namespace vellora
