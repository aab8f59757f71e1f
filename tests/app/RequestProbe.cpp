// app-request-probe: one request of the app's services against a portal, in
// a process of its own so that its peak memory is the app's alone.
//
//   app-request-probe --server URL --connect HOST:PORT --request NAME
//                     [--idle-ms N] [--per N] [--upload FILE] [--stall-ms N]
//
// NAME is sign-in (POST), clients-page, all-clients, folders (GET),
// documents (the POST after an upload), upload (a file streamed from disk),
// upload-data (a multipart body held in memory), signature (PUT) or
// sign-out (DELETE). --stall-ms stops the GUI thread for N ms once an
// answer has begun to come, as a machine under load may stop it: whatever
// reads the answer on another thread must then wait for it rather than
// pile the answer up. Prints
// key=value lines: "error" (the text the user would see, empty on
// success), "clients" (how many a clients request gave), "elapsed_ms" and
// "peak_kib" (VmHWM, the most memory the process held), then exits 0; 2 for
// wrong arguments, 3 when the request never ended.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "services/data/VLClientsController.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIDirectoriesProvider.h"
#include "services/network/VLAPIFileUploadProvider.h"
#include "services/network/VLAPILoginProvider.h"
#include "services/network/VLAPISignatureRequestProvider.h"
#include "services/records/Client.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

namespace {

using namespace vellora;

class ProbeServices final : public ApplicationServices {
public:
    VLPersistenceController* persistenceController() const override { return store; }
    void updateAutologoutTimer() override {}
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override { return QStringLiteral("v.1.0"); }
    VLPersistenceController* store = nullptr;
};

// The most memory the process has held, in KiB.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Stops the GUI thread once, on the first event that reaches a reply
// whose answer has begun (its status is known): the rest of the answer is
// then coming while the GUI thread takes nothing.
class StallOnceAnswered final : public QObject {
public:
    explicit StallOnceAnswered(std::chrono::milliseconds stall) : stall_(stall) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* reply = qobject_cast<QNetworkReply*>(watched);
        if (!stalled_ && reply && event->type() == QEvent::MetaCall &&
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            stalled_ = true;
            std::this_thread::sleep_for(stall_);
        }
        return false;
    }

private:
    std::chrono::milliseconds stall_;
    bool stalled_ = false;
};

int usage() {
    std::fputs(
        "usage: app-request-probe --server URL --connect HOST:PORT --request NAME [--idle-ms N] [--per N] [--upload "
        "FILE] [--stall-ms N]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString server;
    QString connect;
    QString request;
    QString upload;
    long idleMs = 60000;
    qint64 perPage = 0;
    long stallMs = 0;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& key = arguments[i];
        const QString& value = arguments[i + 1];
        if (key == QLatin1String("--server"))
            server = value;
        else if (key == QLatin1String("--connect"))
            connect = value;
        else if (key == QLatin1String("--request"))
            request = value;
        else if (key == QLatin1String("--idle-ms"))
            idleMs = value.toLong();
        else if (key == QLatin1String("--upload"))
            upload = value;
        else if (key == QLatin1String("--per"))
            perPage = value.toLongLong();
        else if (key == QLatin1String("--stall-ms"))
            stallMs = value.toLong();
        else
            return usage();
    }
    const int colon = connect.lastIndexOf(QLatin1Char(':'));
    if (server.isEmpty() || colon <= 0 || request.isEmpty() || idleMs <= 0) return usage();

    ServerConfiguration::setServerUrl(QUrl(server));
    ServerConfiguration::setConnectTarget(ConnectTarget{connect.left(colon), connect.mid(colon + 1).toInt()});
    VLAPIClient::setFirmName(QStringLiteral("demo"));
    VLAPIClient::setDefaultTimeoutInterval(std::chrono::milliseconds(idleMs));

    VLPersistenceController store([](VLPersistenceController*, const std::optional<Error>&) {});
    ProbeServices services;
    services.store = &store;
    ApplicationServices::setShared(&services);
    User* user = managedobject::vl_newInContext<User>(store.managedObjectContext());
    user->setId_(11);
    user->setAuthToken(QStringLiteral("demo-token"));

    bool done = false;
    std::optional<Error> error;
    qint64 clients = -1;
    const auto finish = [&](const std::optional<Error>& e) {
        done = true;
        error = e;
        app.quit();
    };
    const auto providerDone = [&](const QJsonValue&, const std::optional<Error>& e) { finish(e); };
    const auto clientsDone = [&](const std::optional<QList<Client*>>& list, const std::optional<Error>& e) {
        clients = list ? list->size() : -1;
        finish(e);
    };

    VLAPILoginProvider login(std::make_unique<VLAPIClient>());
    VLAPIDirectoriesProvider folders(std::make_unique<VLAPIClient>());
    VLAPIFileUploadProvider uploads(std::make_unique<VLAPIClient>());
    VLAPISignatureRequestProvider signatures(std::make_unique<VLAPIClient>());
    VLClientsController controller(&store);
    if (perPage > 0) controller.setPerPage(perPage);

    QElapsedTimer elapsed;
    elapsed.start();
    if (request == QLatin1String("sign-in")) {
        login.loginWithUserName(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), std::nullopt, 0,
                                providerDone);
    } else if (request == QLatin1String("clients-page")) {
        controller.downloadClientsFilteredBy(QString(), false, clientsDone);
    } else if (request == QLatin1String("all-clients")) {
        controller.downloadAllClientsFilteredBy(QString(), clientsDone);
    } else if (request == QLatin1String("folders")) {
        folders.downloadAllDirsByIdClient(101, providerDone);
    } else if (request == QLatin1String("upload") && !upload.isEmpty()) {
        uploads.uploadFileAtPath(upload, QStringLiteral("upload.pdf"), QStringLiteral("application/pdf"), nullptr,
                                 providerDone);
    } else if (request == QLatin1String("upload-data")) {
        uploads.uploadFileData(QByteArray(64 * 1024, 'p'), QStringLiteral("upload.pdf"),
                               QStringLiteral("application/pdf"), nullptr, providerDone);
    } else if (request == QLatin1String("documents")) {
        const QJsonObject document{{QStringLiteral("blob_signed_id"), QStringLiteral("blob-1")},
                                   {QStringLiteral("name"), QStringLiteral("upload.pdf")},
                                   {QStringLiteral("doc_dir_id"), 1}};
        uploads.addDocuments(QJsonArray{document}, 101, true, providerDone);
    } else if (request == QLatin1String("signature")) {
        signatures.addSignatureRequest(QJsonObject{{QStringLiteral("signers"), QJsonArray()}}, 1, 101, providerDone);
    } else if (request == QLatin1String("sign-out")) {
        login.logoutWithCompletion(finish);
    } else {
        return usage();
    }
    // A request that never ends leaves the probe to give up on its own, well
    // after any idle time-out.
    QTimer::singleShot(std::chrono::milliseconds(idleMs) * 10 + std::chrono::seconds(30), &app,
                       [&app] { app.exit(3); });
    StallOnceAnswered stall(std::chrono::milliseconds{stallMs});
    if (stallMs > 0) app.installEventFilter(&stall);
    const int loop = done ? 0 : app.exec();

    std::printf(
        "error=%s\n",
        error ? error->localizedDescription().replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData() : "");
    std::printf("clients=%lld\n", static_cast<long long>(clients));
    std::printf("elapsed_ms=%lld\n", static_cast<long long>(elapsed.elapsed()));
    std::printf("peak_kib=%ld\n", peakKiB());
    std::fflush(stdout);
    ApplicationServices::setShared(nullptr);
    return done ? 0 : loop;
}
