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
//
// Then two archives of 20,000 small files each, through the files list (add,
// one client for all, discard) and through a bulk upload (the tree built,
// one client for all, Cancel; then again, and one archive's row discarded):
// the window's longest gap in each (ms), each
// measured until the work it started has ended (rows made, every record
// changed or deleted, the unpacked folders removed).
//
//   fileslist_two_archives_add_gap_ms
//   fileslist_two_archives_set_client_gap_ms
//   fileslist_two_archives_discard_gap_ms
//   bulk_two_archives_tree_gap_ms
//   bulk_two_archives_set_client_gap_ms
//   bulk_two_archives_cancel_gap_ms
//   bulk_two_archives_discard_row_gap_ms   one archive's row discarded
//
// VELLORA_BENCH_SIZE=small runs it on a few hundred files.

#include "BenchSupport.h"
#include "EventLoopMeters.h"
#include "SignedInEmployee.h"

#include "bulk/BulkUploadTree.h"
#include "bulk/VLBulkUploadViewController.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFilesListViewController.h"

#include "RawZip.h"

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

const int kSmall = bench::sized(200, 30);
const int kLarge = bench::sized(20000, 300);
// A bound that no run reaches unless the work never ends.
const qint64 kGiveUpMs = bench::sized<qint64>(30 * 60 * 1000, 2 * 60 * 1000);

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
        // Until the records are gone, not only their rows.
        timing.ok = runUntil([&] {
            return screen.arrangedObjects().isEmpty() && !screen.addingFiles() && !screen.discardingFiles() &&
                   managedobject::vl_objectCountWithContext<FileUpload>(store.managedObjectContext()) == 0;
        });
    });
    gap.stop();
    timing.discardGapMs = gap.longestGapMs();
    return timing;
}

// A shown bulk screen of a store of its own, signed in, whose folder
// chooser picks `folder`.
struct BulkScreenOf {
    explicit BulkScreenOf(const QString& folder) {
        screen.resize(1024, 720);
        const QUrl url = QUrl::fromLocalFile(folder);
        screen.setFolderChooser([url](std::function<void(const QUrl&)> done) { done(url); });
        screen.show();
        QCoreApplication::processEvents();
    }

    VLPersistenceController store{[](VLPersistenceController*, const std::optional<Error>&) {}};
    // Signed in before the upload engine and the screen are made.
    const bool signedIn = (bench::addSignedInEmployee(store.managedObjectContext(), QStringLiteral("token")), true);
    VLFileUploadService engine{&store};
    VLBulkUploadViewController::Navigation navigation;
    VLBulkUploadViewController screen{&store, &engine, confirmingDialogs(), navigation};
};

Timing bulkScreen(const QString& folder, int count) {
    Timing timing;
    VLBulkUploadState::reset();
    BulkScreenOf shown(folder);
    VLBulkUploadViewController& screen = shown.screen;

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
        // Until the records are gone, not only the tree's rows.
        timing.ok = runUntil([&] {
            return !VLBulkUploadState::bulkDirectoryRoot() &&
                   managedobject::vl_objectCountWithContext<FileUpload>(shown.store.managedObjectContext()) == 0 &&
                   managedobject::vl_objectCountWithContext<Directory>(shown.store.managedObjectContext()) == 0;
        });
    });
    gap.stop();
    timing.discardGapMs = gap.longestGapMs();
    VLBulkUploadState::reset();
    return timing;
}

// A folder holding two archives of `count` small files each, in ten
// sub-folders, stored as they are.
QString writeArchives(const QTemporaryDir& scratch, int count) {
    const QString top = scratch.filePath(QStringLiteral("Archives %1").arg(count));
    if (!QDir().mkpath(top)) return {};
    for (const char* name : {"First", "Second"}) {
        std::vector<test::RawEntry> entries;
        entries.reserve(std::size_t(count));
        for (int file = 0; file < count; ++file)
            entries.push_back({.name = QStringLiteral("Part %1/Scan %2.pdf").arg(file % 10).arg(file).toUtf8(),
                               .data = "%PDF-1.4\n"});
        QFile out(QStringLiteral("%1/%2.zip").arg(top, QLatin1String(name)));
        if (!out.open(QIODevice::WriteOnly) || out.write(test::rawZip(entries)) < 0) return {};
    }
    return top;
}

// The folders this process unpacked archives into that are still there
// (named "<pid>-<start>-<UUID>"; other programs may share the root).
int unpackFoldersLeft() {
    const QString root = VLZip::archivesRootFolder();
    if (root.isEmpty()) return 0;
    const QString ours = QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-');
    int left = 0;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (name.startsWith(ours)) ++left;
    return left;
}

