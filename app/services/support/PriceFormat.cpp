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

QVariant vl_priceNumberFromString(const QString& text) {
    if (text.isNull()) return {};
    static const QRegularExpression shape(QStringLiteral("^(-?)\\$([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+)(?:\\.([0-9]*))?$"));
    const auto match = shape.match(text);
    if (!match.hasMatch()) return {};
    QString digits = match.captured(2).remove(QLatin1Char(','));
    if (!match.captured(3).isEmpty()) digits += QLatin1Char('.') + match.captured(3);
    bool ok = false;
    double value = QLocale::c().toDouble(digits, &ok);
    if (!ok || !std::isfinite(value)) return {};
    if (match.captured(1) == QLatin1String("-")) value = -value;
    return QVariant(value);
}

}  // namespace vellora::numberformatter
