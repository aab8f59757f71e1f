// The window while a large upload starts and runs, and what uploads leave
// behind, with the app's own screens (the files list, then the upload
// history that UPLOAD opens) offscreen, on a store holding a firm of 5,000
// clients, against the fake portal run as a program of its own (so neither
// its work nor its copy of the files counts here).
//
//   upload_window_longest_gap_ms   the longest time the window's event loop did not answer
//                                  (a 10 ms timer's largest gap between two ticks) from
//                                  pressing UPLOAD on 600 waiting files of one client until
//                                  every upload is done (goal: <= 200)
//   upload_window_seconds          pressing UPLOAD to the last upload done
//   uploads_heap_growth_mib        the heap the allocator holds from the system (all its
//                                  arenas) after 1,200 uploads (two rounds of 600, each
//                                  added, uploaded and left from the history) and CLEAR
//                                  HISTORY, less what it held before the first file was
//                                  added (goal: <= 20): memory kept, and memory freed in
//                                  pieces the allocator cannot give back
//   uploads_heap_in_use_growth_mib the same for the heap handed out and not given back
//   uploads_resident_growth_mib    the same for the process's resident size
//   uploads_heap_before_mib        the heap held at the start
//
// Each case runs several times, each time in a process of its own started
// afresh by this one; each figure is the median of its runs.

#include "BenchSupport.h"
#include "CaseRuns.h"
#include "EventLoopMeters.h"
#include "PortalProgram.h"

#include "SignedInEmployee.h"
#include "StoreApplicationServices.h"
#include "kit/VLButton.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/uploads/VLFileUploadService.h"
#include "workspace/VLFilesListViewController.h"
#include "workspace/VLUploadHistoryViewController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace vellora;

namespace {

const int kFirmClients = bench::sized(5000, 100);
const int kFiles = bench::sized(600, 20);
constexpr int kMemoryRounds = 2;
const int kRuns = bench::sized(5, 1);
constexpr qint64 kFileSize = 8 * 1024;
const char* const kToken = "demo-token";

// The main window's part here: one screen at a time in its content view,
// the one it replaces released on a later turn.
class Window {
public:
    Window(VLPersistenceController* store, VLFileUploadService* engine) : store_(store), engine_(engine) {
        content_.resize(1024, 720);
        new QVBoxLayout(&content_);
        content_.show();
    }

    void presentFilesList() { present(new VLFilesListViewController(store_, engine_, {}, navigation())); }
    void presentUploadHistory() { present(new VLUploadHistoryViewController(store_, engine_, navigation())); }

    VLFilesListViewController* filesList() const { return qobject_cast<VLFilesListViewController*>(current_); }
    VLUploadHistoryViewController* history() const { return qobject_cast<VLUploadHistoryViewController*>(current_); }

private:
    WorkspaceNavigation navigation() {
        WorkspaceNavigation navigation;
        navigation.presentUploadHistoryViewController = [this] { presentUploadHistory(); };
        navigation.presentFilesListViewController = [this] { presentFilesList(); };
        return navigation;
    }
    void present(QWidget* screen) {
        if (current_) {
            current_->hide();
            current_->setParent(nullptr);
            current_->deleteLater();
        }
        current_ = screen;
        screen->setParent(&content_);
        content_.layout()->addWidget(screen);
        screen->show();
    }

    VLPersistenceController* store_;
    VLFileUploadService* engine_;
    QWidget content_;
    QPointer<QWidget> current_;
};

// Lets the event loop run queued work and deferred deletes until it is idle.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

struct Memory {
    double heldMiB = 0;   // the heap the allocator holds from the system, all arenas
    double inUseMiB = 0;  // of it, handed out and not given back
    double residentMiB = 0;
};

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

Memory memoryNow() {
    settle();
    const struct mallinfo2 info = mallinfo2();
    constexpr double kMiB = 1024.0 * 1024.0;
    return {double(info.arena + info.hblkhd) / kMiB, double(info.uordblks + info.hblkhd) / kMiB, residentMiB()};
}

struct Session {
    Session() : services(&store) {
        ApplicationServices::setShared(&services);
        ManagedObjectContext* context = store.managedObjectContext();
        bench::addSignedInEmployee(context, QString::fromLatin1(kToken));
        // The firm's clients as the files list holds them once downloaded;
        // the files go to the portal's client 101, into its folder 1003.
        for (int i = 0; i < kFirmClients; ++i) {
            auto* client = managedobject::vl_newInContext<Client>(context);
            const qint64 id = i == 0 ? 101 : 50000 + i;
            client->setId_(id);
            client->setAccountName(i == 0 ? QStringLiteral("Alice Smith") : QStringLiteral("Client %1").arg(i));
            client->setCode(i == 0 ? QStringLiteral("AS") : QStringLiteral("C%1").arg(i));
            if (i == 0) target = client;
        }
        auto* root = managedobject::vl_newInContext<Directory>(context);
        root->setId_(1003);
        root->setName(QStringLiteral("Source Documents"));
        root->setKind(QStringLiteral("source"));
        target->addRootDirsObject(root);
        context->processPendingChanges();
    }
    ~Session() { ApplicationServices::setShared(nullptr); }

