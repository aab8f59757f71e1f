/*
 * Checks how the kit's table, outline and directory cell draw and behave, largely by rendering
 * them to an image and reading pixels. The table and the outline hold a view object for a row
 * while it is on screen, drop it once the row has scrolled away, and keep it with its model row
 * through sorts and moves. Tests therefore change the model or the scroll bar first, repaint the
 * viewport, and then look at the row views or the image. Many positions are worked out from rows
 * 36 high.
 */
#include "kit/VLDirectoryCellView.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"

#include "KitTestSupport.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>

#include <memory>

namespace vellora {
namespace {

// The parent owns the model and the model owns its items. Setting another model on a view does not
// delete the old one, so a replaced model lives until the table that is its parent goes.
QStandardItemModel* rows(int count, QObject* parent) {
    auto* model = new QStandardItemModel(count, 1, parent);
    for (int i = 0; i < count; ++i) model->setItem(i, new QStandardItem(QStringLiteral("Row %1").arg(i)));
    return model;
}

TEST(VLTableRowViewTest, ARoundedSelectionStartsAtItsInsetAndEndsInAHalfCircle) {
    QImage image(300, 36, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    VLTableRowView row;
    // The row is 36 high, so its right end is a half circle of radius 18 centred at (282, 18). The
    // point (298, 1) lies 16 across and 17 up from there, about 23 away and so outside, while
    // (282, 1) is 17 straight up and inside. On the left, x 10 falls before the inset of 20 and x
    // 22 just after it.
    row.setRounded(true);
    row.setBackgroundLeftOffset(20);
    {
        // The inner scope ends the painter before the image is read; the same holds for the blocks
        // in the tests below.
        QPainter painter(&image);
        row.draw(painter, QRectF(0, 0, 300, 36), true, false);
    }
    const QColor selection = color::vl_lightBorderColor();
    EXPECT_COLOR_AT(image, 10, 18, QColor(Qt::white));
    EXPECT_COLOR_AT(image, 22, 18, selection);
    EXPECT_COLOR_AT(image, 282, 18, selection);
    EXPECT_COLOR_AT(image, 298, 18, selection);
    EXPECT_COLOR_AT(image, 298, 1, QColor(Qt::white));  // the round end's corner
    EXPECT_COLOR_AT(image, 282, 1, selection);
}

TEST(VLTableRowViewTest, GreenHighlightUnderTheSelectionAndABottomLine) {
    QImage image(100, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    VLTableRowView row;
    // Without a selection the green fill shows, with the red line on the last pixel row, y 29 of
    // 30. With the selection on, the same point turns to the selection colour, so the selection is
    // painted over the green.
    row.setHighlightGreen(true);
    row.setBottomLineColor(Qt::red);
    {
        QPainter painter(&image);
        row.draw(painter, QRectF(0, 0, 100, 30), false, false);
    }
    EXPECT_COLOR_AT(image, 50, 10, QColor(0xEB, 0xFB, 0xF5));
    EXPECT_COLOR_AT(image, 50, 29, QColor(Qt::red));
    {
        QPainter painter(&image);
        row.draw(painter, QRectF(0, 0, 100, 30), true, false);
    }
    EXPECT_COLOR_AT(image, 50, 10, color::vl_lightBorderColor());
    // Wipes what the two earlier passes painted. With the line colour and the green reset as well,
    // a coloured pixel could come from nothing but the selection, which the last argument turns
    // off.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        row.setBottomLineColor(QColor());
        row.setHighlightGreen(false);
        row.draw(painter, QRectF(0, 0, 100, 30), true, true);  // highlight style none
    }
    EXPECT_COLOR_AT(image, 50, 10, QColor(Qt::white));
}

TEST(VLTableRowViewTest, DrawAsSelectedRedrawsOnlyOnAChange) {
    VLTableRowView row;
    int redraws = 0;
    // The handler counts redraw requests. Setting the same value a second time must not call it,
    // so two calls to the setter give a count of 1.
    row.setNeedsDisplayHandler([&] { ++redraws; });
    row.setDrawAsSelected(true);
    row.setDrawAsSelected(true);
    EXPECT_EQ(redraws, 1);
    QImage image(50, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // Drawn with the selected argument false, so the selection colour in the middle comes from
        // the row's own flag.
        row.draw(painter, QRectF(0, 0, 50, 20), false, false);
    }
    EXPECT_COLOR_AT(image, 25, 10, color::vl_lightBorderColor());
}

// Shows a table of 400 by 400 with six rows, which fill 216 of its height and leave nothing to
// scroll. The window owns the table; tests that need more rows set another model.
class VLTableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(400, 400);
        table = new VLTableView(window.get());
        table->setGeometry(0, 0, 400, 400);
        table->setModel(rows(6, table));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::unique_ptr<QWidget> window;
    VLTableView* table = nullptr;
};

TEST_F(VLTableViewTest, AClickIntoAnInputInARowSelectsThatRowAndFocusesTheInput) {
    // Four rows tall enough for an input each, ending above the bottom.
    table->setModel(rows(4, table));
    table->setRowViewConfigurator([](VLTableRowView& rowView, int row) {
        rowView.setBottomLineColor(row % 2 ? color::vl_darkBorderColor() : color::vl_lightBorderColor());
    });
    table->verticalHeader()->setDefaultSectionSize(77);
    auto* input = new VLTextInputView(1);
    input->setTitle("Client");
    table->model()->setData(table->model()->index(2, 0), QString());  // the input shows instead
    // The view takes ownership of the input. Index widgets belong to the current model's rows, so
    // this has to come after setModel, which would remove them.
    table->setIndexWidget(table->model()->index(2, 0), input);
    // Starting on row 1 makes the click prove something: the selection has to move to row 2, and
    // the count of one shows that it was replaced and not extended.
    table->selectRow(1);
    test::spin();
    // Four rows of 77 end at 308. The later click at y 390 tests the empty area as long as this
    // holds.
    ASSERT_LT(table->rowViewportPosition(3) + table->rowHeight(3), 390);
    // Where the title stands on the empty input's text line.
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(10, 40));
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(input->isEditing());
    EXPECT_TRUE(input->textField()->hasFocus());
    test::saveToGallery(table, "VLTableView-input-row-selected");

