#include "kit/VLPopoverViewController.h"

#include "KitTestSupport.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

struct ListOwner : VLPopoverViewControllerDelegate {
    std::int64_t rows = 5;
    std::int64_t initialRow = -1;
    int cellsMade = 0;
    QList<std::int64_t> picked;
    QStringList searches;
    int closed = 0;
    int bottoms = 0;
    int tops = 0;

    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController*) override { return rows; }
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController*, VLPopoverCellView& cell,
                                                      std::int64_t row) override {
        ++cellsMade;
        cell.titleLabel.setText(QStringLiteral("Client %1").arg(row));
    }
    void popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t row) override { picked << row; }
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController*) override { return initialRow; }
    void popoverViewControllerSearchFieldDidChangeValue(VLPopoverViewController*, const QString& value) override {
        searches << value;
    }
    void didClosePopoverViewController(VLPopoverViewController*) override { ++closed; }
    void popoverViewControllerDidReachTopScrollView(VLPopoverViewController*, QAbstractScrollArea*) override { ++tops; }
    void popoverViewControllerDidReachBottomScrollView(VLPopoverViewController*, QAbstractScrollArea*) override {
        ++bottoms;
    }
};

class VLPopoverViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        anchor = new QWidget(window.get());
        anchor->setGeometry(20, 20, 300, 77);
        outside = new QWidget(window.get());
        outside->setGeometry(20, 300, 100, 50);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        list = static_cast<VLPopoverViewController*>(
            VLPopoverViewController::popoverControllerForParentTextInputWithSize(QSizeF(300, 77), &popover));
        list->setInitialSelectionDelay(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        if (list) list->setDelegate(nullptr);
    }

    void show() {
        popover->presentPopoverFromRect(QRectF(0, 76, 300, 1), anchor, INPopoverArrowDirectionUp, true);
        QTest::qWait(20);
    }

    std::unique_ptr<QWidget> window;
    QWidget* anchor = nullptr;
    QWidget* outside = nullptr;
    std::unique_ptr<INPopoverController> popover;
    VLPopoverViewController* list = nullptr;
    ListOwner owner;
};

TEST_F(VLPopoverViewControllerTest, TheFactoryMakesAWhitePopoverWiderThanTheInput) {
    EXPECT_EQ(list->popoverWidth(), 332);
    EXPECT_EQ(popover->contentSize(), QSizeF(332, 200));
    EXPECT_EQ(popover->arrowSize(), QSizeF(16, 8));
    EXPECT_EQ(popover->color(), QColor(Qt::white));
    EXPECT_TRUE(popover->closesWhenApplicationBecomesInactive());
    EXPECT_EQ(popover->popoverWindow()->arrowOffset(), QPointF(332 / 2.0 - 28, 0));
    EXPECT_EQ(list->popoverController(), popover.get());
}

TEST_F(VLPopoverViewControllerTest, SizeToFitFollowsTheRowsAndTheBands) {
    list->setDelegate(&owner);
    list->setShouldDisplaySearchView(false);
    list->setShouldDisplayActionButton(false);
    EXPECT_EQ(list->scrollViewTopConstraint(), 16);
    EXPECT_EQ(list->scrollViewBottomConstraint(), 16);
    EXPECT_EQ(list->fittingContentSize(), QSizeF(332, 5 * 36 + 32 - 16));
    list->setShouldDisplaySearchView(true);
    list->setShouldDisplayActionButton(true);
    EXPECT_EQ(list->fittingContentSize(), QSizeF(332, 5 * 36 + 64 + 57 - 16));

    list->setSizeToFitContent(true);
    EXPECT_TRUE(list->tableView()->disableScrolling());
    test::spin();
    // The window holds the arrow outside its content: the content is the
    // fitting size plus the arrow's height at both ends, so every row shows.
    EXPECT_EQ(popover->contentSize(), list->fittingContentSize() + QSizeF(0, 2 * 8));
    show();
    test::spin();
    EXPECT_GE(list->tableView()->viewport()->height(), 5 * 36);
    EXPECT_EQ(list->tableView()->rowAt(list->tableView()->viewport()->height() - 1), 4);
}

TEST_F(VLPopoverViewControllerTest, TheSearchAndActionBandsAddToAScrollingListInsteadOfCuttingIt) {
    list->setDelegate(&owner);
    list->setVerticalScrollerEnabled(true);
    // Set again at every opening, as the owners do: the size moves once.
    for (int opening = 0; opening < 2; ++opening) {
        list->setShouldDisplaySearchView(true);
        list->setShouldDisplayActionButton(true);
    }
    EXPECT_EQ(popover->contentSize(), QSizeF(332, 200 + (64 - 16) + (57 - 16)));
    show();
    test::spin();
    // The list keeps the height it has without the bands: more than four
    // rows, not two.
    EXPECT_EQ(list->tableView()->height(), 200 - 16 - 16);
    list->setShouldDisplaySearchView(false);
    list->setShouldDisplayActionButton(false);
    EXPECT_EQ(popover->contentSize(), QSizeF(332, 200));
}

