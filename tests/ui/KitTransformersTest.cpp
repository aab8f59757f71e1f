#include "NSDateTimeToStringTransformer.h"
#include "VLIndexSetToBoolTransformer.h"
#include "VLRTFDataToAttributedStringTransformer.h"

#include "KitTestSupport.h"

#include <QDateTime>
#include <QItemSelection>
#include <QModelIndexList>

namespace vellora {
namespace {

TEST(NSDateTimeToStringTransformerTest, TodayShowsTheTimeOtherDaysTheDate)
{
    const QDate today(2026, 12, 12);
    EXPECT_EQ(NSDateTimeToStringTransformer::stringFromDate(QDateTime(today, QTime(14, 5)), today), "2:05 PM");
    EXPECT_EQ(NSDateTimeToStringTransformer::stringFromDate(QDateTime(today.addDays(-1), QTime(14, 5)), today),
              "Dec-11-2026");
    const QString none = NSDateTimeToStringTransformer::stringFromDate(QVariant(), today);
    EXPECT_EQ(none, "");
    EXPECT_FALSE(none.isNull());
    NSDateTimeToStringTransformer transformer;
    EXPECT_EQ(transformer.transformedValueClass(), QMetaType::fromType<QDateTime>());
    EXPECT_EQ(transformer.transformedValue(QDateTime(QDate::currentDate(), QTime(9, 0))).toString(), "9:00 AM");
}

TEST(VLRTFDataToAttributedStringTransformerTest, ReadsStoredNotesAndGivesNoneForEmptyOrUnreadableData)
{
    VLRTFDataToAttributedStringTransformer transformer;
    EXPECT_EQ(transformer.transformedValueClass(), QMetaType::fromType<QByteArray>());
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
    EXPECT_FALSE(transformer.transformedValue(QByteArray()).isValid());
    EXPECT_FALSE(transformer.transformedValue(QByteArray("\xff\xfe\x00garbage", 10)).isValid());
    EXPECT_FALSE(transformer.transformedValue(QByteArray("<html><body></body></html>")).isValid());

    const QVariant notes = transformer.transformedValue(QByteArray("<h1>Vellora 1.1</h1><ul><li>Faster uploads</li></ul>"));
    ASSERT_TRUE(notes.canConvert<QTextDocumentFragment>());
    const QString text = notes.value<QTextDocumentFragment>().toPlainText();
    EXPECT_TRUE(text.contains("Vellora 1.1"));
    EXPECT_TRUE(text.contains("Faster uploads"));
}

TEST(VLIndexSetToBoolTransformerTest, AnySelectedRowGivesTrue)
{
    VLIndexSetToBoolTransformer transformer;
    EXPECT_FALSE(transformer.transformedValue(QVariant()).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QList<int>())).toBool());
    EXPECT_TRUE(transformer.transformedValue(QVariant::fromValue(QList<int>{3})).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QModelIndexList())).toBool());
    EXPECT_FALSE(transformer.transformedValue(QVariant::fromValue(QItemSelection())).toBool());
    EXPECT_EQ(transformer.transformedValue(QVariant()).metaType(), QMetaType::fromType<bool>());
}

} // namespace
} // namespace vellora