    // A click below the last row selects no row: neither the last one nor
    // any other.
    table->selectRow(1);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(50, 390));
    // Passes both when row 1 stays selected and when the click clears the selection; what it rules
    // out is another row being picked.
    for (const QModelIndex& selected : table->selectionModel()->selectedRows()) EXPECT_EQ(selected.row(), 1);
    EXPECT_FALSE(table->selectionModel()->isRowSelected(3, QModelIndex()));
}

TEST_F(VLTableViewTest, TheRowViewDrawsTheSelectionAcrossTheRow) {
    table->selectRow(2);
    const QImage image = test::renderOnWhite(table);
    // The point at x 390 is close to the right edge, well past the short text, and 36 * 2 + 18 is
    // the middle of row 2. Row 1 is checked as well, so a fill of the whole table would fail.
    EXPECT_COLOR_AT(image, 390, 36 * 2 + 18, color::vl_lightBorderColor());
    EXPECT_COLOR_AT(image, 390, 36 * 1 + 18, QColor(Qt::white));
    // Row 2 is still selected here; the change is in the drawing alone.
    table->setSelectionHighlightStyleNone(true);
    EXPECT_COLOR_AT(test::renderOnWhite(table), 390, 36 * 2 + 18, QColor(Qt::white));
}

TEST_F(VLTableViewTest, WheelEventsPassOnWhileScrollingIsDisabled) {
    table->setModel(rows(200, table));
    test::spin();
    ASSERT_GT(table->verticalScrollBar()->maximum(), 0);
    table->setDisableScrolling(true);
    // An angle delta of -120 is one notch of a common wheel, turned downwards. sendEvent delivers
    // at once, so the scroll bar can be read on the next line.
    QWheelEvent wheel(QPointF(50, 50), table->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table->viewport(), &wheel);
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
    table->setDisableScrolling(false);
    // A fresh event is used because the first one has been through delivery and keeps its accepted
    // state. It shows that the same notch does scroll once scrolling is allowed again.
    QWheelEvent again(QPointF(50, 50), table->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table->viewport(), &again);
    EXPECT_GT(table->verticalScrollBar()->value(), 0);
}

