/*
 * Turns a variant into local date text through DateFormats. A value that cannot become a valid
 * date yields null text there, replaced here by a non-null empty string.
 */
#include "services/support/NSDateToStringTransformer.h"

#include "services/support/DateFormats.h"

#include <QDateTime>

namespace vellora {

QMetaType NSDateToStringTransformer::transformedValueClass() const {
    return QMetaType::fromType<QDateTime>();
}

QVariant NSDateToStringTransformer::transformedValue(const QVariant& value) const {
    const QString text =
        value.canConvert<QDateTime>() ? dateformatter::vl_localDateStringFromDate(value.toDateTime()) : QString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

}  // namespace vellora
