#pragma once

// NSNumberFormatter+Extension
// Amounts of bills as US-dollar prices: "$1,234.50". A null QVariant stands
// for "no number" and a null QString for "no text", both ways.

#include <QString>
#include <QVariant>

#include <optional>

namespace vellora::numberformatter {

// "$1,234.50" (grouping by thousands, two fraction digits, "-$5.00" below
// zero); null for a null or non-numeric value.
QString vl_priceStringFromNumber(const QVariant& number);

// The one price reader of the app, in whole cents: a dollar sign is
// required, thousands grouping is optional but, where used, must group by
// three (so "$1,50" is refused rather than read as 150), at most two decimals
// (a third is refused, never rounded), a trailing "." is allowed while
// typing, and at most 13 digits before the point, so every amount is exact
// as cents and as a double. "$1,234.50" gives 123450. None when the text is
// null or not such a price.
std::optional<qint64> vl_priceCentsFromString(const QString& text);

// Whether the text is a price in every way but its size: more than 13
// digits before the point.
bool vl_priceIsTooLarge(const QString& text);
// Whether the text is a price in every way but its cents: more than two
// digits after the point.
bool vl_priceHasTooManyDecimals(const QString& text);

// The same reading in dollars (cents / 100); a null QVariant for none.
QVariant vl_priceNumberFromString(const QString& text);

}  // namespace vellora::numberformatter