TEST_F(VLTableViewTest, MakesRowViewsForTheRowsOnScreenOnlyAmongTwoThousand) {
    int configured = 0;
    table->setRowViewConfigurator([&](VLTableRowView& rowView, int) {
        ++configured;
        rowView.setHighlightGreen(true);
    });
    table->setModel(rows(2000, table));
    test::spin();
    // Lists the rows that have a view at this moment. The false argument asks without making one;
    // otherwise the count itself would create views for all 2000 rows.
    const auto live = [&] {
        QList<int> made;
        for (int row = 0; row < 2000; ++row)
            if (table->rowViewAtRow(row, false)) made.append(row);
        return made;
    };
    // 400 / 36 is 11 in whole numbers, and those 11 rows fill 396. The twelfth shows its top 4
    // pixels.
    const int onScreen = 400 / 36 + 1;  // twelve rows, the last one cut
    table->viewport()->repaint();
    EXPECT_EQ(live().size(), onScreen);
    EXPECT_EQ(live().front(), 0);

    QScrollBar* bar = table->verticalScrollBar();
    // The scroll bar counts pixels and not rows, giving 72000 - 400 = 71600. The steps below rely
    // on that unit.
    ASSERT_EQ(bar->maximum(), 2000 * 36 - 400);
    for (int value = 0; value <= bar->maximum(); value += 300) {  // less than a screen a step
        bar->setValue(value);
        table->viewport()->repaint();
    }
    // The loop stops at 71400, the last multiple of 300 within range, so the end has to be set
    // separately.
    bar->setValue(bar->maximum());
    table->viewport()->repaint();
    const QList<int> atTheBottom = live();
    // One more than a screenful is allowed, since at some offsets a row is cut at both the top and
    // the bottom, which makes 13.
    EXPECT_LE(atTheBottom.size(), onScreen + 1);
    ASSERT_FALSE(atTheBottom.isEmpty());
    EXPECT_EQ(atTheBottom.back(), 1999);
    EXPECT_EQ(table->rowViewAtRow(0, false), nullptr);

    // A row that comes back on screen is made and configured afresh.
    const int before = configured;
    bar->setValue(0);
    table->viewport()->repaint();
    ASSERT_NE(table->rowViewAtRow(0, false), nullptr);
    // Nothing but the configurator turns the green on, so a new view that skipped it would fail
    // here.
    EXPECT_TRUE(table->rowViewAtRow(0, false)->highlightGreen());
    EXPECT_GT(configured, before);
    EXPECT_COLOR_AT(test::renderOnWhite(table), 200, 18, QColor(0xEB, 0xFB, 0xF5));
}

// The row showing `text` in a kit table or outline.
int rowShowing(QAbstractItemView* view, const QString& text) {
    // Gives the vertical middle of the row in viewport coordinates, not a row number, or -1 when
    // the text is not found. The search goes down into child rows and needs an exact match, so
    // "Bob" does not find "Bob receipts".
    const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? -1 : view->visualRect(found.first()).center().y();
}

TEST_F(VLTableViewTest, RowViewsFollowTheirRowsThroughSortsAndMoves) {
    auto* model = new QStringListModel({"Ann", "Bob", "Cat", "Dan", "Eve"}, table);
    table->setModel(model);
    table->viewport()->repaint();
    // The owner marks Bob's row: it shows selected wherever Bob goes.
    table->rowViewAtRow(1)->setDrawAsSelected(true);
    const QColor marked = color::vl_lightBorderColor();
    // Repaints first so that the views catch up with the model, then compares each name: Bob has
    // to be marked and the others must not be, which catches a mark left behind on his old row.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        table->viewport()->repaint();
        const QImage image = test::renderOnWhite(table);
        for (const QString& name : model->stringList())
            EXPECT_EQ(test::near(image.pixelColor(390, rowShowing(table, name)), marked), name == "Bob")
                << name.toStdString();
    };
    check("as made");
    // Descending order is Eve, Dan, Cat, Bob, Ann, which puts Bob at row 3, the source row of the
    // move below.
    model->sort(0, Qt::DescendingOrder);
    check("sorted");
    ASSERT_TRUE(model->moveRows(QModelIndex(), 3, 1, QModelIndex(), 0));  // Bob to the top
    ASSERT_EQ(model->stringList().first(), "Bob");
    check("moved");
    // Two blank rows push Bob from row 0 to row 2, and removing row 3 then takes out Eve, the row
    // after him.
    model->insertRows(0, 2);
    model->removeRows(3, 1);
    check("rows added and removed before it");
}

