/*
 * Checks the hint bubble that explains a view: where it is anchored, when it opens and closes, and
 * who may be destroyed first. The fixture shows a real window with a 120 by 40 view in it, and the
 * factory call puts the new popover into the fixture's pointer. The hint lives as long as that
 * popover, so resetting the pointer ends both. Hover tests need a fixed order: place the real
 * cursor, send the view an enter event, then let the event loop run past the delay.
 */
#include "kit/VLHintViewController.h"

#include "KitTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>

namespace vellora {
namespace {

class VLHintViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        view = new QWidget(window.get());
        view->setGeometry(100, 150, 120, 40);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Parks the cursor outside the view, which covers x 100 to 219 and y 150 to 189, so a test
        // starts with no hover under way.
        QCursor::setPos(window->mapToGlobal(QPoint(480, 380)));
    }

    VLHintViewController* make(bool manage, double leftOffset = 0) {
        auto* hint = VLHintViewController::hintViewControllerForView(view, leftOffset, "Report <b>2025</b>.pdf", manage,
                                                                     &popover);
        // A delay of 30 ms keeps the tests short. The waits of 80 and 50 ms below rely on being
        // longer than this.
        hint->setHoverDelay(std::chrono::milliseconds(30));
        return hint;
    }

    // Sends the event straight to the view and does not move the cursor. A test that expects the
    // hint to open must first put the cursor over the view.
    void enter() {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), view->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(view, &event);
    }

    std::unique_ptr<QWidget> window;
    QWidget* view = nullptr;
    // Declared last, so it is destroyed first: the hint goes while its view and window still
    // exist.
    std::unique_ptr<INPopoverController> popover;
};

TEST_F(VLHintViewControllerTest, AnchorsAndSidesFollowTheVisibilityMode) {
    VLHintViewController* hint = make(true, 7);
    EXPECT_EQ(hint->messageTextField()->text(), "Report <b>2025</b>.pdf");
    EXPECT_EQ(hint->messageTextField()->textFormat(), Qt::PlainText);
    // The left offset shifts the rectangle: -20 + 7 puts its left edge at -13 in the view's
    // coordinates.
    EXPECT_EQ(hint->anchorRect(), QRectF(-20 + 7, 14, hint->popoverWidth(), 1));
    EXPECT_EQ(hint->arrowDirection(), INPopoverArrowDirectionDown);
    EXPECT_EQ(popover->color(), QColor(0x32, 0x37, 0x55));
    EXPECT_EQ(popover->popoverWindow()->arrowOffset(), QPointF(28 - hint->popoverWidth() / 2, 0));

    // The mode is changed on a live hint; anchor and arrow must follow without a new hint being
    // made.
    hint->setManageVisibility(false);
    EXPECT_EQ(hint->anchorRect(), QRectF(-20 + 7, 40 - 6, hint->popoverWidth(), 1));
    EXPECT_EQ(hint->arrowDirection(), INPopoverArrowDirectionUp);
    hint->showPopover();
    const QRect frame = popover->popoverWindow()->geometry();
    // The anchor starts at y 34 (40 - 6) and is 1 high, so the window's top edge is expected at 34
    // + 1 = 35.
    EXPECT_EQ(frame.top(), view->mapToGlobal(QPoint(0, 35)).y());
    test::saveToGallery(popover->popoverWindow(), "VLHintViewController");
}

TEST_F(VLHintViewControllerTest, ItRefusesToCloseByItselfAndKeepsTheMainWindowKey) {
    VLHintViewController* hint = make(false);
    hint->showPopover();
    EXPECT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(QApplication::activeWindow(), window.get());
    // The refusal only answers the question whether the popover may close. The direct call to
    // closePopover below still hides it.
    EXPECT_FALSE(hint->popoverShouldClose(popover.get()));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(450, 350));
    EXPECT_TRUE(popover->popoverIsVisible());
    hint->closePopover();
    EXPECT_FALSE(popover->popoverIsVisible());
    hint->closePopover();  // closing a hidden hint does nothing
}

TEST_F(VLHintViewControllerTest, AHoverShowsOnlyWhenThePointerStays) {
    make(true);
    QCursor::setPos(view->mapToGlobal(QPoint(10, 10)));
    enter();
    QCursor::setPos(window->mapToGlobal(QPoint(480, 380)));  // gone before the delay
    // No leave event is sent by hand here. The wait outlasts the 30 ms delay, so a hint that
    // ignored the moved pointer would be visible by now.
    QTest::qWait(80);
    EXPECT_FALSE(popover->popoverIsVisible());

    QCursor::setPos(view->mapToGlobal(QPoint(10, 10)));
    enter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover->popoverIsVisible(); }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_FALSE(popover->popoverIsVisible());
}

TEST_F(VLHintViewControllerTest, AHoverHintOverItsOwnViewLeavesThePointerToTheView) {
    // Shown on hover, the hint stands over the top of its view, so the
    // pointer there is over the hint window too.
    make(true);
    const QPoint top = view->mapToGlobal(QPoint(10, 5));
    QCursor::setPos(top);
    enter();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->popoverIsVisible(); }));
    INPopoverWindow* hintWindow = popover->popoverWindow();
    // Confirms the setup: unless the hint really covers this point, the checks below would say
    // nothing about the overlap.
    ASSERT_TRUE(hintWindow->geometry().contains(top));
    // The hint window takes no pointer input (the window system passes it
    // through to the view under it), so the hint does not close and open
    // again in a loop.
    ASSERT_NE(hintWindow->windowHandle(), nullptr);
    EXPECT_TRUE(hintWindow->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(hintWindow->testAttribute(Qt::WA_TransparentForMouseEvents));
    QTest::mouseMove(view, QPoint(12, 5));
    test::spin();
    EXPECT_TRUE(popover->popoverIsVisible());
}

TEST_F(VLHintViewControllerTest, EitherTheHintOrItsViewMayGoFirst) {
    // The hint goes first: its view forgets it and a new hint works.
    QPointer<VLHintViewController> gone = make(true);
    popover.reset();
    EXPECT_TRUE(gone.isNull());
    QCursor::setPos(view->mapToGlobal(QPoint(10, 10)));
    // Hovers the view while it has no hint. A view still holding on to the destroyed one would
    // reach it here or when the delay runs out.
    enter();
    QTest::qWait(50);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    VLHintViewController* hint = make(true);
    // The cursor is still over the view from the first half of the test, so the enter event alone
    // is enough.
    enter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover->popoverIsVisible(); }));

    // The view goes first: the hint closes and shows no more.
    delete view;
    // Clears the fixture's pointer to the deleted view. The window does not delete it again,
    // because a deleted Qt child leaves its parent.
    view = nullptr;
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(hint->parentView(), nullptr);
    hint->showPopover();
    EXPECT_FALSE(popover->popoverIsVisible());
    popover.reset();
}

}  // namespace
}  // namespace vellora
