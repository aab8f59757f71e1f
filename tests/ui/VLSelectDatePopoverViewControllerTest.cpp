#include "kit/VLSelectDatePopoverViewController.h"

#include "KitTestSupport.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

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
        picker = static_cast<VLSelectDatePopoverViewController*>(
            VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize(QSizeF(300, 77), &popover));
        picker->setDelegate(&owner);
    }

    void show() {
        popover->presentPopoverFromRect(QRectF(0, 76, 300, 1), anchor, INPopoverArrowDirectionUp, true);
        test::spin();
    }

    std::unique_ptr<QWidget> window;
    QWidget* anchor = nullptr;
    QWidget* outside = nullptr;
    std::unique_ptr<INPopoverController> popover;
    VLSelectDatePopoverViewController* picker = nullptr;
    DateOwner owner;
};

TEST_F(VLSelectDatePopoverViewControllerTest, WithoutADateThePickersShowTodayAndReturnDoesNothing) {
    show();
    EXPECT_FALSE(picker->date().isValid());
    EXPECT_EQ(picker->textualDatePicker()->date(), QDate::currentDate());
    EXPECT_EQ(picker->calendarDatePicker()->selectedDate(), QDate::currentDate());
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_TRUE(popover->popoverIsVisible());
    test::saveToGallery(popover->popoverWindow(), "VLSelectDatePopoverViewController");

    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_FALSE(popover->popoverIsVisible());
    ASSERT_EQ(owner.closedWith.size(), 1);
    EXPECT_FALSE(owner.closedWith.first().isValid());
}

TEST_F(VLSelectDatePopoverViewControllerTest, ReturnKeepsTheDateAndEscapeClearsIt) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    show();
    EXPECT_EQ(picker->textualDatePicker()->date(), QDate(2026, 3, 3));
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closedWith.last(), QDateTime(QDate(2026, 3, 3), QTime(9, 30)));

    show();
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
    picker->calendarDatePickerDidClick();
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closedWith.last(), QDateTime(QDate(2026, 3, 12), QTime(9, 30)));
}

TEST_F(VLSelectDatePopoverViewControllerTest, KeptOpenItRefusesOutsideClicksButNotItsKeys) {
    picker->setDate(QDateTime(QDate(2026, 3, 3), QTime(9, 30)));
    picker->setKeepKeyWindowOnResign(true);
    show();
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_TRUE(popover->popoverIsVisible());
    QTest::keyClick(picker->textualDatePicker(), Qt::Key_Return);
    EXPECT_FALSE(popover->popoverIsVisible());
}

}  // namespace
}  // namespace vellora