TEST(VLOutlineViewTest, RowViewsFollowTheirRowsThroughSorts) {
    QWidget window;
    window.resize(300, 620);
    auto* outline = new VLOutlineView(&window);
    // Eight folders with one child each make 16 rows, 576 high at 36 a row. They fit into 620, so
    // each row can be looked up in the image without scrolling.
    outline->setGeometry(0, 0, 300, 620);  // every row on screen
    auto* model = new QStandardItemModel(outline);
    const QStringList names = {"Cat", "Ann", "Eve", "Bob", "Dan", "Fay", "Gus", "Hal"};
    for (const QString& name : names) {
        auto* folder = new QStandardItem(name);
        folder->appendRow(new QStandardItem(name + " receipts"));
        model->appendRow(folder);
    }
    outline->setModel(model);
    outline->expandAll();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    outline->viewport()->repaint();
    const QModelIndex bob = model->index(3, 0);
    ASSERT_EQ(bob.data().toString(), "Bob");
    // Uses `bob` before the first sort. The index is a snapshot of row 3 and would not follow Bob,
    // so the checks find him by his text.
    outline->rowViewForIndex(bob)->setDrawAsSelected(true);
    const QColor marked = color::vl_lightBorderColor();
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        outline->viewport()->repaint();
        const QImage image = test::renderOnWhite(outline);
        for (const QString& name : names) {
            for (const QString& text : {name, name + " receipts"}) {
                const int y = rowShowing(outline, text);
                // Stops on -1 before it is used as a pixel position. An ASSERT inside a lambda
                // leaves the lambda and not the test.
                ASSERT_GE(y, 0) << text.toStdString();
                EXPECT_EQ(test::near(image.pixelColor(290, y), marked), text == "Bob") << text.toStdString();
            }
        }
    };
    check("as made");
    model->sort(0, Qt::AscendingOrder);
    check("sorted");
    model->sort(0, Qt::DescendingOrder);
    check("sorted back");
}

TEST(VLOutlineViewTest, MakesRowViewsForTheRowsOnScreenOnlyAmongTwoThousand) {
    QWidget window;
    window.resize(300, 400);
    auto* outline = new VLOutlineView(&window);
    outline->setGeometry(0, 0, 300, 400);
    auto* model = new QStandardItemModel(outline);
    // 200 folders with 9 children each make 2000 rows, and the size hints fix their height at 36,
    // so the figures match those of the table test.
    for (int folder = 0; folder < 200; ++folder) {
        auto* parent = new QStandardItem(QStringLiteral("Folder %1").arg(folder));
        parent->setSizeHint(QSize(100, 36));
        for (int child = 0; child < 9; ++child) {
            auto* sub = new QStandardItem(QStringLiteral("Sub-folder %1").arg(child));
            sub->setSizeHint(QSize(100, 36));
            parent->appendRow(sub);
        }
        model->appendRow(parent);
    }
    outline->setModel(model);
    outline->expandAll();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Walks the rows from the top with indexBelow, which skips children of collapsed folders.
    // After collapseAll it covers the 200 folders alone, which is why `last` is checked on its own
    // at the end.
    const auto live = [&] {
        int made = 0;
        for (QModelIndex index = model->index(0, 0); index.isValid(); index = outline->indexBelow(index))
            made += outline->rowViewForIndex(index, false) != nullptr;
        return made;
    };
    const int onScreen = 400 / 36 + 1;
    outline->viewport()->repaint();
    EXPECT_EQ(live(), onScreen);

    QScrollBar* bar = outline->verticalScrollBar();
    ASSERT_EQ(bar->maximum(), 2000 * 36 - 400);
    for (int value = 0; value <= bar->maximum(); value += 300) {
        bar->setValue(value);
        outline->viewport()->repaint();
    }
    bar->setValue(bar->maximum());
    outline->viewport()->repaint();
    EXPECT_LE(live(), onScreen + 1);
    EXPECT_EQ(outline->rowViewForIndex(model->index(0, 0), false), nullptr);
    // The ninth child of the last folder is the bottom row of the expanded outline.
    const QModelIndex last = model->index(8, 0, model->index(199, 0));
    EXPECT_NE(outline->rowViewForIndex(last, false), nullptr);

    // Collapsing the rows on screen lets their views go as well.
    outline->collapseAll();
    outline->viewport()->repaint();
    EXPECT_LE(live(), onScreen);
    EXPECT_EQ(outline->rowViewForIndex(last, false), nullptr);
}

