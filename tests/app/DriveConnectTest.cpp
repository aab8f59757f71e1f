// The session connects the real drive: VelloraFileSystem mounts the fake
// portal's demo firm through FUSE, the files are there, and the disconnect
// unmounts it, or, while files on it are open, says which. One test per
// program: the drive's REST client is pointed at this test's portal once for
// the process.

#include "Keychain.h"
#include "PortalFixture.h"
#include "SessionTestSupport.h"
#include "catalogue/DataStack.h"
#include "filesystem/UserFileSystem.h"
#include "services/network/Error.h"
#include "services/network/VLAPIClient.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace vellora::test {
namespace {

struct Outcome {
    bool done = false;
    std::optional<Error> error;
};

class DriveConnectTest : public PortalFixture {};

TEST_F(DriveConnectTest, ConnectingTheDriveShowsTheFirmsClientsAndDisconnectingUnmounts) {
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        GTEST_SKIP() << "FUSE is not usable here: " << fuse::message(*problem);
    }
    PrivateConfigHome home;
    QTemporaryDir scratch;
    platform::Keychain::setShared(std::make_shared<platform::InMemoryKeychain>());
    QList<QUrl> opened;
    VLUserService::setVolumeOpener([&opened](const QUrl& url) { opened.append(url); });
    VLAPIClient::setFirmName(QStringLiteral("demo"));
    VLAuthManager().setLoginItem(VLLoginItem::initWithFirm(QStringLiteral("demo"), QStringLiteral("demo@example.com")));
    auto store =
        std::make_unique<VLPersistenceController>([](VLPersistenceController*, const std::optional<Error>&) {});
    VLUserService service(store.get());

    // A folder already there, and one the connect has to make first (a
    // fresh account has no ~/Vellora).
    ASSERT_TRUE(QDir(scratch.path()).mkdir(QStringLiteral("existing")));
    for (const char* folder : {"existing", "missing"}) {
        SCOPED_TRACE(folder);
        QDir mountPoint(scratch.filePath(QString::fromUtf8(folder)));
        VLUserService::setVelloraDriveMountPoint(mountPoint.path());
        opened.clear();

        Outcome connected;
        service.connectVelloraDriveWithAuthToken(QStringLiteral("demo-token"),
                                                 [&connected](const std::optional<Error>& e) {
                                                     connected = {true, e};
                                                 });
        ASSERT_TRUE(waitUntil([&] { return connected.done; }));
        ASSERT_FALSE(connected.error) << connected.error->localizedDescription().toStdString();
        EXPECT_TRUE(service.isVelloraDriveConnected());
        EXPECT_TRUE(fuse::UserFileSystem::isMountPoint(mountPoint.path().toStdString()));
        EXPECT_EQ(opened.size(), 1);
        // The catalogue of this mount, which nothing may keep once it is
        // disconnected.
        const std::weak_ptr<fuse::DataStack> catalogue = fuse::DataStack::defaultStack();

        // The firm's clients are the drive's top folders; a document reads back.
        const QStringList clients = QDir(mountPoint.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_TRUE(clients.contains(QStringLiteral("Alice Smith"))) << clients.join(u',').toStdString();
        QFile notes(mountPoint.path() + QStringLiteral("/Alice Smith/Shared Notes/Meeting notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        EXPECT_TRUE(notes.readAll().startsWith("Meeting notes"));
        notes.close();

        // Busy: a file held open here and a program working in a client's
        // folder. The refusal names both and says what to do.
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        QProcess worker;
        worker.setWorkingDirectory(mountPoint.path() + QStringLiteral("/Alice Smith"));
        worker.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        ASSERT_TRUE(worker.waitForStarted());
        Outcome refused;
        VLUserService::disconnectVelloraDriveIntentioned(true, [&refused](const std::optional<Error>& e) {
            refused = {true, e};
        });
        ASSERT_TRUE(waitUntil([&] { return refused.done; }));
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code(), 211);
        const QString message = refused.error->localizedDescription();
        EXPECT_TRUE(message.contains(QStringLiteral("Alice Smith/Shared Notes/Meeting notes.txt (open in ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Alice Smith (folder in use by sleep)"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Close them and try again."))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("fusermount3"))) << message.toStdString();
        EXPECT_TRUE(fuse::UserFileSystem::isMountPoint(mountPoint.path().toStdString()));
        worker.kill();
        worker.waitForFinished();
        notes.close();

        Outcome disconnected;
        VLUserService::disconnectVelloraDriveIntentioned(true, [&disconnected](const std::optional<Error>& e) {
            disconnected = {true, e};
        });
        ASSERT_TRUE(waitUntil([&] { return disconnected.done; }));
        EXPECT_FALSE(disconnected.error);
        EXPECT_FALSE(fuse::UserFileSystem::isMountPoint(mountPoint.path().toStdString()));
        EXPECT_FALSE(service.isVelloraDriveConnected());
        EXPECT_TRUE(mountPoint.exists());
        EXPECT_TRUE(catalogue.expired()) << "once disconnected, the drive's catalogue is still held by "
                                         << catalogue.use_count() << " owner(s)";
    }

    VLUserService::setVolumeOpener(nullptr);
    VLUserService::setVelloraDriveMountPoint(QString());
    platform::Keychain::setShared(nullptr);
}

}  // namespace
}  // namespace vellora::test
