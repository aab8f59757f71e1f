#pragma once

#include "services/support/ValueTransformer.h"

namespace vellora {

// Whether a collection (a list, a set, a map) holds anything: false for none
// or an empty one.
class NSSetObjectsCountToBoolTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace vellora