TEST(VLOutlineViewTest, DrawsNoDisclosureTriangleOfItsOwn) {
    VLOutlineView outline;
    auto* model = new QStandardItemModel(&outline);
    auto* parent = new QStandardItem("Tax 2025");
    parent->appendRow(new QStandardItem("Receipts"));
    model->appendRow(parent);
    outline.setModel(model);
    outline.resize(300, 200);
    outline.expandAll();
    EXPECT_FALSE(outline.rootIsDecorated());
    EXPECT_TRUE(outline.frameOfOutlineCellAtRow(0).isEmpty());
    outline.setCurrentIndex(model->index(0, 0));
    const QImage image = test::renderOnWhite(&outline);
    // Left of the text, where a triangle would sit, only the selection shows.
    for (int x = 0; x < 6; ++x) EXPECT_COLOR_AT(image, x, 8, color::vl_lightBorderColor());
    test::saveToGallery(&outline, "VLOutlineView");
}

TEST(VLOutlineViewTest, RowsHaveTheKitsHeightAndTheirTextStandsIn) {
    QWidget window;
    window.resize(300, 300);
    auto* outline = new VLOutlineView(&window);
    outline->setGeometry(0, 0, 300, 300);
    auto* model = new QStandardItemModel(outline);
    for (const char* name : {"Tax 2025", "Payroll"}) {
        auto* folder = new QStandardItem(name);
        folder->appendRow(new QStandardItem("Receipts"));
        model->appendRow(folder);
    }
    outline->setModel(model);
    outline->expandAll();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Serves as a yardstick for the row height. A child made after its window was shown stays
    // hidden, so it does not cover the outline in the image.
    auto* table = new VLTableView(&window);
    table->setModel(rows(1, table));
    for (QModelIndex index = model->index(0, 0); index.isValid(); index = outline->indexBelow(index))
        EXPECT_EQ(outline->visualRect(index).height(), table->rowHeight(0)) << index.data().toString().toStdString();
    // No ink in the first 16 points of a top-level row: the text stands in
    // from the edge as in the kit's lists.
    const QImage image = test::renderOnWhite(outline);
    const QRect first = outline->visualRect(model->index(0, 0));
    // Dark pixels in the first 60 columns are split at x 16. The second count matters too: without
    // ink further right, a row with no text at all would pass the test for a clear edge.
    int inkAtTheEdge = 0, ink = 0;
    for (int y = first.top(); y <= first.bottom(); ++y) {
        for (int x = 0; x < 60; ++x) {
            const bool dark = image.pixelColor(x, y).lightness() < 160;
            (x < 16 ? inkAtTheEdge : ink) += dark;
        }
    }
    EXPECT_EQ(inkAtTheEdge, 0);
    EXPECT_GT(ink, 10);
    test::saveToGallery(outline, "VLOutlineView-rows");
}

TEST(VLDirectoryCellViewTest, HidingTheDisclosureKeepsTheNameInPlace) {
    VLDirectoryCellView cell;
    cell.resize(260, 36);
    // The name holds markup on purpose. With the plain text format checked below, it shows as
    // typed and is not turned into bold.
    cell.title()->setText("<b>Receipts</b>");
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    // Read once the cell is on screen, so that it is the laid-out position and not the initial one
    // that the later value is compared with.
    const int titleX = cell.title()->x();
    cell.setShouldHideDisclosureButton(true);
    test::spin();
    EXPECT_TRUE(cell.disclosureButton()->isHidden());
    EXPECT_EQ(cell.title()->x(), titleX);
    EXPECT_EQ(cell.title()->textFormat(), Qt::PlainText);
    test::saveToGallery(&cell, "VLDirectoryCellView");
}

TEST(VLDirectoryCellViewTest, TheDisclosurePointsRightWhileCollapsedAndDownWhileExpanded) {
    VLDirectoryCellView cell;
    cell.resize(260, 36);
    VLButton* disclosure = cell.disclosureButton();
    // Below the middle on the left: only the right-pointing triangle;
    // right of the middle near the top: only the downward one.
    const QPoint rightOnly(10, 14), downOnly(14, 10);
    const QColor ink = color::vl_lightTitleTextColor();
    // Each state is tested at both points, one filled and one empty, since a single filled point
    // could not tell a triangle from a solid block. State 1 points right and state 0 points down.
    const struct {
        const char* what;
        int state;
        QPoint filled, empty;
    } cases[] = {
        {"collapsed (state 1)", 1, rightOnly, downOnly},
        {"expanded (state 0)", 0, downOnly, rightOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disclosure->setState(c.state);
        const QImage image = test::renderOnWhite(disclosure);
        EXPECT_COLOR_AT(image, c.filled.x(), c.filled.y(), ink);
        EXPECT_COLOR_AT(image, c.empty.x(), c.empty.y(), QColor(Qt::white));
    }
}

}  // namespace
}  // namespace vellora
