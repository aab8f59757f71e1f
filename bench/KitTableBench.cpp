// Kit tables benchmark: the kit's table and outline against a plain
// QTableView / QTreeView holding the same 2,000 rows, in one run, offscreen.
// Prints one "name value unit" line per figure; a ratio of 1 means as fast as
// the plain view, 2 means twice as slow.
//
//   kit_table_paint_ratio               VLTableView / QTableView, painting the first screen
//   kit_table_scroll_ratio              VLTableView / QTableView, scrolling top to bottom a row
//                                       at a time, painting each step
//   kit_table_scroll_step_ms            the kit table's time per painted step of that scroll
//   kit_table_row_views_after_scroll    row views alive after that scroll (of 2,000 rows)
//   kit_outline_paint_ratio             VLOutlineView / QTreeView, painting the first screen
//   kit_outline_scroll_ratio            VLOutlineView / QTreeView, scrolling top to bottom
//   kit_outline_scroll_step_ms          the kit outline's time per painted step
//   kit_outline_row_views_after_scroll  row views alive after that scroll
//   kit_folder_cells_setup_ratio        giving the 2,000 rows their painted folder cells (the
//                                       delegate and row look, first screen painted) / filling
//                                       the plain tree's model
//   kit_folder_cells_setup_ms           the time that takes
//   kit_folder_cells_scroll_ratio       VLOutlineView with painted folder cells /
//                                       QTreeView, scrolling top to bottom
//   kit_folder_cells_scroll_step_ms     its time per painted step (a smooth frame is under 16 ms)

#include "BenchSupport.h"
#include "kit/Palette.h"
#include "kit/VLDirectoryCellDelegate.h"
#include "kit/VLOutlineView.h"
#include "kit/VLTableView.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace vellora;

const int rowCount = vellora::bench::sized(2000, 50);
const int folders = vellora::bench::sized(200, 10);  // the outline: 200 folders of 9 sub-folders each, all expanded
constexpr int rowHeight = 36;
const int rounds = vellora::bench::sized(3, 1);
const QSize viewSize(480, 600);

double best(const std::function<void()>& work) {
    return vellora::bench::best(rounds, [&](int) { work(); });
}

void print(const char* name, double value, const char* unit) {
    vellora::bench::print(stdout, name, value, unit);
}
void print(const char* name, int value, const char* unit) {
    std::printf("%s %d %s\n", name, value, unit);
}

QStandardItem* item(const QString& text) {
    auto* cell = new QStandardItem(text);
    cell->setSizeHint(QSize(200, rowHeight));
    return cell;
}

void fillTable(QStandardItemModel& model) {
    model.setColumnCount(1);
    for (int row = 0; row < rowCount; ++row) model.appendRow(item(QStringLiteral("Document %1.pdf").arg(row)));
}

void fillTree(QStandardItemModel& model) {
    model.setColumnCount(1);
    for (int folder = 0; folder < folders; ++folder) {
        QStandardItem* parent = item(QStringLiteral("Folder %1").arg(folder));
        for (int child = 0; child < rowCount / folders - 1; ++child)
            parent->appendRow(item(QStringLiteral("Sub-folder %1.%2").arg(folder).arg(child)));
        model.appendRow(parent);
    }
}

void show(QAbstractItemView& view) {
    view.resize(viewSize);
    view.show();
    QCoreApplication::processEvents();
}

// The whole first screen, painted 50 times.
void paintFirstScreen(QAbstractItemView& view) {
    view.verticalScrollBar()->setValue(0);
    for (int time = 0; time < 50; ++time) view.viewport()->repaint();
}

// How many painted steps scrollThrough takes.
int scrollSteps(QAbstractItemView& view) {
    return view.verticalScrollBar()->maximum() / rowHeight + 2;
}

// Top to bottom a row at a time, each step painted before the next.
void scrollThrough(QAbstractItemView& view) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    for (int value = 0; value <= bar->maximum(); value += rowHeight) {
        bar->setValue(value);
        view.viewport()->repaint();
    }
    bar->setValue(bar->maximum());
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

int liveRowViews(VLTableView& table) {
    int live = 0;
    for (int row = 0; row < rowCount; ++row) live += table.rowViewAtRow(row, false) != nullptr;
    return live;
}