    // Adds the files to the shown files list and gives each the client and
    // its folder, as choosing the same client for all does.
    void addFiles(VLFilesListViewController* list, const QStringList& paths) {
        list->addFilesAtPaths(paths);
        settle();
        Directory* root = target->rootDirs().first();
        for (FileUpload* upload : list->arrangedObjects()) {
            VLFilesListViewController::assignClient(upload, target);
            upload->setRemoteRootDir(root);
            upload->updateRemoteDir();
        }
        settle();
        int ready = 0;
        for (FileUpload* upload : list->arrangedObjects()) ready += upload->isReady() ? 1 : 0;
        if (ready != paths.size()) qFatal("only %d of %lld files are ready", ready, qsizetype(paths.size()));
    }

    VLPersistenceController store{{}};
    test::StoreApplicationServices services;
    Client* target = nullptr;
};

bool allDone(VLPersistenceController& store, int expected) {
    const auto uploads = managedobject::vl_allFromContext<FileUpload>(store.managedObjectContext());
    int done = 0;
    for (FileUpload* upload : uploads) {
        if (upload->status() == FileUpload::Failed)
            qFatal("%s failed: %s", qPrintable(upload->fileName()), qPrintable(upload->uploadErrorString()));
        done += upload->status() == FileUpload::Done ? 1 : 0;
    }
    return done == expected;
}

// Presses UPLOAD and runs the event loop until every upload is done;
// answers the longest gap between two ticks of a 10 ms timer, in ms.
double uploadAll(Window& window, Session& session, int expected, double* seconds) {
    QElapsedTimer run;
    run.start();
    bench::EventLoopGapMeter gaps;
    gaps.start();
    // Pressed on a turn of the event loop, as a click is.
    QTimer::singleShot(0, [&] { window.filesList()->uploadFilesButton()->click(); });
    // Counted every 50 ms, not on every turn: the count is the benchmark's
    // own work on the GUI thread.
    QElapsedTimer counted;
    counted.start();
    if (!test::waitUntil(
            [&] {
                if (counted.elapsed() < 50) return false;
                counted.restart();
                return allDone(session.store, expected);
            },
            600000))
        qFatal("the uploads did not end");
    *seconds = run.elapsed() / 1000.0;
    gaps.stop();
    return gaps.longestGapMs();
}

QStringList writeFiles(const QTemporaryDir& folder, int round) {
    QStringList paths;
    const QByteArray content(kFileSize, 'x');
    for (int i = 0; i < kFiles; ++i) {
        const QString path =
            folder.filePath(QStringLiteral("Statement %1-%2.pdf").arg(round).arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        paths << path;
    }
    return paths;
}

int runWindowCase() {
    Session session;
    VLFileUploadService engine(&session.store);
    Window window(&session.store, &engine);
    window.presentFilesList();
    settle();
    QTemporaryDir folder;
    session.addFiles(window.filesList(), writeFiles(folder, 0));
    double seconds = 0;
    const double gap = uploadAll(window, session, kFiles, &seconds);
    bench::print(stdout, "upload_window_longest_gap_ms", gap, "ms");
    bench::print(stdout, "upload_window_seconds", seconds, "s");
    return 0;
}

int runMemoryCase() {
    Session session;
    VLFileUploadService engine(&session.store);
    Window window(&session.store, &engine);
    window.presentFilesList();
    QTemporaryDir folder;
    std::vector<QStringList> rounds;
    for (int round = 0; round < kMemoryRounds; ++round) rounds.push_back(writeFiles(folder, round));
    const Memory before = memoryNow();
    for (int round = 0; round < kMemoryRounds; ++round) {
        session.addFiles(window.filesList(), rounds[round]);
        double seconds = 0;
        uploadAll(window, session, kFiles * (round + 1), &seconds);
        window.history()->backButton()->click();
        settle();
    }
    window.filesList()->uploadHistoryButton()->click();
    settle();
    window.history()->clearHistoryButton()->click();
    window.history()->backButton()->click();
    const Memory after = memoryNow();
    if (!managedobject::vl_allFromContext<FileUpload>(session.store.managedObjectContext()).isEmpty())
        qFatal("the history was not cleared");
    bench::print(stdout, "uploads_heap_growth_mib", after.heldMiB - before.heldMiB, "MiB");
    bench::print(stdout, "uploads_heap_in_use_growth_mib", after.inUseMiB - before.inUseMiB, "MiB");
    bench::print(stdout, "uploads_resident_growth_mib", after.residentMiB - before.residentMiB, "MiB");
    bench::print(stdout, "uploads_heap_before_mib", before.heldMiB, "MiB");
    return 0;
}

int runCase(const QString& name, const QString& fixture) {
    bench::PortalProgram portal(fixture);
    const int port = portal.port();
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
    ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
    VLAPIClient::setFirmName(QStringLiteral("demo"));
    const int status = name == QLatin1String("window") ? runWindowCase() : runMemoryCase();
    portal.stop();
    return status;
}

}  // namespace

// Without arguments: runs each case in new processes of this program
// (`--case NAME FIXTURE`) and prints the medians.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--case")) return runCase(arguments[2], arguments[3]);

    for (const char* name : {"window", "memory"})
        bench::printMedianFiguresOfCase(name, {QStringLiteral(VL_PORTAL_FIXTURES "/demo.json")}, kRuns);
    return 0;
}
