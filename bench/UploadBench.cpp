// Upload throughput and memory of the upload engine against the fake portal
// (run as its own process, so its copy of the bytes is not counted here),
// with curl sending the same files as the baselines: one at a time, and four
// at once (`curl --parallel --parallel-max 4`), the most the portal takes.
//
// Each case runs in a process of its own, started afresh by this one, so
// that its idle size is taken before anything was ever uploaded: memory that
// an earlier case left resident would otherwise hide the peak of the next.
// Every case runs several times; each figure is the median of its runs.
//
// Prints `name value unit` lines, each name saying what it divides by what:
//   upload_200x1MiB_curl_over_engine    curl one file at a time / engine time (goal: >= 1.5)
//   upload_200x1MiB_curl4_over_engine   curl four files at once / engine time
//   upload_200x1MiB_peak_mib            engine's peak memory above idle (goal: < 100)
//   upload_256MiB_...                   the same for one big file
// and the times behind the ratios (`_engine_seconds`, `_curl_seconds`,
// `_curl4_seconds`).

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CaseRuns.h"
#include "PortalProgram.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/uploads/VLFileUploadService.h"

using namespace vellora;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const int kRounds = bench::sized(3, 1);
const char* const kToken = "demo-token";

class BenchServices final : public ApplicationServices {
public:
    VLPersistenceController* persistenceController() const override { return &store; }
    void updateAutologoutTimer() override {}
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override { return QStringLiteral("v.bench"); }

    mutable VLPersistenceController store{{}};
};

// Resident memory now and its peak since the last reset, in bytes.
qint64 statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
    }
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk(static_cast<int>(kMiB), '\0');
    for (qint64 written = 0; written < size; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
    }
}

// Runs the event loop until the job of `member` is over, asking the engine
// on each of its progress notifications, as the main window does; never
// polling, which would keep the GUI thread busy and slow the transfers that
// it feeds.
bool waitForJob(VLFileUploadService& engine, FileUpload* member) {
    QEventLoop loop;
    QObject observer;
    bool finished = engine.isUploadingJobFinishedIncludingUploadFile(member);
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), &observer, [&](const Notification&) {
            if (!finished && engine.isUploadingJobFinishedIncludingUploadFile(member)) {
                finished = true;
                loop.quit();
            }
        });
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);
    if (!finished) loop.exec();
    return finished;
}

struct Measure {
    double seconds = 0;
    double peakMiB = 0;
};

// The engine sends every file as one job; a file over the size limit goes
// straight to its attempt, as a job would send it were the limit higher.
Measure runEngine(VLPersistenceController& store, VLFileUploadService& engine, Client* client, Directory* root,
                  const QStringList& paths) {
    QList<FileUpload*> uploads;
    for (const QString& path : paths) {
        auto* upload = managedobject::vl_newInContext<FileUpload>(store.managedObjectContext());
        upload->updateWithPath(path, static_cast<quint64>(QFileInfo(path).size()));
        upload->setClient(client);
        upload->setRemoteRootDir(root);
        uploads << upload;
    }
    const qint64 idle = statusField("VmRSS");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    if (paths.size() == 1 && !uploads.first()->exceptionMessage().isEmpty()) {
        FileUpload* big = uploads.first();
        const QString job = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        big->setUploadJobId(job);
        big->setStatus(FileUpload::Uploading);
        big->setRetryCountRemain(0);
        engine.startFileUploadByID(big->objectID(), job, true);
    } else {
        engine.uploadFiles(uploads, true, 0);
    }
    if (!waitForJob(engine, uploads.first())) qFatal("the engine did not finish");
    // The peak was reset to the resident size just before the run; it can
    // only read below the idle size when pages were given back meanwhile.
    Measure measure{timer.elapsed() / 1000.0, std::max<qint64>(0, statusField("VmHWM") - idle) / double(kMiB)};
    for (FileUpload* upload : uploads) {
        if (upload->status() != FileUpload::Done)
            qFatal("%s ended in status %lld: %s", qPrintable(upload->fileName()), upload->status(),
                   qPrintable(upload->uploadErrorString()));
    }
    return measure;
}

// curl, one blob at a time over one connection, then the same batch.
double runCurl(int port, const QStringList& paths) {
    CURL* curl = curl_easy_init();
    const std::string host = "Host: demo.portal.test:" + std::to_string(port);
    curl_slist* headers = curl_slist_append(nullptr, host.c_str());
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/";

    QElapsedTimer timer;
    timer.start();
    std::string documents;
    for (const QString& path : paths) {
        curl_mime* mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        curl_mime_filedata(part, QFile::encodeName(path).constData());
        curl_mime_type(part, "application/octet-stream");
        const std::string url = base + "blobs?auth_token=" + kToken;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        answer.clear();
        if (curl_easy_perform(curl) != CURLE_OK) qFatal("curl upload failed");
        curl_mime_free(mime);
        const auto at = answer.find("\"signed_id\":\"");
        const auto end = answer.find('"', at + 13);
        if (!documents.empty()) documents += ",";
        documents += R"({"blob_signed_id":")" + answer.substr(at + 13, end - at - 13) +
                     R"(","name":"curl.bin","notes":"","doc_dir_id":1003})";
    }
    const std::string batch = R"({"documents":[)" + documents + "]}";
    const std::string url = base + "clients/101/documents/batch_create?auth_token=" + kToken;
    curl_slist* jsonHeaders =
        curl_slist_append(curl_slist_append(nullptr, host.c_str()), "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, jsonHeaders);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, batch.c_str());
    if (curl_easy_perform(curl) != CURLE_OK) qFatal("curl batch failed");
    const double seconds = timer.elapsed() / 1000.0;
    curl_slist_free_all(jsonHeaders);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return seconds;
}