int liveRowViews(VLOutlineView& outline) {
    int live = 0;
    for (QModelIndex index = outline.model()->index(0, 0); index.isValid(); index = outline.indexBelow(index))
        live += outline.rowViewForIndex(index, false) != nullptr;
    return live;
}

void compareTables() {
    QStandardItemModel data;
    fillTable(data);

    QTableView plain;
    plain.setModel(&data);
    plain.horizontalHeader()->hide();
    plain.horizontalHeader()->setStretchLastSection(true);
    plain.verticalHeader()->hide();
    plain.verticalHeader()->setDefaultSectionSize(rowHeight);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    show(plain);

    VLTableView kit;
    kit.setModel(&data);
    kit.setRowViewConfigurator([](VLTableRowView& rowView, int row) {
        rowView.setBottomLineColor(color::vl_lightBorderColor());
        rowView.setHighlightGreen(row % 7 == 0);
    });
    kit.selectRow(3);
    show(kit);

    const double plainPaint = best([&] { paintFirstScreen(plain); });
    const double kitPaint = best([&] { paintFirstScreen(kit); });
    const double plainScroll = best([&] { scrollThrough(plain); });
    const double kitScroll = best([&] { scrollThrough(kit); });
    print("kit_table_paint_ratio", kitPaint / plainPaint, "x");
    print("kit_table_scroll_ratio", kitScroll / plainScroll, "x");
    print("kit_table_scroll_step_ms", 1000 * kitScroll / scrollSteps(kit), "ms");
    print("kit_table_row_views_after_scroll", liveRowViews(kit), "views");
}

void compareOutlines() {
    QStandardItemModel data;
    fillTree(data);

    QTreeView plain;
    plain.setModel(&data);
    plain.setHeaderHidden(true);
    plain.setUniformRowHeights(true);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.expandAll();
    show(plain);

    VLOutlineView kit;
    kit.setModel(&data);
    kit.setRowViewConfigurator(
        [](VLTableRowView& rowView, const QModelIndex&) { rowView.setBottomLineColor(color::vl_lightBorderColor()); });
    kit.expandAll();
    show(kit);

    const double plainPaint = best([&] { paintFirstScreen(plain); });
    const double kitPaint = best([&] { paintFirstScreen(kit); });
    const double plainScroll = best([&] { scrollThrough(plain); });
    const double kitScroll = best([&] { scrollThrough(kit); });
    print("kit_outline_paint_ratio", kitPaint / plainPaint, "x");
    print("kit_outline_scroll_ratio", kitScroll / plainScroll, "x");
    print("kit_outline_scroll_step_ms", 1000 * kitScroll / scrollSteps(kit), "ms");
    print("kit_outline_row_views_after_scroll", liveRowViews(kit), "views");

    // Folder rows as the screens build them: painted by the folder cell
    // delegate, each row's view rounded and starting at its indentation.
    VLOutlineView cells;
    cells.setModel(&data);
    cells.expandAll();
    show(cells);
    // Best of the rounds, like the other figures: each round gives the rows
    // a fresh delegate and row look.
    const double setup = best([&] {
        QAbstractItemDelegate* previous = cells.itemDelegate();
        cells.setItemDelegate(new VLDirectoryCellDelegate(&cells));
        if (previous && previous->parent() == &cells) delete previous;
        cells.setRowViewConfigurator([&cells](VLTableRowView& rowView, const QModelIndex& index) {
            int level = 0;
            for (QModelIndex at = index.parent(); at.isValid(); at = at.parent()) ++level;
            rowView.setRounded(true);
            rowView.setBackgroundLeftOffset(level * cells.indentation() + 40);
        });
        cells.viewport()->repaint();
        QCoreApplication::processEvents();
    });
    const double fill = best([&] {
        QStandardItemModel again;
        fillTree(again);
    });
    const double cellsScroll = best([&] { scrollThrough(cells); });
    print("kit_folder_cells_setup_ratio", setup / fill, "x");
    print("kit_folder_cells_setup_ms", 1000 * setup, "ms");
    print("kit_folder_cells_scroll_ratio", cellsScroll / plainScroll, "x");
    print("kit_folder_cells_scroll_step_ms", 1000 * cellsScroll / scrollSteps(cells), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    compareTables();
    compareOutlines();
    return 0;
}
