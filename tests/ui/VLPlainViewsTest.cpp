/*
 * Checks the plain drawing widgets by rendering them to images and reading single pixels, and the
 * window's Space key by sending key presses. In the images an alpha of 0 means that nothing was
 * drawn there. The key test uses a fake preview panel and a fake screen, so that it can count
 * openings and change the screen's answer between presses.
 */
#include "kit/VLProgressIndicator.h"
#include "kit/VLQuickLookProtocol.h"
#include "kit/VLView.h"
#include "kit/VLWindow.h"

#include "KitTestSupport.h"

#include <QLineEdit>
#include <QTest>

namespace vellora {
namespace {

TEST(VLViewTest, BottomBorderShowsHalfItsWidthAlongTheEdge) {
    VLView view;
    view.resize(40, 20);
    view.setBorderColor(Qt::red);
    view.setBorderWidth(2);
    view.setShouldDrawBorderBottom(true);
    const QImage image = test::render(&view);
    // Of the width of 2 only 1 row shows: row 19, the last one, is red and row 18 stays clear.
    EXPECT_COLOR_AT(image, 20, 19, QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(20, 18).alpha(), 0);
    EXPECT_EQ(image.pixelColor(20, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(0, 10).alpha(), 0);
}

TEST(VLViewTest, WithoutABackgroundDrawsNothingBehindItsChildren) {
    VLView view;
    view.resize(20, 20);
    const QImage image = test::render(&view);
    for (QPoint p : {QPoint(0, 0), QPoint(10, 10), QPoint(19, 19)}) EXPECT_EQ(image.pixelColor(p).alpha(), 0);
    view.setBackgroundColor(QColor(0x12, 0x34, 0x56));
    EXPECT_COLOR_AT(test::render(&view), 10, 10, QColor(0x12, 0x34, 0x56));
}

TEST(VLViewTest, EverySetterRepaintsWithTheCurrentValues) {
    VLView view;
    view.resize(30, 30);
    view.setBorderWidth(2);
    view.setShouldDrawAllBorders(true);  // before any colour is set
    view.setBorderColor(Qt::blue);       // the border takes it, as rows recolour their borders
    QImage image = test::render(&view);
    EXPECT_COLOR_AT(image, 15, 0, QColor(Qt::blue));
    EXPECT_COLOR_AT(image, 0, 15, QColor(Qt::blue));
    view.setShouldDrawAllBorders(false);
    image = test::render(&view);
    EXPECT_EQ(image.pixelColor(15, 0).alpha(), 0);

    // A shown view gets a paint after a setter, without being asked.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Lets the paints caused by showing the view finish before counting starts; otherwise they
    // could pass for the setter's repaint.
    test::spin();
    view.installEventFilter(&counter);
    view.setBorderColor(Qt::green);
    test::spin();
    // At least one, not exactly one, since the window system may ask for paints of its own.
    EXPECT_GE(counter.paints, 1);
}

TEST(VLViewTest, RoundedCornersClipTheChildrenAndTheEdgeLines) {
    QWidget window;
    window.resize(80, 60);
    auto* view = new VLView(&window);
    view->setGeometry(0, 0, 80, 60);
    view->setBackgroundColor(Qt::white);
    view->setBorderColor(Qt::blue);
    view->setBorderWidth(6);
    view->setShouldDrawBorderTop(true);
    view->setShouldDrawBorderLeft(true);
    view->setCornerRadius(12);
    auto* child = new QWidget(view);
    // Reaches the view's bottom right corner, so without clipping its red would cover the pixel at
    // (79, 59).
    child->setGeometry(40, 30, 40, 30);  // the bottom right quarter
    child->setAutoFillBackground(true);
    QPalette palette = child->palette();
    palette.setColor(QPalette::Window, Qt::red);
    child->setPalette(palette);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::green);
    // Only the children are drawn, without the window's own background, so green that is left in
    // the image marks pixels the view did not touch.
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Outside the rounded corners: neither the lines nor the child.
    EXPECT_COLOR_AT(image, 0, 0, QColor(Qt::green));
    EXPECT_COLOR_AT(image, 79, 59, QColor(Qt::green));
    // Inside: the lines and the child as drawn.
    EXPECT_COLOR_AT(image, 40, 1, QColor(Qt::blue));
    EXPECT_COLOR_AT(image, 1, 30, QColor(Qt::blue));
    EXPECT_COLOR_AT(image, 70, 50, QColor(Qt::red));
    // Right of the left line and left of the child, so the view's own background shows.
    EXPECT_COLOR_AT(image, 30, 30, QColor(Qt::white));
}

// One setting of the bar and the filled share expected from it, from 0 to 1.
struct ProgressCase {
    double min, max, value;
    bool indeterminate;
    double fraction;
};

TEST(VLProgressIndicatorTest, DrawsTheShareOfItsRangeClampedToTheView) {
    // The share is (value - min) / (max - min): for 50..150 and value 100 that is 50 / 100 = 0.5.
    // Values outside the range stop at 0 or 1, an empty or reversed range gives 0, and an
    // indeterminate bar is full whatever its value.
    const ProgressCase cases[] = {
        {0, 100, 25, false, 0.25},  {0, 100, 0, false, 0},   {0, 100, 0, true, 1},
        {50, 150, 100, false, 0.5}, {50, 150, 40, false, 0}, {0, 100, 250, false, 1},
        {0, 0, 10, false, 0},       {100, 0, 50, false, 0},  {0, 100, 100, false, 1},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " value " << c.value);
        VLProgressIndicator bar;
        bar.resize(200, 10);
        bar.setMinValue(c.min);
        bar.setMaxValue(c.max);
        bar.setDoubleValue(c.value);
        bar.setIndeterminate(c.indeterminate);
        EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction);
        const QImage image = test::render(&bar);
        const QColor green(0x24, 0xC8, 0x75);
        const QColor track(0xE4, 0xE5, 0xEE);
        // The bar is one point taller than the track on each side.
        const int end = int(200 * c.fraction);
        // A share of 0.25 ends at 50, so green is read at 46 and the track at 56. An empty bar has
        // no green to read, and a full one, ending at 200, has no track.
        if (end > 8) {
            EXPECT_COLOR_AT(image, end - 4, 5, green);
        }
        if (end < 192) {
            EXPECT_COLOR_AT(image, std::min(end + 6, 196), 5, track);
        }
        EXPECT_EQ(image.pixelColor(100, 1).alpha(), 0);
    }
}

