/*
 * Turns a selection held in a QVariant into true or false by matching its stored type against four
 * containers and testing for emptiness.
 */
#include "kit/VLIndexSetToBoolTransformer.h"

#include <QItemSelection>
#include <QModelIndexList>

namespace vellora {

QMetaType VLIndexSetToBoolTransformer::transformedValueClass() const {
    return QMetaType::fromType<QList<int>>();
}

QVariant VLIndexSetToBoolTransformer::transformedValue(const QVariant& value) const {
    if (!value.isValid() || value.isNull()) return false;
    // Types must match exactly, with no conversion: a QList<int> holding just row 0 gives true, a
    // QVariantList gives false whatever it holds.
    if (value.metaType() == QMetaType::fromType<QItemSelection>()) return !value.value<QItemSelection>().isEmpty();
    if (value.metaType() == QMetaType::fromType<QModelIndexList>()) return !value.value<QModelIndexList>().isEmpty();
    if (value.metaType() == QMetaType::fromType<QList<int>>()) return !value.value<QList<int>>().isEmpty();
    if (value.metaType() == QMetaType::fromType<QSet<int>>()) return !value.value<QSet<int>>().isEmpty();
    return false;
}

}  // namespace vellora