TEST_F(VLPopoverViewControllerTest, TypingASearchTellsOnceAndIsNotWrittenBack) {
    list->setDelegate(&owner);
    list->setShouldDisplaySearchView(true);
    show();
    VLTextField* field = list->searchTextInputView()->textField();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "ab");
    field->setCursorPosition(1);
    QTest::keyClicks(field, "x");
    EXPECT_EQ(owner.searches, QStringList({"a", "ab", "axb"}));
    EXPECT_EQ(field->cursorPosition(), 2);
    EXPECT_EQ(list->searchTerm(), "axb");

    list->setSearchTerm("Smith");
    EXPECT_EQ(owner.searches.size(), 4);
    EXPECT_EQ(owner.searches.last(), "Smith");
    EXPECT_EQ(field->text(), "Smith");
    list->setSearchTerm("Smith");
    EXPECT_EQ(owner.searches.size(), 4);
}

// Up and Down in the search field walk the list from the marked row, the
// field keeps the keyboard, and Return picks the row.
TEST_F(VLPopoverViewControllerTest, ArrowsInTheSearchFieldWalkTheListAndReturnPicks) {
    list->setDelegate(&owner);
    list->setShouldDisplaySearchView(true);
    owner.initialRow = 3;
    show();
    VLTextField* field = list->searchTextInputView()->textField();
    ASSERT_TRUE(field->hasFocus());
    ASSERT_EQ(list->tableView()->selectedRow(), 3);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(list->tableView()->selectedRow(), 4);
    QTest::keyClick(field, Qt::Key_Down);  // the last row: it stays
    EXPECT_EQ(list->tableView()->selectedRow(), 4);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(list->tableView()->selectedRow(), 3);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(owner.picked, QList<std::int64_t>({4}));
}

TEST_F(VLPopoverViewControllerTest, ClickOrReturnPicksARowAndCloses) {
    list->setDelegate(&owner);
    show();
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_TRUE(popover->popoverIsVisible());  // no row yet: nothing to pick
    EXPECT_TRUE(owner.picked.isEmpty());

    QTest::mouseClick(list->tableView()->viewport(), Qt::LeftButton, {}, QPoint(50, 36 * 2 + 10));
    EXPECT_EQ(owner.picked, QList<std::int64_t>({2}));
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closed, 1);

    show();
    list->tableView()->selectRow(4);
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_EQ(owner.picked, QList<std::int64_t>({2, 4}));
    EXPECT_FALSE(popover->popoverIsVisible());
}

TEST_F(VLPopoverViewControllerTest, AnOwnerMayDropThePopoverWhenARowIsPicked) {
    struct DroppingOwner : ListOwner {
        std::unique_ptr<INPopoverController>* popover = nullptr;
        void popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t) override { popover->reset(); }
    } dropping;
    dropping.popover = &popover;
    list->setDelegate(&dropping);
    show();
    list->tableView()->selectRow(1);
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_EQ(popover, nullptr);
    list = nullptr;
}

TEST_F(VLPopoverViewControllerTest, EscapeClosesEvenWhileKeptOpen) {
    list->setDelegate(&owner);
    show();
    list->setKeepKeyWindowOnResign(true);
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_TRUE(popover->popoverIsVisible());
    QTest::keyClick(list->tableView(), Qt::Key_Escape);
    EXPECT_FALSE(popover->popoverIsVisible());
    EXPECT_EQ(owner.closed, 1);
}

TEST_F(VLPopoverViewControllerTest, InitialRowIsSelectedOnlyWhenItExists) {
    list->setDelegate(&owner);
    const struct {
        std::int64_t initial;
        int selected;
    } cases[] = {{-1, -1}, {3, 3}, {5, -1}, {99, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.initial);
        owner.initialRow = c.initial;
        list->tableView()->clearSelection();
        show();
        EXPECT_EQ(list->tableView()->selectedRow(), c.selected);
        popover->forceClosePopover();
    }
}

