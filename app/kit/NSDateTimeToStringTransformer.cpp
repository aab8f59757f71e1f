/*
 * Turns a variant holding a date into short list text, choosing between a time and a day by
 * comparing it with today's date, which is read afresh on each call.
 */
#include "kit/NSDateTimeToStringTransformer.h"

#include "services/support/DateFormats.h"

#include <QDateTime>

namespace vellora {

QMetaType NSDateTimeToStringTransformer::transformedValueClass() const {
    return QMetaType::fromType<QDateTime>();
}

QVariant NSDateTimeToStringTransformer::transformedValue(const QVariant& value) const {
    return stringFromDate(value, QDate::currentDate());
}

QString NSDateTimeToStringTransformer::stringFromDate(const QVariant& value, QDate today) {
    const QDateTime date = value.canConvert<QDateTime>() ? value.toDateTime() : QDateTime();
    if (!date.isValid()) return QString(QLatin1String(""));
    // The day is compared in local time: 02:00 UTC on 4 March counts as 3 March five hours behind
    // UTC.
    const QString text = date.toLocalTime().date() == today ? dateformatter::vl_localTimeStringFromDate(date)
                                                            : dateformatter::vl_localDateStringFromDate(date);
    return text.isNull() ? QString(QLatin1String("")) : text;
}

}  // namespace vellora
