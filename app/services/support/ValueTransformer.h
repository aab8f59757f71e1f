#pragma once

// A one-way value transformer for views that show a record value through a
// conversion: transformedValueClass() names the type of value it takes, and
// transformedValue() converts one value.

#include <QMetaType>
#include <QVariant>

namespace vellora {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QMetaType transformedValueClass() const = 0;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
};

}  // namespace vellora