// The curl program sending the files four at once, each over a connection
// of its own, then the same batch as above.
double runParallelCurl(int port, const QStringList& paths) {
    const QString host = QStringLiteral("Host: demo.portal.test:%1").arg(port);
    const QString base = QStringLiteral("http://127.0.0.1:%1/api/v1/").arg(port);
    QStringList arguments = {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("4"),
                             QStringLiteral("-sS"), QStringLiteral("--fail")};
    for (const QString& path : paths) {
        if (path != paths.first()) arguments << QStringLiteral("--next");
        arguments << QStringLiteral("-H") << host << QStringLiteral("-F")
                  << QStringLiteral("file=@%1;type=application/octet-stream").arg(path)
                  << base + QStringLiteral("blobs?auth_token=") + QString::fromLatin1(kToken);
    }
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        qFatal("curl --parallel failed: %s", curl.readAllStandardError().constData());
    const std::string answers = curl.readAllStandardOutput().toStdString();
    std::string documents;
    for (auto at = answers.find("\"signed_id\":\""); at != std::string::npos;
         at = answers.find("\"signed_id\":\"", at + 1)) {
        const auto end = answers.find('"', at + 13);
        if (!documents.empty()) documents += ",";
        documents += R"({"blob_signed_id":")" + answers.substr(at + 13, end - at - 13) +
                     R"(","name":"curl4.bin","notes":"","doc_dir_id":1003})";
    }
    QProcess batch;
    batch.start(
        QStringLiteral("curl"),
        {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
         QStringLiteral("-H"), host, QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
         QStringLiteral("--data-binary"), QString::fromStdString(R"({"documents":[)" + documents + "]}"),
         base + QStringLiteral("clients/101/documents/batch_create?auth_token=") + QString::fromLatin1(kToken)});
    if (!batch.waitForFinished(-1) || batch.exitCode() != 0) qFatal("curl batch failed");
    const double seconds = timer.elapsed() / 1000.0;
    if (std::count(documents.begin(), documents.end(), '{') != paths.size()) qFatal("curl --parallel lost files");
    return seconds;
}

void print(const char* name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// One case in this process: the engine, then curl, on the files of `folder`.
int runCase(const std::string& name, const QString& folder) {
    curl_global_init(CURL_GLOBAL_DEFAULT);

    bench::PortalProgram portal(QStringLiteral(VL_PORTAL_FIXTURES "/demo.json"));
    const int port = portal.port();

    BenchServices services;
    ApplicationServices::setShared(&services);
    ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
    ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
    VLAPIClient::setFirmName(QStringLiteral("demo"));

    QStringList paths;
    const QDir dir(folder);
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) paths << dir.filePath(file);

    VLPersistenceController& store = services.store;
    auto* user = managedobject::vl_newInContext<User>(store.managedObjectContext());
    user->setAuthToken(QString::fromLatin1(kToken));
    VLFileUploadService engine;
    auto* client = managedobject::vl_newInContext<Client>(store.managedObjectContext());
    client->setId_(101);
    auto* root = managedobject::vl_newInContext<Directory>(store.managedObjectContext());
    root->setId_(1003);
    root->setName(QStringLiteral("Source Documents"));
    root->setKind(QStringLiteral("source"));
    client->addRootDirsObject(root);

    const Measure measure = runEngine(store, engine, client, root, paths);
    const double curlSeconds = runCurl(port, paths);
    const double curl4Seconds = runParallelCurl(port, paths);
    print((name + "_curl_over_engine").c_str(), curlSeconds / measure.seconds, "ratio");
    print((name + "_curl4_over_engine").c_str(), curl4Seconds / measure.seconds, "ratio");
    print((name + "_peak_mib").c_str(), measure.peakMiB, "MiB");
    print((name + "_engine_seconds").c_str(), measure.seconds, "s");
    print((name + "_curl_seconds").c_str(), curlSeconds, "s");
    print((name + "_curl4_seconds").c_str(), curl4Seconds, "s");

    ApplicationServices::setShared(nullptr);
    portal.stop();
    curl_global_cleanup();
    return 0;
}

}  // namespace

// Without arguments: writes the files, then runs each case in a new process
// of this program (`--case NAME FOLDER`).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--case"))
        return runCase(arguments[2].toStdString(), arguments[3]);

    QTemporaryDir files;
    const QString small = files.filePath(QStringLiteral("small"));
    const QString big = files.filePath(QStringLiteral("big"));
    QDir().mkpath(small);
    QDir().mkpath(big);
    for (int i = 0; i < bench::sized(200, 5); ++i)
        writeRandomFile(QDir(small).filePath(QStringLiteral("file-%1.bin").arg(i, 3, 10, QLatin1Char('0'))), kMiB);
    writeRandomFile(QDir(big).filePath(QStringLiteral("big.bin")), bench::sized(256, 4) * kMiB);

    const std::pair<const char*, QString> cases[] = {{"upload_200x1MiB", small}, {"upload_256MiB", big}};
    for (const auto& [name, folder] : cases) bench::printMedianFiguresOfCase(name, {folder}, kRounds);
    return 0;
}
