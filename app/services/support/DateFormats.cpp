/*
 * Reads and writes portal timestamps and makes the short display texts. Reading goes from a strict
 * pattern through range checks to an instant in UTC. Writing converts a valid date to local time
 * and appends the offset in force at that moment, so the portal gets the same instant whatever
 * zone the date came in. The display functions share one US English locale, so month names and
 * AM/PM don't follow the user's settings.
 */
#include "services/support/DateFormats.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace vellora::dateformatter {

namespace {

const QLocale& usEnglish() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

}  // namespace

QDateTime vl_dateFromBackendUtcWithFractionDateString(const QString& text) {
    if (text.isNull()) return {};
    static const QRegularExpression shape(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})"
                       "(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))$"));
    const auto match = shape.match(text);
    if (!match.hasMatch()) return {};
    auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6), number(7));
    // The pattern only counts digits, so "2021-02-30" or an hour of 25 gets this far and is
    // refused by the calendar and clock checks.
    if (!day.isValid() || !time.isValid()) return {};
    int offsetSeconds = 0;
    if (match.captured(8).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) return {};
        // "-05:30" gives (5 * 60 + 30) * 60 = 19800, negated to -19800, so 10:00 there becomes
        // 15:30 UTC.
        offsetSeconds = (hours * 60 + minutes) * 60;
        if (match.captured(9) == QLatin1String("-")) offsetSeconds = -offsetSeconds;
    }
    const QDateTime date(day, time, QTimeZone(offsetSeconds));
    // An offset such as "+23:00" passes the test above but is beyond what QTimeZone supports,
    // which leaves the date invalid.
    if (!date.isValid()) return {};
    return date.toUTC();
}

QString vl_backendUtcWithFractionStringFromDate(const QDateTime& date) {
    if (!date.isValid()) return {};
    const QDateTime local = date.toLocalTime();
    // Taken from the date itself, not from now: with daylight saving, a January and a July date
    // can carry different offsets.
    const int offset = local.offsetFromUtc();
    QString text = QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (offset == 0) {
        text += QLatin1Char('Z');
    } else {
        // The sign is written separately, so the division works on a positive number: -19800 gives
        // 330 minutes, then 5 and 30, hence "-05:30".
        const int magnitude = std::abs(offset) / 60;
        text += offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
        text += QStringLiteral("%1:%2")
                    .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
                    .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

QString vl_localDateStringFromDate(const QDateTime& date) {
    if (!date.isValid()) return {};
    return usEnglish().toString(date.toLocalTime(), QStringLiteral("MMM-dd-yyyy"));
}

QString vl_localTimeStringFromDate(const QDateTime& date) {
    if (!date.isValid()) return {};
    return usEnglish().toString(date.toLocalTime(), QStringLiteral("h:mm AP"));
}

}  // namespace vellora::dateformatter