// Stands in for the real preview panel. It keeps its visibility and counts how often it was
// brought to the front, so a test can tell staying closed from opening again.
struct FakePanel : VLPreviewPanel {
    bool visible = false;
    int shown = 0;
    bool isVisible() const override { return visible; }
    void orderOut() override { visible = false; }
    void makeKeyAndOrderFront(VLQuickLookProtocol*) override {
        visible = true;
        ++shown;
    }
};

struct FakeScreen : VLQuickLookProtocol {
    bool wants = true;
    bool shouldDisplayQuickLook() override { return wants; }
};

TEST(VLWindowTest, SpaceTogglesThePreviewAndStillReachesTheWidgets) {
    FakePanel panel;
    FakeScreen screen;
    // The shared panel is a plain pointer to this local object, so it is cleared at the end of the
    // test, before the object goes.
    VLPreviewPanel::setShared(&panel);
    VLWindow window;
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    window.setCurrentQuickLookProvider([&] { return &screen; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();

    // Space with a modifier is not the preview key, so the panel stays closed although the screen
    // would allow it.
    QTest::keyClick(field, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(panel.visible);
    QTest::keyClick(field, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(panel.visible);

    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.shown, 1);
    EXPECT_TRUE(field->text().endsWith(' '));

    // With the panel open, Space closes it even for a screen that would not show it.
    screen.wants = false;
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_FALSE(panel.visible);
    // Now the panel is closed and the screen declines, so Space opens nothing and the count stays
    // at 1.
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_FALSE(panel.visible);
    EXPECT_EQ(panel.shown, 1);
    VLPreviewPanel::setShared(nullptr);
}

}  // namespace
}  // namespace vellora
