// Matching bulk folder names to clients through the portal's search: the
// bulk screen's own matching (one search per folder that the store cannot
// match, then the matched client's folders) over 200 folders named after
// clients of a fake portal that holds 5,000 clients, against sending the
// same 200 searches with a plain HTTP client, one after the other.
//
//   bulk_match_over_plain_searches   ours / plain searches
//   bulk_match_seconds               the screen's matching, start to end
//   bulk_match_plain_seconds         the plain searches
//   bulk_match_longest_gap_ms        the longest time the window's event loop did not answer
//                                    (a 10 ms timer's largest gap) from the folder chosen until
//                                    every folder is matched, the larger of the two below
//                                    (goal: <= 100)
//   bulk_match_searched_longest_gap_ms  the same from an empty store (median of the rounds)
//   bulk_match_stored_longest_gap_ms    the same with the firm's 5,000 clients already stored,
//                                       every folder matched without a search

#include "BenchSupport.h"
#include "BulkFolders.h"
#include "EventLoopMeters.h"

#include "FakePortal.h"
#include "SignedInEmployee.h"
#include "StoreApplicationServices.h"
#include "bulk/BulkUploadTree.h"
#include "bulk/VLBulkUploadViewController.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vellora;

namespace {

const int kPortalClients = bench::sized(5000, 100);
const int kFolders = bench::sized(200, 4);
const int kRounds = bench::sized(3, 1);

QString codeOf(int client) {
    return QStringLiteral("C%1").arg(client, 4, 10, QLatin1Char('0'));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
    portal->withState([](portal::PortalState& state) {
        portal::FirmState& firm = state.firms.at("demo");
        for (int client = 1; client <= kPortalClients; ++client) {
            const std::int64_t id = 50000 + client;
            firm.clients[id] = {{"id", id},
                                {"account_name", "Client " + codeOf(client).toStdString()},
                                {"code", codeOf(client).toStdString()},
                                {"created_at", "2024-01-01T00:00:00.000Z"},
                                {"updated_at", "2024-01-01T00:00:00.000Z"}};
        }
    });
    const int port = portal->start();
    if (port <= 0) return 1;
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
    ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
    VLAPIClient::setFirmName(QStringLiteral("demo"));

    QTemporaryDir scratch;
    QStringList names;
    for (int folder = 0; folder < kFolders; ++folder) names.append(codeOf(1 + folder * (kPortalClients / kFolders)));
    const QString top = bench::writeYearFolder(scratch, names, 1);
    if (top.isEmpty()) return 1;

    // One matching from the folder chosen until every folder is matched;
    // answers the window's longest gap meanwhile. `storedClients`: the store
    // already holds the firm's clients (as once a chooser was scrolled
    // through), so that every folder is matched without a search.
    int matched = 0;
    const auto matchFolders = [&](bool storedClients) {
        VLPersistenceController store{{}};
        test::StoreApplicationServices services(&store);
        ApplicationServices::setShared(&services);
        ManagedObjectContext* context = store.managedObjectContext();
        bench::addSignedInEmployee(context, QStringLiteral("demo-token"));
        for (int client = 1; storedClients && client <= kPortalClients; ++client) {
            auto* stored = managedobject::vl_newInContext<Client>(context);
            stored->setId_(50000 + client);
            stored->setAccountName(QStringLiteral("Client ") + codeOf(client));
            stored->setCode(codeOf(client));
        }
        context->processPendingChanges();
        VLFileUploadService engine(&store);
        VLBulkUploadViewController screen(&store, &engine, WorkspaceDialogs{}, {});
        screen.resize(1024, 720);
        screen.show();
        // The folder chosen: the screen builds its tree and matches its
        // folders, as on Return in the folder chooser.
        bench::EventLoopGapMeter gaps;
        gaps.start();
        screen.buildTreeFromURL(QUrl::fromLocalFile(top));
        // The tree is built a slice at a time, its matching after it.
        test::waitUntil(
            [&] {
                return !screen.unpackingArchives() && VLBulkUploadState::bulkDirectoryRoot() &&
                       !screen.matchingInProgress();
            },
            120000);
        gaps.stop();
        Directory* root = VLBulkUploadState::bulkDirectoryRoot();
        matched = 0;
        for (Directory* folder : root ? root->children() : QList<Directory*>())
            if (folder->bulkClient()) ++matched;
        VLBulkUploadState::reset();
        ApplicationServices::setShared(nullptr);
        return gaps.longestGapMs();
    };

    // Each round starts from an empty store, as after a sign-in.
    std::vector<double> searchedGaps;
    const double ours = bench::best(kRounds, [&](int) { searchedGaps.push_back(matchFolders(false)); });
    if (!bench::allFoldersMatched(matched, kFolders)) return 1;
    std::vector<double> storedGaps;
    for (int round = 0; round < kRounds; ++round) storedGaps.push_back(matchFolders(true));
    if (!bench::allFoldersMatched(matched, kFolders)) return 1;

    const double plain = bench::best(kRounds, [&](int) {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        const httplib::Headers headers{{"Host", "demo.portal.test"}, {"Accept", "application/json"}};
        for (const QString& name : names) {
            const std::string path =
                "/api/v1/clients?auth_token=demo-token&page=1&per=25"
                "&q%5Baccount_name_or_code_cont%5D=" +
                name.toStdString();
            const auto answer = client.Get(path, headers);
            if (!answer || answer->status != 200) std::fprintf(stderr, "plain search failed\n");
        }
    });
    VLAPIClient::clearConnectionCaches();
    portal->stop();
    bench::printAgainstBaseline(stdout, "bulk_match_over_plain_searches", "bulk_match_seconds", ours,
                                "bulk_match_plain_seconds", plain);
    const double searchedGap = bench::median(searchedGaps);
    const double storedGap = bench::median(storedGaps);
    bench::print(stdout, "bulk_match_longest_gap_ms", std::max(searchedGap, storedGap), "ms");
    bench::print(stdout, "bulk_match_searched_longest_gap_ms", searchedGap, "ms");
    bench::print(stdout, "bulk_match_stored_longest_gap_ms", storedGap, "ms");
    return 0;
}
