/*
 * Checks the custom scroll bar: its fixed width, the colours it draws and its work inside a real
 * list. Drawing is tested on a bar standing alone, dragging on one installed in a list widget.
 */
#include "kit/VLScroller.h"

#include "KitTestSupport.h"

#include <QListWidget>
#include <QTest>

namespace vellora {
namespace {

TEST(VLScrollerTest, IsSixteenWideWhateverIsAskedAndNeverOverlay) {
    EXPECT_FALSE(VLScroller::isCompatibleWithOverlayScrollers());
    for (int size : {0, 1, 2})
        for (int style : {0, 1}) EXPECT_EQ(VLScroller::scrollerWidthForControlSize(size, style), 16);
    VLScroller scroller;
    EXPECT_EQ(scroller.sizeHint().width(), 16);
}

TEST(VLScrollerTest, DrawsAWhiteSlotATrackAndAKnobEndingAtItsRectangle) {
    VLScroller scroller;
    scroller.resize(16, 200);
    scroller.setRange(0, 300);
    scroller.setPageStep(100);
    // Half of the range, which leaves track below the knob for the colour check there.
    scroller.setValue(150);
    const QRect knob = scroller.knobRect();
    // The knob must be tall enough for its middle and its lower end to be separate points.
    ASSERT_GT(knob.height(), 8);
    const QImage image = test::render(&scroller);
    const QColor knobColour(0xC3, 0xC6, 0xD4);
    const QColor trackColour(0xF0, 0xF1, 0xF6);
    EXPECT_COLOR_AT(image, 8, knob.top() + knob.height() / 2, knobColour);
    // QRect::bottom() is the last row inside the rectangle, so bottom - 1 is still knob and bottom
    // + 3 is past it.
    EXPECT_COLOR_AT(image, 8, knob.bottom() - 1, knobColour);
    EXPECT_COLOR_AT(image, 8, knob.bottom() + 3, trackColour);
    // The 2-point bands above and below the track are white, and the
    // sides beside the 8-point pieces too: no arrows anywhere.
    EXPECT_COLOR_AT(image, 8, 0, QColor(Qt::white));
    EXPECT_COLOR_AT(image, 8, 199, QColor(Qt::white));
    EXPECT_COLOR_AT(image, 1, 5, QColor(Qt::white));
    EXPECT_COLOR_AT(image, 14, 195, QColor(Qt::white));
    test::saveToGallery(&scroller, "VLScroller");
}

TEST(VLScrollerTest, ScrollsAListWhenItsKnobIsDragged) {
    QListWidget list;
    for (int i = 0; i < 200; ++i) list.addItem(QString::number(i));
    auto* scroller = new VLScroller;
    // The list takes ownership of the bar, so the test does not delete it.
    list.setVerticalScrollBar(scroller);
    list.resize(200, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Read only once the list is shown, when the bar has its final size and range.
    const QRect knob = scroller->knobRect();
    QTest::mousePress(scroller, Qt::LeftButton, {}, knob.center());
    QTest::mouseMove(scroller, knob.center() + QPoint(0, 60));
    QTest::mouseRelease(scroller, Qt::LeftButton, {}, knob.center() + QPoint(0, 60));
    EXPECT_GT(scroller->value(), 0);
    // A first visible row above 0 shows that the list itself scrolled, not just the bar's value.
    EXPECT_GT(list.indexAt(QPoint(5, 5)).row(), 0);
}

}  // namespace
}  // namespace vellora
