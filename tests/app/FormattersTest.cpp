#include "services/support/DateFormats.h"
#include "services/support/NSDateToStringTransformer.h"
#include "services/support/NSNumberToPriceTransformer.h"
#include "services/support/NSSetObjectsCountToBoolTransformer.h"
#include "services/support/PriceFormat.h"

#include "QtPrinters.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace vellora;

namespace {

// Runs a test body in a given time zone and default locale, restoring both.
class ZoneAndLocale {
public:
    ZoneAndLocale(const char* zone, const QLocale& locale) {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
        setenv("TZ", zone, 1);
        tzset();
        oldLocale_ = QLocale();
        QLocale::setDefault(locale);
    }
    ~ZoneAndLocale() {
        if (hadZone_)
            setenv("TZ", oldZone_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        QLocale::setDefault(oldLocale_);
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
    QLocale oldLocale_;
};

const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kArabic(QLocale::Arabic, QLocale::Egypt);

// 2021-03-03 14:05:06.789 UTC
QDateTime instant() {
    return QDateTime(QDate(2021, 3, 3), QTime(14, 5, 6, 789), QTimeZone::utc());
}

}  // namespace

TEST(PortalDates, WrittenInTheUsersZoneAndReadBackToTheSameInstant) {
    struct Case {
        const char* zone;
        QLocale locale;
        const char* text;
    } cases[] = {
        {"UTC", QLocale::c(), "2021-03-03T14:05:06.789Z"},
        {"Etc/GMT-2", QLocale::c(), "2021-03-03T16:05:06.789+02:00"},
        {"Asia/Kolkata", kGerman, "2021-03-03T19:35:06.789+05:30"},
        {"America/Los_Angeles", kArabic, "2021-03-03T06:05:06.789-08:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneAndLocale env(c.zone, c.locale);
        const QString text = dateformatter::vl_backendUtcWithFractionStringFromDate(instant());
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        const QDateTime back = dateformatter::vl_dateFromBackendUtcWithFractionDateString(text);
        ASSERT_TRUE(back.isValid());
        EXPECT_EQ(back.toMSecsSinceEpoch(), instant().toMSecsSinceEpoch());
    }
}

TEST(PortalDates, ReadingIgnoresTheUsersZoneAndRefusesOtherShapes) {
    ZoneAndLocale env("Asia/Kolkata", kGerman);
    struct Case {
        const char* text;
        qint64 msecs;  // -1: refused
    } cases[] = {
        {"2021-03-03T14:05:06.789Z", instant().toMSecsSinceEpoch()},
        {"2021-03-03T09:05:06.789-05:00", instant().toMSecsSinceEpoch()},
        {"2021-03-03T14:05:06Z", -1},
        {"2021-03-03 14:05:06.789Z", -1},
        {"2021-03-03T14:05:06.789", -1},
        {"2021-03-03T14:05:06.789+0200", -1},
        {"2021-02-30T14:05:06.789Z", -1},
        {"2021-03-03T24:05:06.789Z", -1},
        {"2021-03-03T14:05:06.789+25:00", -1},
        {"", -1},
        {"yesterday", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime date = dateformatter::vl_dateFromBackendUtcWithFractionDateString(QString::fromLatin1(c.text));
        if (c.msecs < 0) {
            EXPECT_FALSE(date.isValid());
        } else {
            EXPECT_EQ(date.toMSecsSinceEpoch(), c.msecs);
        }
    }
    EXPECT_FALSE(dateformatter::vl_dateFromBackendUtcWithFractionDateString(QString()).isValid());
    EXPECT_TRUE(dateformatter::vl_backendUtcWithFractionStringFromDate(QDateTime()).isNull());
}

TEST(LocalDates, EnglishMonthAnd12HourClockInTheUsersZoneWhateverTheLanguage) {
    struct Case {
        const char* zone;
        QLocale locale;
        const char* date;
        const char* time;
    } cases[] = {
        {"UTC", QLocale::c(), "Mar-03-2021", "2:05 PM"},           {"UTC", kGerman, "Mar-03-2021", "2:05 PM"},
        {"Etc/GMT-2", kArabic, "Mar-03-2021", "4:05 PM"},          {"Etc/GMT+12", kGerman, "Mar-03-2021", "2:05 AM"},
        {"Pacific/Kiritimati", kGerman, "Mar-04-2021", "4:05 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneAndLocale env(c.zone, c.locale);
        EXPECT_EQ(dateformatter::vl_localDateStringFromDate(instant()), QString::fromLatin1(c.date));
        EXPECT_EQ(dateformatter::vl_localTimeStringFromDate(instant()), QString::fromLatin1(c.time));
    }
    EXPECT_TRUE(dateformatter::vl_localDateStringFromDate(QDateTime()).isNull());
    EXPECT_TRUE(dateformatter::vl_localTimeStringFromDate(QDateTime()).isNull());
}

TEST(Prices, WrittenAsUsDollarsWhateverTheLanguage) {
    ZoneAndLocale env("UTC", kGerman);
    struct Case {
        QVariant number;
        const char* text;
    } cases[] = {
        {1234.5, "$1,234.50"},
        {0, "$0.00"},
        {1000000, "$1,000,000.00"},
        {-5, "-$5.00"},
        {QVariant(qlonglong(42)), "$42.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberformatter::vl_priceStringFromNumber(c.number), QString::fromLatin1(c.text));
    }
    EXPECT_TRUE(numberformatter::vl_priceStringFromNumber(QVariant()).isNull());
    EXPECT_TRUE(numberformatter::vl_priceStringFromNumber(QString("abc")).isNull());
}

TEST(Prices, ReadOnlyInThePriceShape) {
    ZoneAndLocale env("UTC", kGerman);
    struct Case {
        const char* text;
        double value;
        bool accepted;
    } cases[] = {
        {"$1,234.50", 1234.5, true},
        {"$1234.50", 1234.5, true},
        {"$12", 12, true},
        {"$12.", 12, true},
        {"$0.5", 0.5, true},
        {"$.5", 0.5, true},
        {"$.", 0, false},
        {"-$5.00", -5, true},
        {"$", 0, false},
        {"", 0, false},
        {"12", 0, false},
        {"$1,50", 0, false},
        {"$12a", 0, false},
        {"$1.234,50", 0, false},
        {"$ 12", 0, false},
        {"$12.345", 0, false},  // a third decimal is refused, never rounded
        {"$1,234,567.89", 1234567.89, true},
        {"$99999999999999", 0, false},  // past 13 digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QVariant number = numberformatter::vl_priceNumberFromString(QString::fromLatin1(c.text));
        EXPECT_EQ(number.isValid(), c.accepted);
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(number.toDouble(), c.value);
        }
    }
    EXPECT_FALSE(numberformatter::vl_priceNumberFromString(QString()).isValid());
}

TEST(Prices, ReadAsExactCents) {
    struct Case {
        const char* text;
        std::optional<qint64> cents;
    } cases[] = {
        {"$1,234.50", 123450},
        {"$1,234,567.89", 123456789},
        {"$0.07", 7},
        {"$12.", 1200},
        {"$12.5", 1250},
        {"$.50", 50},
        {"-$.07", -7},
        {"$.", std::nullopt},
        {"-$5.00", -500},
        {"$007.10", 710},
        {"$9999999999999.99", 999999999999999},
        {"$12.345", std::nullopt},
        {"$", std::nullopt},
        {"1.00", std::nullopt},
        {"$1,50", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberformatter::vl_priceCentsFromString(QString::fromLatin1(c.text)), c.cents);
    }
    // In dollars, the nearest double prints back as the typed amount.
    EXPECT_EQ(QString::number(numberformatter::vl_priceNumberFromString(QStringLiteral("$1,234,567.89")).toDouble(),
                              'g', QLocale::FloatingPointShortest),
              QStringLiteral("1234567.89"));
}

TEST(ValueTransformers, GiveEmptyTextOrFalseForNothing) {
    ZoneAndLocale env("UTC", QLocale::c());
    const NSDateToStringTransformer date;
    const NSNumberToPriceTransformer price;
    const NSSetObjectsCountToBoolTransformer count;

    EXPECT_EQ(date.transformedValue(QVariant()).toString(), QString(""));
    EXPECT_EQ(date.transformedValue(instant()).toString(), QString("Mar-03-2021"));
    EXPECT_EQ(price.transformedValue(QVariant()).toString(), QString(""));
    EXPECT_EQ(price.transformedValue(1234.5).toString(), QString("$1,234.50"));

    EXPECT_EQ(count.transformedValue(QVariant()), QVariant(false));
    EXPECT_EQ(count.transformedValue(QVariantList{}), QVariant(false));
    EXPECT_EQ(count.transformedValue(QVariantList{1}), QVariant(true));
    EXPECT_EQ(count.transformedValue(QVariantMap{{"a", 1}}), QVariant(true));
    EXPECT_EQ(count.transformedValue(QStringList{}), QVariant(false));

    EXPECT_EQ(date.transformedValueClass(), QMetaType::fromType<QDateTime>());
}
