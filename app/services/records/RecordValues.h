#pragma once

// Conversions between portal JSON values and record values, shared by the
// record classes. Absent (missing or null) JSON gives an absent value.

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

namespace vellora::recordvalues {

// A JSON number (or a text holding one) as a number: whole numbers as
// integers, others as doubles. Anything else is absent.
QVariant number(const QJsonValue& value);

// A JSON text; a number becomes its decimal text. Anything else is absent.
QString text(const QJsonValue& value);

// Truth of a value the way the portal's booleans are read: true/false,
// non-zero numbers, and texts starting with Y, y, T, t or a digit 1-9.
// Absent is false.
bool boolean(const QJsonValue& value);

// A number from a JSON number or the leading number of a text; 0 otherwise.
double doubleNumber(const QJsonValue& value);

std::optional<qint64> optionalInteger(const QVariant& value);
std::optional<bool> optionalBoolean(const QVariant& value);
QVariant fromOptional(const std::optional<qint64>& value);
QVariant fromOptional(const std::optional<bool>& value);
QVariant fromOptional(const std::optional<double>& value);
QVariant fromText(const QString& value);
QVariant fromDate(const QDateTime& value);

}  // namespace vellora::recordvalues
