/*
 * Checks the conversions from stored values to shown ones: a date to a short string, note bytes to
 * rich text, and a row selection to a bool. The tests call the static functions where the day or
 * the plain optional result matters, and transformedValue where the QVariant around the result
 * does. Absent input has a different answer in each: an empty string for a date, an invalid
 * variant for notes, a real false for a selection. No test needs a window or shares state with
 * another.
 */
#include "kit/NSDateTimeToStringTransformer.h"
#include "kit/VLIndexSetToBoolTransformer.h"
#include "kit/VLRTFDataToAttributedStringTransformer.h"

#include "KitTestSupport.h"

#include <QDateTime>
#include <QItemSelection>
#include <QModelIndexList>
#include <QStringEncoder>

namespace vellora {
namespace {

TEST(NSDateTimeToStringTransformerTest, TodayShowsTheTimeOtherDaysTheDate) {
    // The day is passed in, so these results don't depend on the clock: 14:05 on the 12th gives
    // the time, and the same time one day earlier gives the date.
    const QDate today(2026, 12, 12);
    EXPECT_EQ(NSDateTimeToStringTransformer::stringFromDate(QDateTime(today, QTime(14, 5)), today), "2:05 PM");
    EXPECT_EQ(NSDateTimeToStringTransformer::stringFromDate(QDateTime(today.addDays(-1), QTime(14, 5)), today),
              "Dec-11-2026");
    const QString none = NSDateTimeToStringTransformer::stringFromDate(QVariant(), today);
    EXPECT_EQ(none, "");
    // A null QString also compares equal to "", so only this check shows that the result is empty
    // but not null.
    EXPECT_FALSE(none.isNull());
    NSDateTimeToStringTransformer transformer;
    EXPECT_EQ(transformer.transformedValueClass(), QMetaType::fromType<QDateTime>());
    // The member function takes no day, so the input is built on the current date to get the time
    // form.
    EXPECT_EQ(transformer.transformedValue(QDateTime(QDate::currentDate(), QTime(9, 0))).toString(), "9:00 AM");
}

TEST(VLRTFDataToAttributedStringTransformerTest, ReadsStoredNotesAndGivesNoneForEmptyOrUnreadableData) {
    VLRTFDataToAttributedStringTransformer transformer;
    EXPECT_EQ(transformer.transformedValueClass(), QMetaType::fromType<QByteArray>());
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
    EXPECT_FALSE(transformer.transformedValue(QByteArray()).isValid());
    // Markup without any text counts as no notes, just like empty data.
    EXPECT_FALSE(transformer.transformedValue(QByteArray("<html><body></body></html>")).isValid());

    const QVariant notes =
        transformer.transformedValue(QByteArray("<h1>Vellora 1.1</h1><ul><li>Faster uploads</li></ul>"));
    ASSERT_TRUE(notes.canConvert<QTextDocumentFragment>());
    const QString text = notes.value<QTextDocumentFragment>().toPlainText();
    EXPECT_TRUE(text.contains("Vellora 1.1"));
    EXPECT_TRUE(text.contains("Faster uploads"));
}

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
    // WriteBom puts the byte-order mark in front of the encoded text. The result becomes a
    // QByteArray in the return statement, while the encoder it depends on still exists.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

TEST(VLRTFDataToAttributedStringTransformerTest, ReadsTheEncodingFromAByteOrderMarkOrADeclaredCharset) {
    const QString notes = QStringLiteral("<h1>Caf\u00e9 \u201c1.1\u201d</h1><p>\u65e5\u672c \U0001F600</p>");
    const QString text = QStringLiteral("Caf\u00e9 \u201c1.1\u201d\n\u65e5\u672c \U0001F600");
    const QByteArray utf16 = encoded(notes, QStringConverter::Utf16LE);
    // Data holding NUL bytes is given with its length, since a plain C string would end at the
    // first NUL. In the "garbage" case the bytes after the mark pair up low byte first: 00 67
    // gives U+6700 and 61 72 gives U+7261. The lone surrogate is 00 D8, which is U+D800 followed
    // by an ordinary x.
    const struct {
        const char* what;
        QByteArray data;
        QString expected;  // null: none
    } cases[] = {
        {"UTF-16 little-endian with a byte-order mark", utf16, text},
        {"UTF-16 big-endian with a byte-order mark", encoded(notes, QStringConverter::Utf16BE), text},
        {"UTF-8 with a byte-order mark", encoded(notes, QStringConverter::Utf8), text},
        {"UTF-8 without one", notes.toUtf8(), text},
        {"a declared windows-1252 charset", QByteArray("<meta charset=\"windows-1252\"><p>Caf\xe9 \x93ok\x94</p>"),
         QStringLiteral("Caf\u00e9 \u201cok\u201d")},
        {"an unknown declared charset reads as UTF-8", QByteArray("<meta charset=\"x-unheard-of\"><p>Caf\xc3\xa9</p>"),
         QStringLiteral("Caf\u00e9")},
        {"bytes behind a UTF-16 mark read as UTF-16", QByteArray("\xff\xfe\x00garbage", 10),
         QStringLiteral("\u6700\u7261\u6162\u6567")},
        {"UTF-16 cut inside a code unit", utf16 + QByteArray("<", 1), QString()},
        {"UTF-16 with a lone surrogate", QByteArray("\xff\xfe<\x00p\x00>\x00\x00\xd8x\x00", 12), QString()},
        {"UTF-8 that is not", QByteArray("<p>Caf\xe9</p>"), QString()},
        {"UTF-8 cut inside a character", QByteArray("<p>Caf\xc3"), QString()},
        {"a NUL in the text",
         QByteArray("<p>a\x00"
                    "b</p>",
                    10),
         QString()},
        {"a byte-order mark alone", QByteArray("\xff\xfe"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QTextDocumentFragment> result =
            VLRTFDataToAttributedStringTransformer::attributedStringFromData(c.data);
        if (c.expected.isNull()) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toPlainText(), c.expected);
    }
}

TEST(VLIndexSetToBoolTransformerTest, AnySelectedRowGivesTrue) {
    VLIndexSetToBoolTransformer transformer;
    EXPECT_FALSE(transformer.transformedValue(QVariant()).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QList<int>())).toBool());
    EXPECT_TRUE(transformer.transformedValue(QVariant::fromValue(QList<int>{3})).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QModelIndexList())).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QItemSelection())).toBool());
    // toBool() on an invalid variant is false too, so the type is checked to show that a real bool
    // comes back.
    EXPECT_EQ(transformer.transformedValue(QVariant()).metaType(), QMetaType::fromType<bool>());
}

}  // namespace
}  // namespace vellora
