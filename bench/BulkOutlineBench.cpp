// The bulk upload's outline of 2,000 rows (200 client folders of 9 files,
// all open) against Qt's plain QTreeView over a QStandardItemModel of the
// same rows, in one run, offscreen. A ratio of 1 means as fast as the plain
// view, 2 twice as slow.
//
//   bulk_outline_first_paint_ratio    showing the tree and painting its first screen
//   bulk_outline_first_paint_ms       the bulk outline's time for that
//   bulk_outline_scroll_ratio         top to bottom a row at a time, each step painted
//   bulk_outline_scroll_step_ms       the bulk outline's time per step (smooth is under 16 ms)
//   bulk_outline_run_view_scroll_ratio  the same scroll in the run view (progress rows)

#include "BenchSupport.h"
#include "BulkFolders.h"

#include "bulk/BulkUploadTree.h"
#include "bulk/VLBulkUploadViewController.h"
#include "services/records/Directory.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "services/uploads/VLFileUploadsController.h"

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include <cstdio>

using namespace vellora;

namespace {

const int kFolders = bench::sized(200, 10);
constexpr int kFilesPerFolder = 9;
const int kRounds = bench::sized(3, 1);
const QSize kViewSize(1000, 700);

void fillPlainTree(QStandardItemModel& model) {
    model.setColumnCount(1);
    for (int folder = 0; folder < kFolders; ++folder) {
        auto* parent = new QStandardItem(QStringLiteral("CL%1").arg(folder));
        for (int file = 0; file < kFilesPerFolder; ++file)
            parent->appendRow(new QStandardItem(QStringLiteral("document-%1.pdf").arg(file)));
        model.appendRow(parent);
    }
}

// The first screen painted once the rows are in.
void firstPaint(QTreeView& view) {
    view.expandAll();
    view.verticalScrollBar()->setValue(0);
    view.viewport()->repaint();
}

int rowHeightOf(QTreeView& view) {
    const QModelIndex first = view.model()->index(0, 0);
    return std::max(1, view.visualRect(first).height());
}

// Top to bottom a row at a time, each step painted; answers the steps.
int scrollThrough(QTreeView& view) {
    QScrollBar* bar = view.verticalScrollBar();
    const int step = bar->singleStep() > 0 ? bar->singleStep() : rowHeightOf(view);
    int steps = 0;
    for (int value = 0; value <= bar->maximum(); value += step, ++steps) {
        bar->setValue(value);
        view.viewport()->repaint();
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    QStringList names;
    for (int folder = 0; folder < kFolders; ++folder) names.append(QStringLiteral("CL%1").arg(folder));
    const QString top = bench::writeYearFolder(scratch, names, kFilesPerFolder);
    if (top.isEmpty()) return 1;

    VLPersistenceController store{{}};
    VLFileUploadService engine(&store);
    VLFileUploadsController uploads(&store);
    VLBulkUploadState::setBulkDirectoryRoot(uploads.createSubtreeForRootURL(QUrl::fromLocalFile(top), nullptr));

    // Ours: the screen from its rows' reload to the first painted screen.
    VLBulkUploadViewController screen(&store, &engine, WorkspaceDialogs{}, {});
    screen.resize(kViewSize);
    screen.show();
    QCoreApplication::processEvents();
    QTreeView& outline = *screen.outlineView();
    const double oursFirst = bench::best(kRounds, [&](int) {
        screen.reloadData();
        firstPaint(outline);
    });
    int rows = 0;
    for (int folder = 0; folder < outline.model()->rowCount(); ++folder)
        rows += 1 + outline.model()->rowCount(outline.model()->index(folder, 0));

    QTreeView plain;
    plain.setHeaderHidden(true);
    plain.setUniformRowHeights(true);
    plain.resize(outline.viewport()->size());
    plain.show();
    QCoreApplication::processEvents();
    QStandardItemModel model;
    const double plainFirst = bench::best(kRounds, [&](int) {
        plain.setModel(nullptr);
        model.clear();
        fillPlainTree(model);
        plain.setModel(&model);
        firstPaint(plain);
    });

    int steps = 0;
    const double oursScroll = bench::best(kRounds, [&](int) { steps = scrollThrough(outline); });
    const double plainScroll = bench::best(kRounds, [&](int) { scrollThrough(plain); });
    screen.setUploadingInProgressCurrentView(true);
    screen.setTimerInterval(std::chrono::hours(1));
    const double runScroll = bench::best(kRounds, [&](int) { scrollThrough(outline); });
    screen.setUploadingInProgressCurrentView(false);
    VLBulkUploadState::reset();

    if (rows != kFolders * (kFilesPerFolder + 1)) {
        std::fprintf(stderr, "the outline holds %d rows\n", rows);
        return 1;
    }
    bench::print(stdout, "bulk_outline_first_paint_ratio", oursFirst / plainFirst, "ratio");
    bench::print(stdout, "bulk_outline_first_paint_ms", oursFirst * 1000, "ms");
    bench::print(stdout, "bulk_outline_scroll_ratio", oursScroll / plainScroll, "ratio");
    bench::print(stdout, "bulk_outline_scroll_step_ms", oursScroll * 1000 / std::max(1, steps), "ms");
    bench::print(stdout, "bulk_outline_run_view_scroll_ratio", runScroll / plainScroll, "ratio");
    return 0;
}
