#include "kit/Compositing.h"
#include "kit/INPopoverController.h"
#include "kit/VLTextInputView.h"

#include "KitTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace vellora {
namespace {

struct RecordingDelegate : INPopoverControllerDelegate {
    bool allowClose = true;
    int asked = 0;
    int shown = 0;
    int closed = 0;
    bool popoverShouldClose(INPopoverController*) override {
        ++asked;
        return allowClose;
    }
    void popoverDidShow(INPopoverController*) override { ++shown; }
    void popoverDidClose(INPopoverController*) override { ++closed; }
};

class INPopoverControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 100, 400, 300);
        anchor = new QLineEdit(window.get());
        anchor->setGeometry(50, 100, 200, 30);
        other = new QLineEdit(window.get());
        other->setGeometry(50, 200, 200, 30);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        auto* content = new QWidget;
        content->resize(232, 120);
        auto* layout = new QVBoxLayout(content);
        inner = new QLineEdit(content);
        layout->addWidget(inner);
        popover = std::make_unique<INPopoverController>(content);
        popover->setDelegate(&delegate);
    }

    void present(INPopoverArrowDirection direction = INPopoverArrowDirectionUp) {
        popover->presentPopoverFromRect(QRectF(0, 29, 200, 1), anchor, direction, true);
        test::spin();
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* anchor = nullptr;
    QLineEdit* other = nullptr;
    QLineEdit* inner = nullptr;
    RecordingDelegate delegate;
    std::unique_ptr<INPopoverController> popover;
};

TEST_F(INPopoverControllerTest, ShowsBelowOrAboveItsAnchorAsAsked) {
    present(INPopoverArrowDirectionUp);
    ASSERT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.shown, 1);
    const QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QRect frame = popover->popoverWindow()->geometry();
    EXPECT_EQ(frame.top(), anchorGlobal.bottom() + 1);
    EXPECT_EQ(frame.height(), 120 + 8);
    EXPECT_NEAR(frame.center().x(), anchorGlobal.center().x(), 1);
    // The arrow sits on top, pointing up at the anchor, in the pop-over's colour.
    const QImage painted = test::render(popover->popoverWindow());
    EXPECT_EQ(painted.pixelColor(frame.width() / 2, 2).alpha(), 255);
    EXPECT_EQ(painted.pixelColor(4, 2).alpha(), 0);

    popover->forceClosePopover();
    present(INPopoverArrowDirectionDown);
    frame = popover->popoverWindow()->geometry();
    EXPECT_EQ(frame.bottom(), anchorGlobal.top() + 29 - 1);
}

TEST_F(INPopoverControllerTest, OutsideClickClosesOnlyWhenTheDelegateAgrees) {
    present();
    delegate.allowClose = false;
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(delegate.closed, 0);

    // A click inside the pop-over is no outside click.
    QTest::mouseClick(inner, Qt::LeftButton);
    EXPECT_EQ(delegate.asked, 1);

    delegate.allowClose = true;
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.closed, 1);
}

TEST_F(INPopoverControllerTest, EscapeAsksAndForceCloseNeverAsks) {
    present();
    delegate.allowClose = false;
    QTest::keyClick(inner, Qt::Key_Escape);
    test::spin();
    EXPECT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.asked, 1);

    popover->setClosesWhenEscapeKeyPressed(false);
    QTest::keyClick(inner, Qt::Key_Escape);
    test::spin();
    EXPECT_EQ(delegate.asked, 1);

    popover->forceClosePopover();
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(delegate.closed, 1);
    popover->forceClosePopover();
    EXPECT_EQ(delegate.closed, 1);
}

