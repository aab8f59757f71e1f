#include "services/session/VelloraDriveFileSystem.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <mutex>

#include "filesystem/VelloraFileSystem.h"
#include "rest/ApiClient.h"
#include "services/network/ServerConfiguration.h"

namespace vellora {
namespace {

// Runs drive outcomes on the GUI thread: at once when already there (a
// refusal answers before mount() returns), else queued to it.
void postToGuiThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

void VelloraDriveFileSystem::configureDriveClient() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto configuration = fuse::ApiClientConfiguration::defaults();
        const QUrl server = ServerConfiguration::serverUrl();
        if (server.isValid() && !server.host().isEmpty()) {
            configuration.serverUrl = server.toString(QUrl::RemovePath | QUrl::RemoveQuery).toStdString();
            if (const auto target = ServerConfiguration::connectTargetForHost(server.host())) {
                configuration.hostMappings.push_back({"", 0, target->address.toStdString(), target->port});
            }
        }
        fuse::ApiClient::setStandartConfiguration(configuration);
    });
}

VelloraDriveFileSystem::VelloraDriveFileSystem() {
    configureDriveClient();
    drive_ = std::make_unique<fuse::VelloraFileSystem>(postToGuiThread);
    // Every edit the drive keeps is told on the GUI thread, also one kept
    // while this object goes (its unmount moves the cache's edits).
    drive_->setKeptFileHandler([](const fuse::VelloraFileSystem::KeptFile& kept) {
        postKeptEdit(QString::fromStdString(kept.volumePath), QString::fromStdString(kept.keptAt.string()),
                     kept.recovered, kept.besideNewer);
    });
}

VelloraDriveFileSystem::~VelloraDriveFileSystem() = default;

bool VelloraDriveFileSystem::mounted() const {
    return drive_->mounted();
}

void VelloraDriveFileSystem::mount(const QString& path, const QString& authToken, const QString& firm,
                                   const std::optional<fuse::SessionActor>& actor, Completion completion) {
    drive_->mount(path.toStdString(), authToken.toStdString(), firm.toStdString(), actor,
                  [completion = std::move(completion)](std::optional<fuse::FoundationError> error) {
                      if (!completion) return;
                      completion(error ? std::optional<Error>(errorFrom(*error)) : std::nullopt);
                  });
}

void VelloraDriveFileSystem::unmountWithCompletion(Completion completion) {
    drive_->unmount([completion = std::move(completion)](std::optional<fuse::FoundationError> error) {
        if (!completion) return;
        completion(error ? std::optional<Error>(errorFrom(*error)) : std::nullopt);
    });
}

}  // namespace vellora
