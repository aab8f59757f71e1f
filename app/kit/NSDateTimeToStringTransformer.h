#pragma once

#include "services/support/ValueTransformer.h"

#include <QDate>

namespace vellora {

// A date as a list shows it: the time ("2:05 PM") for a date of today, the
// day ("Mar-03-2021") otherwise, "" for none.
class NSDateTimeToStringTransformer : public ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
    // The same against a given today.
    static QString stringFromDate(const QVariant& value, QDate today);
};

}  // namespace vellora