// However it closes, the keyboard goes back to the window and the control
// that had it when the pop-over opened: without a window manager nothing
// else hands it back.
TEST_F(INPopoverControllerTest, ClosingGivesTheKeyboardBackWhereItWas) {
    struct Case {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Escape", [this] { QTest::keyClick(inner, Qt::Key_Escape); }},
        {"its own button", [this] { popover->forceClosePopover(); }},
        {"its owner dropping it", [this] { popover.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!popover) {
            auto* content = new QWidget;
            content->resize(232, 120);
            inner = new QLineEdit(content);
            popover = std::make_unique<INPopoverController>(content);
            popover->setDelegate(&delegate);
        }
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus();
        present();
        inner->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(popover->popoverWindow()));
        c.close();
        test::spin();
        auto describe = [](QWidget* w) {
            return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()
                     : QStringLiteral("nothing");
        };
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == other; }))
            << "the keyboard is on " << qPrintable(describe(QApplication::focusWidget())) << " in "
            << qPrintable(describe(QApplication::activeWindow()));
        EXPECT_EQ(QApplication::activeWindow(), window.get());
    }
}

// Escape typed into one of the kit's own text fields in a pop-over closes
// the pop-over as it does from any other control there, and the keyboard is
// back where it was: the field never keeps Escape to itself.
TEST_F(INPopoverControllerTest, EscapeInATextFieldClosesThePopoverAndGivesTheKeyboardBack) {
    for (unsigned type : {1u, 2u}) {  // one-line and wrapping fields
        SCOPED_TRACE(type);
        auto* content = new QWidget;
        content->resize(320, 120);
        auto* input = new VLTextInputView(type, content);
        input->setGeometry(10, 10, 300, 77);
        popover = std::make_unique<INPopoverController>(content);
        popover->setDelegate(&delegate);
        delegate.closed = 0;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus();
        present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(popover->popoverWindow()));
        ASSERT_TRUE(input->becomeFirstResponder());
        QTest::keyClicks(input->textEntryWidget(), "12");
        QTest::keyClick(input->textEntryWidget(), Qt::Key_Escape);
        test::spin();
        EXPECT_FALSE(popover->popoverIsVisible());
        EXPECT_EQ(delegate.closed, 1);
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == other; }));
        EXPECT_EQ(QApplication::activeWindow(), window.get());
    }
}

TEST_F(INPopoverControllerTest, NeverLeftDanglingWhenItsAnchorGoes) {
    delegate.allowClose = false;
    present();
    anchor->hide();
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.closed, 1);

    anchor->show();
    present();
    delete anchor;
    anchor = nullptr;
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(delegate.closed, 2);

    // Closing the window the anchor lives in closes the pop-over too.
    auto* again = new QLineEdit(window.get());
    popover->presentPopoverFromRect(QRectF(0, 0, 10, 1), again, INPopoverArrowDirectionUp, true);
    window->hide();
    EXPECT_FALSE(popover->popoverIsVisible());
}

TEST_F(INPopoverControllerTest, DestroyingTheControllerWhileShownTellsNoOne) {
    present();
    QPointer<QWidget> shownWindow = popover->popoverWindow();
    popover.reset();
    EXPECT_TRUE(shownWindow.isNull());
    EXPECT_EQ(delegate.closed, 0);
    QTest::mouseClick(other, Qt::LeftButton);  // no filter left behind
}

