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

std::optional<qint64> vl_priceCentsFromString(const QString& text) {
    if (text.isNull()) return std::nullopt;
    // Dollars may be left out before cents ("$.50"), never both.
    static const QRegularExpression shape(
        QStringLiteral("^(-?)\\$([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+|(?=\\.[0-9]))(?:\\.([0-9]{0,2}))?$"));
    const auto match = shape.match(text);
    if (!match.hasMatch()) return std::nullopt;
    QString whole = match.captured(2).remove(QLatin1Char(','));
    if (whole.isEmpty()) whole = QStringLiteral("0");
    // Leading zeros add nothing; the digit cap counts what is left.
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0'))) whole.remove(0, 1);
    if (whole.size() > 13) return std::nullopt;
    const QString fraction = match.captured(3).leftJustified(2, QLatin1Char('0'));
    bool ok = false;
    const qint64 cents = (whole + fraction).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return match.captured(1) == QLatin1String("-") ? -cents : cents;
}

QVariant vl_priceNumberFromString(const QString& text) {
    const std::optional<qint64> cents = vl_priceCentsFromString(text);
    if (!cents) return {};
    // Division by 100 is correctly rounded: the double nearest the decimal
    // amount, which prints back as that amount.
    return QVariant(static_cast<double>(*cents) / 100.0);
}

}  // namespace vellora::numberformatter
