#pragma once

#include "services/support/ValueTransformer.h"

namespace vellora {

// Whether a selection holds any row: a list of row numbers, a list of model
// indexes or an item selection; false for none.
class VLIndexSetToBoolTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace vellora