TEST_F(INPopoverControllerTest, StaysOnTheScreenAndPointsItsArrowAtItsAnchor) {
    const QRect area = window->screen()->availableGeometry();
    struct Case {
        const char* name;
        QRect anchorGeometry;  // in the window
        qreal arrowOffset;
        bool keepsItsArrow;  // the arrow at its offset already points into the anchor
    };
    const Case cases[] = {
        // A small button at the screen's left edge, the arrow set near the
        // pop-over's right end: the pop-over stays on the screen and its
        // arrow moves over to the button.
        {"left edge", QRect(0, 10, 30, 30), 232 / 2.0 - 28, false},
        {"right edge", QRect(area.width() - 30, 10, 30, 30), 28 - 232 / 2.0, false},
        // An input as wide as the pop-over: the arrow stays where it was set.
        {"wide input", QRect(180, 10, 232, 30), 232 / 2.0 - 28, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popover->forceClosePopover();
        window->setGeometry(area.left(), area.top() + 100, area.width(), 300);
        anchor->setGeometry(c.anchorGeometry);
        test::spin();
        popover->popoverWindow()->setArrowOffset(QPointF(c.arrowOffset, 0));
        popover->presentPopoverFromRect(QRectF(0, 29, c.anchorGeometry.width(), 1), anchor, INPopoverArrowDirectionUp,
                                        true);
        test::spin();
        const QRect frame = popover->popoverWindow()->geometry();
        EXPECT_GE(frame.left(), area.left());
        EXPECT_LE(frame.right(), area.right());
        const qreal anchorLeft = anchor->mapToGlobal(QPoint(0, 0)).x();
        const qreal tip = frame.left() + popover->popoverWindow()->arrowTipX();
        EXPECT_GE(tip, anchorLeft);
        EXPECT_LE(tip, anchorLeft + c.anchorGeometry.width());
        if (c.keepsItsArrow) {
            EXPECT_NEAR(tip, frame.left() + 232 / 2.0 + c.arrowOffset, 1);
        }
    }
}

// Wherever a window manager put the window, a pop-over that fits in it
// stays in it: a menu of a button at the window's left edge does not hang
// out past that edge, a list under an input near the bottom opens above it.
TEST_F(INPopoverControllerTest, StaysInsideItsWindowWhereItFits) {
    const QRect area = window->screen()->availableGeometry();
    const struct {
        const char* name;
        QRect anchorGeometry;  // in the window
        bool above;
    } cases[] = {
        {"button at the window's left edge", QRect(0, 10, 30, 30), false},
        {"button at the window's right edge", QRect(370, 10, 30, 30), false},
        {"input near the window's bottom", QRect(50, 250, 200, 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popover->forceClosePopover();
        // Away from the screen's edges: only the window keeps it in.
        window->setGeometry(area.left() + 300, area.top() + 150, 400, 300);
        anchor->setGeometry(c.anchorGeometry);
        test::spin();
        popover->presentPopoverFromRect(QRectF(0, c.anchorGeometry.height() - 1, c.anchorGeometry.width(), 1), anchor,
                                        INPopoverArrowDirectionUp, true);
        test::spin();
        const QRect frame = popover->popoverWindow()->geometry();
        const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
        EXPECT_TRUE(inside.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        const QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        // Anchored to the input's bottom line: above it, or below it.
        if (c.above)
            EXPECT_LT(frame.bottom(), anchorGlobal.bottom());
        else
            EXPECT_GT(frame.top(), anchorGlobal.bottom());
        const qreal tip = frame.left() + popover->popoverWindow()->arrowTipX();
        EXPECT_GE(tip, anchorGlobal.left());
        EXPECT_LE(tip, anchorGlobal.right() + 1);
    }
}

TEST_F(INPopoverControllerTest, WithoutACompositorTheWindowIsOpaqueAndShapedLikeItsBody) {
    compositing::setScreenHasCompositorForTesting(false);
    auto* content = new QWidget;
    content->resize(232, 120);
    auto opaque = std::make_unique<INPopoverController>(content);
    compositing::setScreenHasCompositorForTesting(std::nullopt);
    opaque->presentPopoverFromRect(QRectF(0, 29, 200, 1), anchor, INPopoverArrowDirectionUp, true);
    test::spin();
    INPopoverWindow* shown = opaque->popoverWindow();
    // Transparent pixels would show black with nothing to blend them: the
    // window is opaque, and its shape leaves out what lies outside the body
    // and the arrow.
    EXPECT_FALSE(shown->testAttribute(Qt::WA_TranslucentBackground));
    const QRegion shape = shown->mask();
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(1, 1)));
    EXPECT_FALSE(shape.contains(QPoint(0, shown->height() - 1)));
    EXPECT_TRUE(shape.contains(QPoint(shown->width() / 2, shown->height() / 2)));
    EXPECT_TRUE(shape.contains(QPoint(int(shown->arrowTipX()), 3)));
    const QImage painted = test::render(shown);
    EXPECT_EQ(painted.pixelColor(shown->width() / 2, shown->height() / 2), opaque->color());
    opaque->forceClosePopover();
}

}  // namespace
}  // namespace vellora
