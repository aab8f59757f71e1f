#pragma once

// NSNumberFormatter+Extension
// Amounts of bills as US-dollar prices: "$1,234.50". A null QVariant stands
// for "no number" and a null QString for "no text", both ways.

#include <QString>
#include <QVariant>

namespace vellora::numberformatter {

// "$1,234.50" (grouping by thousands, two fraction digits, "-$5.00" below
// zero); null for a null or non-numeric value.
QString vl_priceStringFromNumber(const QVariant& number);

// The number of a price as the formatter reads it: a dollar sign is required,
// thousands grouping is optional but, where used, must group by three (so
// "$1,50" is refused rather than read as 150), a trailing "." is allowed while
// typing. A null QVariant when the text is null or not such a price.
QVariant vl_priceNumberFromString(const QString& text);

}  // namespace vellora::numberformatter
