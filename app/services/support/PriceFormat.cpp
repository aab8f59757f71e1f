#include "services/support/PriceFormat.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace vellora::numberformatter {

QString vl_priceStringFromNumber(const QVariant& number) {
    if (!number.isValid() || number.isNull()) return {};
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return {};
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // Below zero the sign goes in front ("-$5.00"), never parentheses, so
    // that the text reads back through vl_priceNumberFromString.
    const QString text = locale.toCurrencyString(std::fabs(value), QStringLiteral("$"), 2);
    return value < 0 && text != QLatin1String("$0.00") ? QLatin1Char('-') + text : text;
}

namespace {

constexpr int kMostDollarDigits = 13;

// A text of a price's shape, of any size: its sign, its dollars without
// grouping and leading zeros ("0" for none), and the digits after the point
// as typed (a price has two at most).
struct PriceParts {
    bool negative = false;
    QString whole;
    QString fraction;
};

std::optional<PriceParts> priceParts(const QString& text) {
    if (text.isNull()) return std::nullopt;
    // Dollars may be left out before cents ("$.50"), never both.
    static const QRegularExpression shape(
        QStringLiteral("^(-?)\\$([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+|(?=\\.[0-9]))(?:\\.([0-9]*))?$"));
    const auto match = shape.match(text);
    if (!match.hasMatch()) return std::nullopt;
    PriceParts parts;
    parts.negative = match.captured(1) == QLatin1String("-");
    parts.whole = match.captured(2).remove(QLatin1Char(','));
    if (parts.whole.isEmpty()) parts.whole = QStringLiteral("0");
    // Leading zeros add nothing; the digit cap counts what is left.
    while (parts.whole.size() > 1 && parts.whole.startsWith(QLatin1Char('0'))) parts.whole.remove(0, 1);
    parts.fraction = match.captured(3);
    return parts;
}

}  // namespace

bool vl_priceIsTooLarge(const QString& text) {
    const std::optional<PriceParts> parts = priceParts(text);
    return parts && parts->whole.size() > kMostDollarDigits;
}

bool vl_priceHasTooManyDecimals(const QString& text) {
    const std::optional<PriceParts> parts = priceParts(text);
    return parts && parts->fraction.size() > 2;
}

std::optional<qint64> vl_priceCentsFromString(const QString& text) {
    const std::optional<PriceParts> parts = priceParts(text);
    if (!parts || parts->whole.size() > kMostDollarDigits || parts->fraction.size() > 2) return std::nullopt;
    const QString& whole = parts->whole;
    const QString fraction = parts->fraction.leftJustified(2, QLatin1Char('0'));
    bool ok = false;
    const qint64 cents = (whole + fraction).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return parts->negative ? -cents : cents;
}

QVariant vl_priceNumberFromString(const QString& text) {
    const std::optional<qint64> cents = vl_priceCentsFromString(text);
    if (!cents) return {};
    // Division by 100 is correctly rounded: the double nearest the decimal
    // amount, which prints back as that amount.
    return QVariant(static_cast<double>(*cents) / 100.0);
}

}  // namespace vellora::numberformatter
