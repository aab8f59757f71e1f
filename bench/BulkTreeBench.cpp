// Building a bulk tree and matching its folders to clients, against listing
// the same folders with `find`: 2,000 files in 200 client folders, 200
// clients in the store. Prints the ratio (ours ÷ find) and both times.

#include "BenchSupport.h"
#include "BulkFolders.h"

#include "bulk/BulkUploadTree.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadsController.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUrl>

using namespace vellora;

namespace {

const int kFolders = bench::sized(200, 10);
constexpr int kFilesPerFolder = 10;
const int kRounds = bench::sized(5, 1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    QStringList names;
    // Padding to three digits turns 7 into CL007. The client codes below use the same format, so
    // each folder name equals the code of exactly one client.
    for (int folder = 0; folder < kFolders; ++folder)
        names.append(QStringLiteral("CL%1").arg(folder, 3, 10, QLatin1Char('0')));
    const QString top = bench::writeYearFolder(scratch, names, kFilesPerFolder);
    if (top.isEmpty()) return 1;

    // Declared before the uploads controller, which is given its address, so the store is
    // destroyed after it.
    VLPersistenceController store{{}};
    ManagedObjectContext* context = store.managedObjectContext();
    for (int id = 0; id < kFolders; ++id) {
        auto* client = managedobject::vl_newInContext<Client>(context);
        client->setId_(1000 + id);
        client->setCode(QStringLiteral("CL%1").arg(id, 3, 10, QLatin1Char('0')));
        client->setAccountName(QStringLiteral("Client %1").arg(id));
        client->setFullName(QStringLiteral("Client %1").arg(id));
    }
    VLFileUploadsController uploads(&store);

    int matched = 0;
    // The timed round covers a tree's whole life: building, matching, assigning, counting,
    // deleting and processing the context's pending changes. Cleanup therefore counts towards our
    // side of the ratio.
    const double ours = bench::best(kRounds, [&](int) {
        Directory* root = uploads.createSubtreeForRootURL(QUrl::fromLocalFile(top), nullptr);
        // The counter outlives the round, so it starts again here; otherwise five rounds of 200
        // matches would add up to 1,000 instead of 200.
        matched = 0;
        for (Directory* folder : root->children())
            if (Client* client = bulk::matchingClientForFolderName(context, folder->name())) {
                bulk::assignClientToFolder(folder, client);
                ++matched;
            }
        bulk::countReadyFiles(root);
        bulk::deleteTree(root);
        context->processPendingChanges();
    });
    // Converted once, outside the timed lambda, so that only running the program is measured.
    const std::string path = top.toStdString();
    const double find = bench::best(kRounds, [&](int) { bench::runProgram({"find", path}, true); });
    // A failed match check ends the run with 1 before the ratio is printed, so no figure comes
    // from a round that left folders unmatched.
    if (!bench::allFoldersMatched(matched, kFolders)) return 1;
    bench::printAgainstBaseline(stdout, "bulk_tree_and_match_over_find", "bulk_tree_and_match_seconds", ours,
                                "bulk_find_seconds", find);
    return 0;
}
