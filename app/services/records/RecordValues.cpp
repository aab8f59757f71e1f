/*
 * Converts in two directions: JSON values into plain or optional values, and typed values into
 * QVariants for the record store. An invalid QVariant stands for absent throughout, and the
 * optional and fromX functions keep that state intact on the way in and out. The JSON readers
 * never report an error; unusable input becomes absent, false or 0 depending on the function.
 */
#include "services/records/RecordValues.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace vellora::recordvalues {

namespace {

QVariant numberFromDouble(double value) {
    // Infinity and NaN would otherwise fall through to the last return and be stored as numbers.
    if (!std::isfinite(value)) return {};
    // Below 9.0e15, which is under 2^53, a double holds whole numbers exactly and the cast can't
    // overflow. 12.0 becomes the integer 12, while 12.5 stays a double.
    if (std::trunc(value) == value && std::fabs(value) < 9.0e15) return QVariant(static_cast<qlonglong>(value));
    return QVariant(value);
}

}  // namespace

QVariant number(const QJsonValue& value) {
    if (value.isDouble()) return numberFromDouble(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        // The whole trimmed text must be a number, read the same under any user locale: "12 kg" is
        // absent here, though doubleNumber gives 12.
        const double parsed = QLocale::c().toDouble(value.toString().trimmed(), &ok);
        return ok ? numberFromDouble(parsed) : QVariant();
    }
    return {};
}

QString text(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        // Whole numbers in the integer range are printed as integers, so a large id gets no
        // exponent.
        const QVariant n = numberFromDouble(value.toDouble());
        return n.isValid() ? n.toString() : QString();
    }
    return {};
}

bool boolean(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) return value.toDouble() != 0;
    if (value.isString()) {
        const QString t = value.toString().trimmed();
        if (t.isEmpty()) return false;
        const QChar first = t.front();
        if (first == u'Y' || first == u'y' || first == u'T' || first == u't') return true;
        // Looks for a non-zero digit after an optional sign and zeros: "-007" is true, while "0"
        // and "0.5" are false.
        static const QRegularExpression nonZero(QStringLiteral("^[+-]?0*[1-9]"));
        return nonZero.match(t).hasMatch();
    }
    return false;
}

double doubleNumber(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isBool()) return value.toBool() ? 1 : 0;
    if (value.isString()) {
        // Takes only the number at the start: " 12.5abc" gives 12.5 and "1,234" gives 1.
        static const QRegularExpression leading(
            QStringLiteral("^\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"));
        const auto match = leading.match(value.toString());
        if (!match.hasMatch()) return 0;
        bool ok = false;
        const double parsed = QLocale::c().toDouble(match.captured(0).trimmed(), &ok);
        // A number too large for a double, such as "1e999", ends as 0 and not as infinity.
        return ok && std::isfinite(parsed) ? parsed : 0;
    }
    return 0;
}

std::optional<qint64> optionalInteger(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<bool> optionalBoolean(const QVariant& value) {
    // Has to come before toBool(), which would turn an absent value into false.
    if (!value.isValid()) return std::nullopt;
    return value.toBool();
}

QVariant fromOptional(const std::optional<qint64>& value) {
    return value ? QVariant(static_cast<qlonglong>(*value)) : QVariant();
}

QVariant fromOptional(const std::optional<bool>& value) {
    return value ? QVariant(*value) : QVariant();
}

QVariant fromOptional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

QVariant fromText(const QString& value) {
    // Tests for null, not for empty: a non-null empty text is stored as a text.
    return value.isNull() ? QVariant() : QVariant(value);
}

QVariant fromDate(const QDateTime& value) {
    return value.isValid() ? QVariant(value) : QVariant();
}

}  // namespace vellora::recordvalues
