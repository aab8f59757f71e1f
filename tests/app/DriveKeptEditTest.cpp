// The real drive tells the app of an edit it could not send: over a real
// FUSE mount of the fake portal, a save the portal refuses reaches the app
// as the notification the shell turns into a desktop notification, naming
// the document and the file that keeps the edit (first the drive's cache,
// then, once the drive is disconnected, the recovery folder). One test per
// program: the drive's REST client is pointed at this test's portal once
// for the process.

#include "Keychain.h"
#include "PortalFixture.h"
#include "SessionTestSupport.h"
#include "filesystem/UserFileSystem.h"
#include "foundation/InternalConstants.h"
#include "services/network/Error.h"
#include "services/network/VLAPIClient.h"
#include "services/session/DriveFileSystem.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

namespace vellora::test {
namespace {

struct Outcome {
    bool done = false;
    std::optional<Error> error;
};

struct Told {
    QString path;
    QString keptAt;
    bool recovered = false;
};

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DriveKeptEditTest : public PortalFixture {};

TEST_F(DriveKeptEditTest, AnEditThePortalRefusedIsToldWithWhereItIsKept) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    PrivateConfigHome home;
    QTemporaryDir scratch;
    fuse::internal::Constants::setCacheDir(
        std::filesystem::path(scratch.filePath(QStringLiteral("cache")).toStdString()));
    platform::Keychain::setShared(std::make_shared<platform::InMemoryKeychain>());
    VLUserService::setVolumeOpener([](const QUrl&) {});
    VLAPIClient::setFirmName(QStringLiteral("demo"));
    VLAuthManager().setLoginItem(VLLoginItem::initWithFirm(QStringLiteral("demo"), QStringLiteral("demo@example.com")));
    auto store =
        std::make_unique<VLPersistenceController>([](VLPersistenceController*, const std::optional<Error>&) {});
    VLUserService service(store.get());
    const QString mountPoint = scratch.filePath(QStringLiteral("Vellora"));
    VLUserService::setVelloraDriveMountPoint(mountPoint);

    QObject observer;
    QList<Told> told;
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VLDriveDidKeepUnsentEditNotification), &observer, [&told](const Notification& n) {
            told.append({n.userInfo.value(QString::fromLatin1(VLDriveKeptEditPathKey)).toString(),
                         n.userInfo.value(QString::fromLatin1(VLDriveKeptEditLocationKey)).toString(),
                         n.userInfo.value(QString::fromLatin1(VLDriveKeptEditRecoveredKey)).toBool()});
        });

    Outcome connected;
    service.connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"), [&connected](const std::optional<Error>& e) {
        connected = {true, e};
    });
    ASSERT_TRUE(waitUntil([&] { return connected.done; }));
    ASSERT_FALSE(connected.error) << connected.error->localizedDescription().toStdString();

    // Every upload refused: the save fails, and the edit stays here.
    portal::Fault refused;
    refused.method = "POST";
    refused.path = "/api/v1/blobs";
    refused.nth = 0;
    refused.status = 500;
    refused.body = "{}";
    portal->addFault(refused);
    const QByteArray edit = "an edit the portal would not take\n";
    const std::string file = (mountPoint + QStringLiteral("/Alice Smith/Source Documents/Receipts.txt")).toStdString();
    // The file is written off the GUI thread, which keeps handling the
    // drive's news meanwhile.
    std::atomic<int> closeError{-1};
    std::thread writer([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) {
            closeError = 1000 + errno;
            return;
        }
        const bool wrote = ::write(fd, edit.constData(), edit.size()) == edit.size();
        closeError = !wrote ? 2000 : ::close(fd) == 0 ? 0 : errno;
    });
    EXPECT_TRUE(waitUntil([&] { return closeError != -1; }, 60000));
    writer.join();
    EXPECT_EQ(closeError.load(), EIO) << "the close reports the refused save";

    const QString drivePath = QStringLiteral("/Alice Smith/Source Documents/Receipts.txt");
    EXPECT_TRUE(waitUntil([&] { return !told.isEmpty(); }, 20000)) << "the app is told of the kept edit";
    const int toldWhileMounted = told.size();
    if (toldWhileMounted == 1) {
        EXPECT_EQ(told.front().path, drivePath);
        EXPECT_FALSE(told.front().recovered);
        EXPECT_EQ(contentOf(told.front().keptAt), edit) << told.front().keptAt.toStdString();
    }

    // Disconnecting moves the edit to the recovery folder, and says so.
    Outcome disconnected;
    VLUserService::disconnectVelloraDriveIntentioned(true, [&disconnected](const std::optional<Error>& e) {
        disconnected = {true, e};
    });
    ASSERT_TRUE(waitUntil([&] { return disconnected.done; }, 60000));
    EXPECT_FALSE(disconnected.error);
    ASSERT_TRUE(waitUntil([&] { return told.size() > toldWhileMounted; }, 20000));
    EXPECT_EQ(toldWhileMounted, 1);
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(told.back().path, drivePath);
    EXPECT_TRUE(told.back().recovered);
    EXPECT_TRUE(told.back().keptAt.startsWith(home.root() + QStringLiteral("/data/Vellora/Recovered/")))
        << told.back().keptAt.toStdString();
    EXPECT_TRUE(told.back().keptAt.endsWith(QStringLiteral("/Alice Smith/Source Documents/Receipts.txt")))
        << told.back().keptAt.toStdString();
    EXPECT_EQ(contentOf(told.back().keptAt), edit);

    VLUserService::setVolumeOpener(nullptr);
    VLUserService::setVelloraDriveMountPoint(QString());
    platform::Keychain::setShared(nullptr);
    fuse::internal::Constants::setCacheDir(std::nullopt);
}

}  // namespace
}  // namespace vellora::test
