#pragma once

#include "services/support/ValueTransformer.h"

namespace vellora {

// A date as local date text ("Mar-03-2021"); "" for no date.
class NSDateToStringTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace vellora
