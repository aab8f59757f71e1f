// The client chooser of the files list scrolled to its end, page by page,
// on a fake portal holding a firm of 5,000 clients (pages of 25, their
// names spread over the whole alphabet, as a firm's are), from an empty
// store, as after a sign-in: each time the list stops growing, it is
// scrolled to its bottom, which asks for the next page.
//
//   clients_chooser_longest_gap_ms            the longest time the window's event loop did not
//                                             answer (a 10 ms timer's largest gap) while the
//                                             chooser was scrolled through (goal: <= 100)
//   clients_chooser_last_page_over_first_page the time the window spends taking in one of the
//                                             last ten pages over one of the first ten (the
//                                             medians of each; goal: <= 2)
//   clients_chooser_first_page_ms             the median of the first ten pages
//   clients_chooser_last_page_ms              the median of the last ten pages
//
// A page's time is the GUI thread's busy time (every event handled, the
// answer read, the store and the chooser updated, the list painted) from
// the scroll until the list shows the page, not its wait for the portal.
// The case runs several times, each in a process of its own; each figure is
// the median of its runs.

#include "BenchSupport.h"
#include "CaseRuns.h"
#include "EventLoopMeters.h"

#include "FakePortal.h"
#include "SignedInEmployee.h"
#include "StoreApplicationServices.h"
#include "kit/VLPopoverViewController.h"
#include "kit/VLTableView.h"
#include "kit/VLTextInputView.h"
#include "services/data/VLClientsController.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Actor.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFileUploadCellView.h"
#include "workspace/VLFilesListViewController.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <vector>

using namespace vellora;

namespace {

const int kFirmClients = bench::sized(5000, 200);
const int kMeasuredPages = bench::sized(10, 2);
const int kRuns = bench::sized(3, 1);

int runChooserCase() {
    auto portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
    portal->withState([](portal::PortalState& state) {
        portal::FirmState& firm = state.firms.at("demo");
        for (int client = 1; client <= kFirmClients; ++client) {
            const std::int64_t id = 50000 + client;
            // The portal pages by id; the names of one page lie all over the
            // list the chooser sorts by name.
            const int named = int((std::int64_t(client) * 7919) % kFirmClients);
            const std::string name = "Client " + std::to_string(10000 + named);
            firm.clients[id] = {{"id", id},
                                {"account_name", name},
                                {"code", "C" + std::to_string(client)},
                                {"created_at", "2024-01-01T00:00:00.000Z"},
                                {"updated_at", "2024-01-01T00:00:00.000Z"}};
        }
    });
    const int port = portal->start();
    if (port <= 0) qFatal("the fake portal did not start");
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
    ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
    VLAPIClient::setFirmName(QStringLiteral("demo"));

    VLPersistenceController store{{}};
    test::StoreApplicationServices services(&store);
    ApplicationServices::setShared(&services);
    ManagedObjectContext* context = store.managedObjectContext();
    bench::addSignedInEmployee(context, QStringLiteral("demo-token"));
    context->processPendingChanges();

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Statement.pdf"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write("%PDF-1.4\n") <= 0) qFatal("cannot write %s", qPrintable(file));
    out.close();

    VLFileUploadService engine(&store);
    int status = 0;
    {
        VLFilesListViewController screen(&store, &engine, {}, {});
        screen.resize(1024, 720);
        screen.show();
        screen.addFilesAtPaths({file});
        if (!test::waitUntil([&] { return screen.cellAtRow(0) != nullptr; }))
            qFatal("the file did not come to the list");
        VLTextInputView* chooser = screen.cellAtRow(0)->clientsPopover();
        chooser->openPopover();
        auto* list = dynamic_cast<VLPopoverViewController*>(chooser->popoverViewController());
        if (!list) qFatal("the chooser did not open");
        VLClientsController* clients = screen.clientsController();
        const auto settled = [&](qsizetype shownBefore) {
            return !clients->downloadInProgress() &&
                   (screen.arrangedClients().size() > shownBefore || clients->downloadedAllPages());
        };
        if (!test::waitUntil([&] { return settled(0); }, 60000)) qFatal("the first page did not come");

        bench::EventLoopGapMeter gaps;
        bench::EventLoopBusyTime busy;
        std::vector<double> pageMs;
        gaps.start();
        while (screen.arrangedClients().size() < kFirmClients && !clients->downloadedAllPages()) {
            const qsizetype before = screen.arrangedClients().size();
            busy.restart();
            // Scrolled down to the bottom (from just above it, should the
            // list already stand there).
            QScrollBar* bar = list->tableView()->verticalScrollBar();
            bar->setValue(bar->maximum() - 1);
            bar->setValue(bar->maximum());
            if (!test::waitUntil([&] { return settled(before); }, 60000))
                qFatal("page %zu did not come", pageMs.size() + 2);
            pageMs.push_back(busy.busyMs());
        }
        gaps.stop();
        if (screen.arrangedClients().size() != kFirmClients || pageMs.size() < std::size_t(2 * kMeasuredPages)) {
            std::fprintf(stderr, "the chooser shows %lld of %d clients after %zu pages\n",
                         qlonglong(screen.arrangedClients().size()), kFirmClients, pageMs.size() + 1);
            status = 1;
        } else {
            const double first = bench::median(std::vector<double>(pageMs.begin(), pageMs.begin() + kMeasuredPages));
            const double last = bench::median(std::vector<double>(pageMs.end() - kMeasuredPages, pageMs.end()));
            bench::print(stdout, "clients_chooser_longest_gap_ms", gaps.longestGapMs(), "ms");
            bench::print(stdout, "clients_chooser_last_page_over_first_page", last / first, "ratio");
            bench::print(stdout, "clients_chooser_first_page_ms", first, "ms");
            bench::print(stdout, "clients_chooser_last_page_ms", last, "ms");
        }
        if (list->popoverController()) list->popoverController()->forceClosePopover();
    }
    VLAPIClient::clearConnectionCaches();
    portal->stop();
    ApplicationServices::setShared(nullptr);
    return status;
}

}  // namespace

// Without arguments: runs the case in new processes of this program
// (`--case chooser`) and prints the medians.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--case")) return runChooserCase();
    bench::printMedianFiguresOfCase("chooser", {}, kRuns);
    return 0;
}
