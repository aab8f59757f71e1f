#include "kit/VLStringValidator.h"

#include "services/support/PriceFormat.h"

#include <QRegularExpression>

namespace vellora {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool hasNonDigit(const QString& text) {
    // Only 0 to 9: other scripts' digits would pass a Unicode test but read
    // as nothing when the value is taken.
    for (QChar c : text) {
        if (!isAsciiDigit(c)) return true;
    }
    return false;
}

}  // namespace

std::int64_t VLStringValidator::leadingIntegerValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') ||
                               text[i] == QLatin1Char('\n') || text[i] == QLatin1Char('\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
        const int digit = text[i].unicode() - '0';
        if (value > (max - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : max;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

VLStringValidatorBlock VLStringValidator::stringValidatorForAllowedCharacters(const QString& allowedCharacters) {
    return [allowed = allowedCharacters](const QString& input, const QString&, QString* message) {
        for (qsizetype i = 0; i < input.size(); ++i) {
            if (!allowed.contains(input[i])) {
                if (message) *message = QStringLiteral("Character \"%1\" not supported").arg(input);
                return false;
            }
        }
        return true;
    };
}

VLStringValidatorBlock VLStringValidator::stringValidatorForASCIICharacters() {
    return [](const QString& input, const QString&, QString* message) {
        for (QChar c : input) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
                if (message) *message = QStringLiteral("Only latin characters supported");
                return false;
            }
        }
        return true;
    };
}

VLStringValidatorBlock VLStringValidator::stringValidatorForNumberCharacters() {
    return stringValidatorForMinNumber(NSNotFound, NSNotFound);
}

VLStringValidatorBlock VLStringValidator::stringValidatorForMinNumber(std::int64_t minNumber, std::int64_t maxNumber) {
    return [minNumber, maxNumber](const QString& input, const QString& fullString, QString* message) {
        if (hasNonDigit(input)) {
            if (message) *message = QStringLiteral("Only numbers supported");
            return false;
        }
        if (!fullString.isEmpty() && (minNumber != NSNotFound || maxNumber != NSNotFound)) {
            const std::int64_t value = leadingIntegerValue(fullString);
            if (minNumber != NSNotFound && value < minNumber && message)
                *message = QStringLiteral("Minimum value is %1").arg(minNumber);
            if (maxNumber != NSNotFound && value > maxNumber && message)
                *message = QStringLiteral("Maximum value is %1").arg(maxNumber);
        }
        return true;
    };
}

VLStringValidatorBlock VLStringValidator::stringValidatorForPrice() {
    return [](const QString&, const QString& fullString, QString* message) {
        if (fullString == QLatin1String("$")) {
            if (message) *message = QStringLiteral("Required");
            return true;
        }
        if (!numberformatter::vl_priceNumberFromString(fullString).isNull()) return true;
        // "$1,234.50" is typed one key at a time: "$1," and "$1,23" are on
        // the way to a grouped amount. They are taken, but read as no
        // amount until the group is whole.
        static const QRegularExpression grouping(QStringLiteral("^-?\\$[0-9]{1,3}(?:,[0-9]{3})*,[0-9]{0,2}$"));
        if (grouping.match(fullString).hasMatch()) {
            if (message) *message = QStringLiteral("Group thousands by three digits, as in $1,234.50");
            return true;
        }
        // "$." is on the way to cents without dollars, as in "$.50".
        if (fullString == QLatin1String("$.") || fullString == QLatin1String("-$.")) {
            if (message) *message = QStringLiteral("Type the cents, as in $0.50");
            return true;
        }
        // Digits past what an amount can hold are digits all the same: the
        // amount is refused for its size, not for its characters.
        if (numberformatter::vl_priceIsTooLarge(fullString)) {
            if (message) *message = QStringLiteral("Amount is too large");
            return false;
        }
        if (numberformatter::vl_priceHasTooManyDecimals(fullString)) {
            if (message) *message = QStringLiteral("Cents take two digits, as in $12.34");
            return false;
        }
        if (message) *message = QStringLiteral("Only numbers supported");
        return false;
    };
}

VLStringValidatorBlock VLStringValidator::stringValidatorNotEmpty() {
    return [](const QString&, const QString& fullString, QString* message) {
        // Line breaks count as blank too: a text of only line breaks is as
        // empty to the portal as one of spaces.
        if (fullString.trimmed().isEmpty() && message) *message = QStringLiteral("Required");
        return true;
    };
}

}  // namespace vellora
