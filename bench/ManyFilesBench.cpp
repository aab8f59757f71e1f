// Adding and discarding many files at once, offscreen: a folder of 20,000
// small files added to the files list and chosen for bulk upload, against
// the same work on 200 files in the same run. A figure near 1 means the
// time per file does not grow with the number of files; the longest time
// the window's event loop went without a turn is printed too.
//
//   files_list_add_per_file_20000_over_200       time per file to list them
//   files_list_discard_per_file_20000_over_200   time per file to discard them
//   bulk_build_per_file_20000_over_200           time per file until the tree is shown
//   bulk_discard_per_file_20000_over_200         time per file to discard the tree
//   *_longest_gap_20000                          longest turn of the window's loop (ms)

#include "BenchSupport.h"
#include "EventLoopMeters.h"
#include "SignedInEmployee.h"

#include "bulk/BulkUploadTree.h"
#include "bulk/VLBulkUploadViewController.h"
#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFilesListViewController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace vellora;

constexpr int kSmall = 200;
constexpr int kLarge = 20000;
// A bound that no run reaches unless the work never ends.
constexpr qint64 kGiveUpMs = 30 * 60 * 1000;

// A folder of `count` small files, in ten sub-folders.
QString writeFolder(const QTemporaryDir& scratch, int count) {
    const QString top = scratch.filePath(QStringLiteral("Files %1").arg(count));
    for (int folder = 0; folder < 10; ++folder) QDir().mkpath(QStringLiteral("%1/Part %2").arg(top).arg(folder));
    for (int file = 0; file < count; ++file) {
        QFile out(QStringLiteral("%1/Part %2/Scan %3.pdf").arg(top).arg(file % 10).arg(file));
        if (!out.open(QIODevice::WriteOnly)) return {};
        out.write("%PDF-1.4\n");
    }
    return top;
}

// Runs the event loop until `done`; false when it never came.
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kGiveUpMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Timing {
    double addSeconds = 0;
    double discardSeconds = 0;
    double addGapMs = 0;
    double discardGapMs = 0;
    bool ok = false;
};

// The confirmation of a discard answered "YES, I'M SURE" at once.
WorkspaceDialogs confirmingDialogs() {
    WorkspaceDialogs dialogs;
    dialogs.presentModalConfirmation = [](const QString&, const QString&, const QString&, const QString&,
                                          std::function<void(bool)> completion) { completion(true); };
    return dialogs;
}

Timing filesList(const QString& folder, int count) {
    Timing timing;
    VLPersistenceController store([](VLPersistenceController*, const std::optional<Error>&) {});
    bench::addSignedInEmployee(store.managedObjectContext(), QStringLiteral("token"));
    VLFileUploadService engine(&store);
    VLFilesListViewController screen(&store, &engine, confirmingDialogs(), {});
    screen.resize(1024, 720);
    screen.show();
    QCoreApplication::processEvents();

    bench::EventLoopGapMeter gap;
    gap.start();
    timing.addSeconds = bench::seconds([&] {
        screen.addFilesAtPaths({folder});
        timing.ok = runUntil([&] { return screen.arrangedObjects().size() == count && !screen.addingFiles(); });
    });
    gap.stop();
    timing.addGapMs = gap.longestGapMs();
    if (!timing.ok) return timing;

    gap.start();
    timing.discardSeconds = bench::seconds([&] {
        screen.discardUploadFiles();
        timing.ok = runUntil([&] { return screen.arrangedObjects().isEmpty() && !screen.addingFiles(); });
    });
    gap.stop();
    timing.discardGapMs = gap.longestGapMs();
    return timing;
}

Timing bulkScreen(const QString& folder, int count) {
    Timing timing;
    VLBulkUploadState::reset();
    VLPersistenceController store([](VLPersistenceController*, const std::optional<Error>&) {});
    bench::addSignedInEmployee(store.managedObjectContext(), QStringLiteral("token"));
    VLFileUploadService engine(&store);
    VLBulkUploadViewController::Navigation navigation;
    VLBulkUploadViewController screen(&store, &engine, confirmingDialogs(), navigation);
    screen.resize(1024, 720);
    const QUrl url = QUrl::fromLocalFile(folder);
    screen.setFolderChooser([url](std::function<void(const QUrl&)> done) { done(url); });
    screen.show();
    QCoreApplication::processEvents();

    bench::EventLoopGapMeter gap;
    gap.start();
    timing.addSeconds = bench::seconds([&] {
        screen.viewDidAppear();
        timing.ok = runUntil([&] {
            return !screen.unpackingArchives() &&
                   bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size() == count;
        });
    });
    gap.stop();
    timing.addGapMs = gap.longestGapMs();
    if (!timing.ok) return timing;

    gap.start();
    timing.discardSeconds = bench::seconds([&] {
        screen.discardUploadFiles();
        timing.ok = runUntil([&] { return !VLBulkUploadState::bulkDirectoryRoot(); });
        store.managedObjectContext()->processPendingChanges();
    });
    gap.stop();
    timing.discardGapMs = gap.longestGapMs();
    VLBulkUploadState::reset();
    return timing;
}

void report(const std::string& name, const Timing& small, const Timing& large) {
    if (!small.ok || !large.ok) {
        std::fprintf(stderr, "%s did not finish\n", name.c_str());
        return;
    }
    const double ratio = kSmall / double(kLarge);
    bench::print(stdout, name + "_add_per_file_20000_over_200", large.addSeconds / small.addSeconds * ratio, "ratio");
    bench::print(stdout, name + "_discard_per_file_20000_over_200", large.discardSeconds / small.discardSeconds * ratio,
                 "ratio");
    bench::print(stdout, name + "_add_20000", large.addSeconds, "s");
    bench::print(stdout, name + "_discard_20000", large.discardSeconds, "s");
    bench::print(stdout, name + "_add_longest_gap_20000", large.addGapMs, "ms");
    bench::print(stdout, name + "_discard_longest_gap_20000", large.discardGapMs, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString small = writeFolder(scratch, kSmall);
    const QString large = writeFolder(scratch, kLarge);
    if (small.isEmpty() || large.isEmpty()) return 1;

    // The small run first warms what the large one would pay once.
    filesList(small, kSmall);
    const Timing listSmall = filesList(small, kSmall);
    const Timing listLarge = filesList(large, kLarge);
    report("files_list", listSmall, listLarge);

    bulkScreen(small, kSmall);
    const Timing bulkSmall = bulkScreen(small, kSmall);
    const Timing bulkLarge = bulkScreen(large, kLarge);
    report("bulk", bulkSmall, bulkLarge);
    return 0;
}