Client* storeClient(ManagedObjectContext* context) {
    auto* client = managedobject::vl_newInContext<Client>(context);
    client->setId_(101);
    client->setAccountName(QStringLiteral("Alice Smith"));
    client->setCode(QStringLiteral("AS"));
    context->processPendingChanges();
    return client;
}

// The window's longest gap while `work` starts something and until `ended`.
double gapUntil(const std::function<void()>& work, const std::function<bool()>& ended, bool* ok) {
    bench::EventLoopGapMeter gap;
    gap.start();
    work();
    *ok = *ok && runUntil(ended);
    gap.stop();
    return gap.longestGapMs();
}

struct ArchiveGaps {
    double addMs = 0;
    double setClientMs = 0;
    double endMs = 0;  // discard, or Cancel
    bool ok = true;
};

ArchiveGaps filesListArchives(const QString& folder, int count) {
    ArchiveGaps gaps;
    VLPersistenceController store([](VLPersistenceController*, const std::optional<Error>&) {});
    ManagedObjectContext* context = store.managedObjectContext();
    bench::addSignedInEmployee(context, QStringLiteral("token"));
    Client* client = storeClient(context);
    VLFileUploadService engine(&store);
    VLFilesListViewController screen(&store, &engine, confirmingDialogs(), {});
    screen.resize(1024, 720);
    screen.show();
    QCoreApplication::processEvents();
    const int before = unpackFoldersLeft();
    const QStringList archives{folder + QStringLiteral("/First.zip"), folder + QStringLiteral("/Second.zip")};

    gaps.addMs = gapUntil([&] { screen.addFilesAtPaths(archives); },
                          [&] {
                              return screen.pendingArchiveBatches() == 0 && !screen.addingFiles() &&
                                     screen.arrangedObjects().size() == 2 * count;
                          },
                          &gaps.ok);
    if (!gaps.ok) return gaps;
    gaps.setClientMs = gapUntil(
        [&] {
            FileUpload* first = screen.arrangedObjects().first();
            first->setClient(client);
            screen.proposeApplySameClientToAllFrom(first);
        },
        [&] {
            if (screen.settingClientForAll()) return false;
            const QList<FileUpload*> records = screen.arrangedObjects();
            return std::all_of(records.cbegin(), records.cend(),
                               [client](FileUpload* upload) { return upload->client() == client; });
        },
        &gaps.ok);
    if (!gaps.ok) return gaps;
    gaps.endMs = gapUntil([&] { screen.discardUploadFiles(); },
                          [&] {
                              return !screen.discardingFiles() && !UnpackFolderRemover::busy() &&
                                     managedobject::vl_objectCountWithContext<FileUpload>(context) == 0 &&
                                     unpackFoldersLeft() <= before;
                          },
                          &gaps.ok);
    return gaps;
}

ArchiveGaps bulkArchives(const QString& folder, int count) {
    ArchiveGaps gaps;
    VLBulkUploadState::reset();
    BulkScreenOf shown(folder);
    VLBulkUploadViewController& screen = shown.screen;
    ManagedObjectContext* context = shown.store.managedObjectContext();
    Client* client = storeClient(context);
    const int before = unpackFoldersLeft();

    gaps.addMs = gapUntil([&] { screen.viewDidAppear(); },
                          [&] {
                              return !screen.unpackingArchives() &&
                                     bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size() == 2 * count;
                          },
                          &gaps.ok);
    if (!gaps.ok) return gaps;
    gaps.setClientMs = gapUntil(
        [&] {
            Directory* root = VLBulkUploadState::bulkDirectoryRoot();
            screen.chooseClientForItem(root->children().first(), client);
        },
        [&] {
            if (screen.assigningClients()) return false;
            const QList<FileUpload*> files = bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot());
            return std::all_of(files.cbegin(), files.cend(),
                               [client](FileUpload* upload) { return upload->client() == client; });
        },
        &gaps.ok);
    if (!gaps.ok) return gaps;
    gaps.endMs = gapUntil([&] { screen.discardUploadFiles(); },
                          [&] {
                              return !VLBulkUploadState::bulkDirectoryRoot() && !UnpackFolderRemover::busy() &&
                                     managedobject::vl_objectCountWithContext<FileUpload>(context) == 0 &&
                                     managedobject::vl_objectCountWithContext<Directory>(context) == 0 &&
                                     unpackFoldersLeft() <= before;
                          },
                          &gaps.ok);
    VLBulkUploadState::reset();
    return gaps;
}

