/*
 * Drives the date popover with real mouse and key events in a shown window and checks what its
 * delegate is told. The fixture gets the picker and its popover from one factory call, registers a
 * recording owner and presents the popover from an anchor widget. A test then sets a date, sends
 * keys or clicks, and reads the outcome from three places: whether the popover is still visible,
 * what the two pickers show, and the date recorded at the last close. An invalid date there means
 * that nothing was chosen. The starting dates carry a time of 9:30, which shows that picking a day
 * leaves the time alone.
 */
#include "kit/VLSelectDatePopoverViewController.h"

#include "KitTestSupport.h"
#include "kit/Palette.h"

#include <QApplication>
#include <QStyle>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

// Keeps one entry for each close, read from the controller during the callback, so a test can
// check both how often it closed and with what date.
struct DateOwner : VLSelectDatePopoverViewControllerDelegate {
    QList<QDateTime> closedWith;
    void didCloseSelectDatePopoverViewController(VLSelectDatePopoverViewController* controller) override {
        closedWith << controller->date();
    }
};

class VLSelectDatePopoverViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(500, 500);
        anchor = new QWidget(window.get());
        anchor->setGeometry(20, 20, 300, 77);
        outside = new QWidget(window.get());
        outside->setGeometry(400, 400, 50, 50);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The factory returns the picker under a more general type and hands the popover back
        // through its second argument, so the cast holds as long as it makes this class. The
        // fixture owns the popover, while `picker` is a plain pointer that it never deletes.
        picker = static_cast<VLSelectDatePopoverViewController*>(
            VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize(QSizeF(300, 77), &popover));
        picker->setDelegate(&owner);
    }

    void show() {
        // The anchor is 77 high, so a strip 1 high at y 76 is its bottom edge, and the arrow
        // points up at it.
        popover->presentPopoverFromRect(QRectF(0, 76, 300, 1), anchor, INPopoverArrowDirectionUp, true);
        test::spin();
    }

    // Members are destroyed in reverse order, so the popover goes before the window that holds its
    // anchor.
    std::unique_ptr<QWidget> window;
    QWidget* anchor = nullptr;
    QWidget* outside = nullptr;
    std::unique_ptr<INPopoverController> popover;
    VLSelectDatePopoverViewController* picker = nullptr;
    DateOwner owner;
};

TEST_F(VLSelectDatePopoverViewControllerTest, WithoutADateThePickersShowTodayWhichReturnConfirms) {
    show();
    // The day on show is not a choice yet: both pickers read today while date() is still invalid.
    EXPECT_FALSE(picker->date().isValid());
    EXPECT_EQ(picker->textualDatePicker()->date(), QDate::currentDate());
    EXPECT_EQ(picker->calendarDatePicker()->selectedDate(), QDate::currentDate());
    // Closed without a choice, it leaves the owner's date alone.
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_FALSE(popover->popoverIsVisible());
    ASSERT_EQ(owner.closedWith.size(), 1);
    EXPECT_FALSE(owner.closedWith.first().isValid());

    // The day shown is a choice a keyboard user confirms with Return.
    show();
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
    ASSERT_EQ(owner.closedWith.size(), 2);
    EXPECT_EQ(owner.closedWith.last().date(), QDate::currentDate());
}

TEST_F(VLSelectDatePopoverViewControllerTest, TheArrowKeysMoveTheDayInBothPickersAndReturnTakesIt) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    show();
    picker->calendarDatePicker()->setFocus();
    // The calendar passes its focus on to an inner view, so the keys go to whichever widget holds
    // it. Right moves 3 March to 4 March with the popover still open, and Return then takes that
    // day and closes.
    QTest::keyClick(picker->calendarDatePicker()->focusWidget(), Qt::Key_Right);
    EXPECT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(picker->textualDatePicker()->date(), QDate(2026, 3, 4));
    QTest::keyClick(picker->calendarDatePicker()->focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closedWith.last(), QDateTime(QDate(2026, 3, 4), QTime(9, 30)));
}

TEST_F(VLSelectDatePopoverViewControllerTest, TheCalendarIsDrawnInTheKitsPalette) {
    picker->setDate(QDateTime(QDate(2026, 3, 7), QTime(9, 30)));  // a Saturday
    show();
    const QImage image = test::renderOnWhite(picker);
    test::saveToGallery(popover->popoverWindow(), "VLSelectDatePopoverViewController");
    // Counts the pixels close to a colour. Red is given a tolerance of 60 rather than 8, which
    // also takes in the softened edges of the digits.
    const auto count = [&](const QColor& colour, int tolerance) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += test::near(image.pixelColor(x, y), colour, tolerance);
        return n;
    };
    // The chosen day in the buttons' blue, weekends in the list's ink, no
    // colour of Qt's own.
    EXPECT_GT(count(color::vl_blueFilledButtonNormalColor(), 8), 100);
    EXPECT_EQ(count(QColor(Qt::red), 60), 0) << "weekends drawn in Qt's red";
    const QColor stockHighlight = QApplication::style()->standardPalette().color(QPalette::Highlight);
    EXPECT_EQ(count(stockHighlight, 8), 0) << "Qt's own highlight colour";
    // The bar is looked up by the object name Qt gives it internally, so the null check has to
    // come before mapTo uses the result.
    const QWidget* bar = picker->calendarDatePicker()->findChild<QWidget*>("qt_calendar_navigationbar");
    ASSERT_NE(bar, nullptr);
    const QPoint inBar = bar->mapTo(picker, QPoint(3, 3));
    EXPECT_COLOR_AT(image, inBar.x(), inBar.y(), QColor(Qt::white));
}

TEST_F(VLSelectDatePopoverViewControllerTest, ReturnKeepsTheDateAndEscapeClearsIt) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    show();
    EXPECT_EQ(picker->textualDatePicker()->date(), QDate(2026, 3, 3));
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closedWith.last(), QDateTime(QDate(2026, 3, 3), QTime(9, 30)));

    show();
    // Return left 3 March in place above, so the invalid date recorded here comes from Escape
    // clearing it.
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Escape);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_FALSE(owner.closedWith.last().isValid());
}

TEST_F(VLSelectDatePopoverViewControllerTest, TheCalendarPicksAndClosesTheTextualPickerOnlyUpdates) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    show();
    picker->textualDatePicker()->setDate(QDate(2026, 3, 10));
    EXPECT_TRUE(popover->popoverIsVisible());
    EXPECT_EQ(picker->date().date(), QDate(2026, 3, 10));
    EXPECT_EQ(picker->calendarDatePicker()->selectedDate(), QDate(2026, 3, 10));

    picker->calendarDatePicker()->setSelectedDate(QDate(2026, 3, 12));
    // Selecting a day by code is no mouse click, so the click handler is called directly. It takes
    // the 12th and closes the popover.
    picker->calendarDatePickerDidClick();
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closedWith.last(), QDateTime(QDate(2026, 3, 12), QTime(9, 30)));
}

TEST_F(VLSelectDatePopoverViewControllerTest, KeptOpenItRefusesOutsideClicksButNotItsKeys) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    // With this flag set, the outside click that closes the popover in the first test leaves it
    // open, while Return still closes it.
    picker->setKeepKeyWindowOnResign(true);
    show();
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_TRUE(popover->popoverIsVisible());
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
}

}  // namespace
}  // namespace vellora