// The owner's row is marked a moment after the list shows; an arrow key
// pressed in that moment chose a row, and the mark must not take it back
// (Return would then pick the owner's row, not the one the person went to).
TEST_F(VLPopoverViewControllerTest, ARowReachedBeforeTheOwnersMarkIsKept) {
    list->setDelegate(&owner);
    owner.initialRow = 1;
    show();
    ASSERT_EQ(list->tableView()->selectedRow(), 1);
    // Shown again, its mark waiting for the event loop: untouched, the
    // owner's row is marked once the loop runs.
    list->popoverDidShow(popover.get());
    ASSERT_EQ(list->tableView()->selectedRow(), -1);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->tableView()->selectedRow(), 1);
    // Up before the mark: the last row, and it stays.
    list->popoverDidShow(popover.get());
    QTest::keyClick(list->tableView(), Qt::Key_Up);
    ASSERT_EQ(list->tableView()->selectedRow(), 4);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->tableView()->selectedRow(), 4);
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_EQ(owner.picked, QList<std::int64_t>({4}));
}

TEST_F(VLPopoverViewControllerTest, AListThatFitsNeverReportsItsBottom) {
    // An owner that answers the bottom with a reload (its next page) must
    // not be asked again by the reload itself.
    owner.rows = 2;
    list->setDelegate(&owner);
    show();
    for (int reload = 0; reload < 3; ++reload) {
        list->reloadData();
        test::spin();
    }
    EXPECT_EQ(owner.bottoms, 0);
}

TEST_F(VLPopoverViewControllerTest, ScrollingToTheEndsReportsTopAndTheBottomOncePerLength) {
    owner.rows = 50;
    list->setDelegate(&owner);
    show();
    EXPECT_EQ(owner.bottoms, 0);
    QScrollBar* bar = list->tableView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(owner.bottoms, 1);
    bar->setValue(0);
    EXPECT_EQ(owner.tops, 1);
    // Back at the bottom of the same list, or of a reload that brought no
    // row: no second request for the same page.
    bar->setValue(bar->maximum());
    list->reloadData();
    test::spin();
    bar->setValue(bar->maximum());
    EXPECT_EQ(owner.bottoms, 1);
    // The next page came: its bottom is told once more.
    owner.rows = 75;
    list->reloadData();
    test::spin();
    bar->setValue(bar->maximum());
    EXPECT_EQ(owner.bottoms, 2);
}

TEST_F(VLPopoverViewControllerTest, TwoThousandRowsAskOnlyForTheRowsShown) {
    owner.rows = 2000;
    list->setDelegate(&owner);
    show();
    EXPECT_EQ(list->tableView()->model()->rowCount(), 2000);
    EXPECT_LT(owner.cellsMade, 60);
    list->tableView()->scrollToBottom();
    test::renderOnWhite(list);
    EXPECT_LT(owner.cellsMade, 120);
    EXPECT_EQ(list->tableView()->model()->index(1999, 0).data().toString(), "Client 1999");
}

TEST_F(VLPopoverViewControllerTest, HoverMovesTheHighlight) {
    list->setDelegate(&owner);
    show();
    QTest::mouseMove(list->tableView()->viewport(), QPoint(40, 36 * 3 + 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 36 * 3 + 5), QPointF(40, 36 * 3 + 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(list->tableView()->viewport(), &move);
    EXPECT_EQ(list->tableView()->selectedRow(), 3);
    test::saveToGallery(list, "VLPopoverViewController-hover-row-3");
}

// The selection follows the pointer only when the pointer moves. Qt also
// sends a move with the pointer where it was (seen on X11 after the pointer
// comes to rest over the list); the rows under a resting pointer may have
// changed since (a search's answer), and that row was never pointed at.
TEST_F(VLPopoverViewControllerTest, ARestingPointerSelectsNoRowWhenTheRowsChangeUnderIt) {
    list->setDelegate(&owner);
    show();
    QWidget* viewport = list->tableView()->viewport();
    const auto moveTo = [viewport](QPoint local, QPoint global) {
        QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    };
    const QPoint overRow3(40, 36 * 3 + 5);
    const QPoint restingAt = viewport->mapToGlobal(overRow3);
    // From a row above, wherever the pointer was when the list opened.
    moveTo(overRow3 - QPoint(0, 36), restingAt - QPoint(0, 36));
    moveTo(overRow3, restingAt);
    ASSERT_EQ(list->tableView()->selectedRow(), 3);
    // The rows are asked for again: they stand for other things now.
    list->reloadData();
    ASSERT_EQ(list->tableView()->selectedRow(), -1);
    moveTo(overRow3, restingAt);
    EXPECT_EQ(list->tableView()->selectedRow(), -1) << "a row was selected under a pointer that did not move";
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    EXPECT_TRUE(owner.picked.isEmpty());
    // A move of the pointer selects again.
    moveTo(overRow3 + QPoint(0, 2), restingAt + QPoint(0, 2));
    EXPECT_EQ(list->tableView()->selectedRow(), 3);
}

}  // namespace
}  // namespace vellora
