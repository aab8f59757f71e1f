/*
 * Checks that a view can be dragged by one chosen part of it and by nothing else. Simulated
 * presses and moves go to the part or to the view, and the view's position, drag state and cursor
 * shape are read back.
 */
#include "kit/VLMovableView.h"

#include "KitTestSupport.h"

#include <QTest>

#include <memory>

namespace vellora {
namespace {

class VLMovableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        view = new VLMovableView(window.get());
        view->setGeometry(100, 100, 120, 80);
        // The handle is a child of the view, a strip over its top 20 points, so it travels with
        // the view during a drag.
        part = new QWidget(view);
        part->setGeometry(0, 0, 120, 20);
        view->setMovableViewPart(part);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void drag(QWidget* target, QPoint from, QPoint by) {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        QTest::mouseMove(target, from + by);
        QTest::mouseRelease(target, Qt::LeftButton, {}, from + by);
    }

    std::unique_ptr<QWidget> window;
    VLMovableView* view = nullptr;
    QWidget* part = nullptr;
};

TEST_F(VLMovableViewTest, DraggingByThePartMovesTheViewByThePointerOffset) {
    EXPECT_EQ(part->cursor().shape(), Qt::OpenHandCursor);
    QTest::mousePress(part, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_TRUE(view->isDragging());
    EXPECT_EQ(part->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(part, QPoint(40, 5));  // 10 right, 5 up
    // From (30, 10) to (40, 5) is +10 and -5, so the view goes from (100, 100) to (110, 95). This
    // is read before the release, whose (40, 5) is relative to the part and so is another point of
    // the window by then.
    EXPECT_EQ(view->pos(), QPoint(110, 95));
    QTest::mouseRelease(part, Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(part->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(VLMovableViewTest, APressOutsideThePartLeavesTheViewWhereItIs) {
    // y 60 is below the 20 point strip. Had the view followed the pointer, it would stand at (125,
    // 125).
    drag(view, QPoint(30, 60), QPoint(25, 25));
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(view->pos(), QPoint(100, 100));
}

}  // namespace
}  // namespace vellora
