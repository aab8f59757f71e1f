#pragma once

// NSDateFormatter+AppDates
// Dates as text: the portal's form on the wire, and the local date and time
// shown in lists and forms. An invalid QDateTime stands for "no date" and a
// null QString for "no text", both ways.

#include <QDateTime>
#include <QString>

namespace vellora::dateformatter {

// Portal form "yyyy-MM-ddTHH:mm:ss.SSS" followed by "Z" for UTC or the
// offset "+HH:MM"/"-HH:MM", in the user's current time zone. The text is
// always Gregorian with ASCII digits, whatever the user's locale, calendar or
// 12/24-hour preference, since the portal reads it by machine.
QDateTime vl_dateFromBackendUtcWithFractionDateString(const QString& text);
QString vl_backendUtcWithFractionStringFromDate(const QDateTime& date);

// "Mar-03-2021": English three-letter month, day and year, local time zone.
QString vl_localDateStringFromDate(const QDateTime& date);

// "2:05 PM": hour without leading zero, minutes and AM/PM, local time zone.
QString vl_localTimeStringFromDate(const QDateTime& date);

}  // namespace vellora::dateformatter