// The tree of the two archives built again, then one archive's row
// discarded: the window's longest gap from the discard until that row's
// records are all deleted and its unpacked copy removed.
double bulkDiscardArchiveRow(const QString& folder, int count, bool* ok) {
    VLBulkUploadState::reset();
    BulkScreenOf shown(folder);
    VLBulkUploadViewController& screen = shown.screen;
    ManagedObjectContext* context = shown.store.managedObjectContext();
    const int before = unpackFoldersLeft();
    screen.viewDidAppear();
    *ok = runUntil([&] {
        return !screen.unpackingArchives() &&
               bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size() == 2 * count;
    });
    Directory* root = VLBulkUploadState::bulkDirectoryRoot();
    if (!*ok || !root || root->children().size() != 2) {
        *ok = false;
        return 0;
    }
    const double gapMs = gapUntil([&] { screen.discardItem(root->children().first()); },
                                  [&] {
                                      return !UnpackFolderRemover::busy() &&
                                             managedobject::vl_objectCountWithContext<FileUpload>(context) == count &&
                                             bulk::filesBelow(VLBulkUploadState::bulkDirectoryRoot()).size() == count &&
                                             unpackFoldersLeft() <= before + 1;
                                  },
                                  ok);
    // The rest goes too, so that nothing of it is left behind.
    screen.discardUploadFiles();
    *ok = runUntil([&] {
              return !UnpackFolderRemover::busy() &&
                     managedobject::vl_objectCountWithContext<FileUpload>(context) == 0 &&
                     managedobject::vl_objectCountWithContext<Directory>(context) == 0 && unpackFoldersLeft() <= before;
          }) &&
          *ok;
    VLBulkUploadState::reset();
    return gapMs;
}

bool report(const std::string& name, const Timing& small, const Timing& large) {
    if (!small.ok || !large.ok) {
        std::fprintf(stderr, "%s did not finish\n", name.c_str());
        return false;
    }
    const double ratio = kSmall / double(kLarge);
    bench::print(stdout, name + "_add_per_file_20000_over_200", large.addSeconds / small.addSeconds * ratio, "ratio");
    bench::print(stdout, name + "_discard_per_file_20000_over_200", large.discardSeconds / small.discardSeconds * ratio,
                 "ratio");
    bench::print(stdout, name + "_add_20000", large.addSeconds, "s");
    bench::print(stdout, name + "_discard_20000", large.discardSeconds, "s");
    bench::print(stdout, name + "_add_longest_gap_20000", large.addGapMs, "ms");
    bench::print(stdout, name + "_discard_longest_gap_20000", large.discardGapMs, "ms");
    return true;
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
    const bool listed = report("files_list", listSmall, listLarge);

    bulkScreen(small, kSmall);
    const Timing bulkSmall = bulkScreen(small, kSmall);
    const Timing bulkLarge = bulkScreen(large, kLarge);
    if (!report("bulk", bulkSmall, bulkLarge) || !listed) return 1;

    const QString archives = writeArchives(scratch, kLarge);
    if (archives.isEmpty()) return 1;
    const ArchiveGaps list = filesListArchives(archives, kLarge);
    if (!list.ok) {
        std::fprintf(stderr, "the files list's two archives did not finish\n");
        return 1;
    }
    bench::print(stdout, "fileslist_two_archives_add_gap_ms", list.addMs, "ms");
    bench::print(stdout, "fileslist_two_archives_set_client_gap_ms", list.setClientMs, "ms");
    bench::print(stdout, "fileslist_two_archives_discard_gap_ms", list.endMs, "ms");
    const ArchiveGaps bulk = bulkArchives(archives, kLarge);
    if (!bulk.ok) {
        std::fprintf(stderr, "the bulk upload's two archives did not finish\n");
        return 1;
    }
    bench::print(stdout, "bulk_two_archives_tree_gap_ms", bulk.addMs, "ms");
    bench::print(stdout, "bulk_two_archives_set_client_gap_ms", bulk.setClientMs, "ms");
    bench::print(stdout, "bulk_two_archives_cancel_gap_ms", bulk.endMs, "ms");
    bool discarded = true;
    const double discardRowMs = bulkDiscardArchiveRow(archives, kLarge, &discarded);
    if (!discarded) {
        std::fprintf(stderr, "the bulk upload's discard of one archive's row did not finish\n");
        return 1;
    }
    bench::print(stdout, "bulk_two_archives_discard_row_gap_ms", discardRowMs, "ms");
    // The unpack root goes too once it is empty (others may still use it).
    QDir().rmdir(VLZip::archivesRootFolder());
    return 0;
}
