#pragma once

#include "services/support/ValueTransformer.h"

namespace vellora {

// A number as price text ("$1,234.50"); "" for no number.
class NSNumberToPriceTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace vellora
