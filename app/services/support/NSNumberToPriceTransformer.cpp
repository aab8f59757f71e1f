/*
 * Hands the variant to the price formatter and replaces the null text it gives for a missing,
 * non-numeric or infinite value with a non-null empty string.
 */
#include "services/support/NSNumberToPriceTransformer.h"

#include "services/support/PriceFormat.h"

namespace vellora {

QMetaType NSNumberToPriceTransformer::transformedValueClass() const {
    return QMetaType::fromType<double>();
}

QVariant NSNumberToPriceTransformer::transformedValue(const QVariant& value) const {
    const QString text = numberformatter::vl_priceStringFromNumber(value);
    return text.isNull() ? QString(QLatin1String("")) : text;
}

}  // namespace vellora
