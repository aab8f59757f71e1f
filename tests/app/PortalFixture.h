#pragma once

// The app's network tests: the fake portal on 127.0.0.1, the app pointed at
// it as "http://portal.test:PORT" with the firm "demo", and the shell's
// services replaced by a recording fake.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FakePortal.h"
#include "StoreApplicationServices.h"
#include "services/network/PortalOutage.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/session/ApplicationServices.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <QNetworkAccessManager>

namespace vellora::test {

// The shell as the network code sees it: a real record store whose signed-in
// user carries the token and the firm, and a counter for the sign-out timer.
class RecordingApplicationServices final : public ApplicationServices {
public:
    VLPersistenceController* persistenceController() const override { return &controller; }
    void updateAutologoutTimer() override { ++autologoutUpdates; }
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override { return QStringLiteral("v.1.0"); }

    // Signs a user in with this token (none: signs out).
    void setToken(const QString& token) {
        auto* context = controller.managedObjectContext();
        User* user = VLUserService::currentlyLoggedInUserWithPersistenceController(&controller);
        if (token.isEmpty()) {
            if (user) context->deleteObject(user);
            return;
        }
        if (!user) user = managedobject::vl_newInContext<User>(context);
        user->setAuthToken(token);
    }
    void setPrimaryDomain(const QString& domain) {
        setToken(authToken().isEmpty() ? QStringLiteral("t") : authToken());
        User* user = VLUserService::currentlyLoggedInUserWithPersistenceController(&controller);
        if (!user->firm()) user->setFirm(managedobject::vl_newInContext<Firm>(controller.managedObjectContext()));
        user->firm()->setPrimaryDomain(domain);
    }

    mutable VLPersistenceController controller{{}};
    int autologoutUpdates = 0;
};

class PortalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port = portal->start();
        ASSERT_GT(port, 0);
        ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
        ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
        VLAPIClient::setFirmName(QStringLiteral("demo"));
        // Each test's portal starts with the demo token valid again.
        VLAPIClient::forgetEndedSessions();
        // Nor does an outage an earlier test met in this process.
        PortalOutage::shared().reset();
        VLAPIClient::setDefaultTimeoutInterval(std::chrono::seconds(10));
        services.setToken(QStringLiteral("demo-token"));
        ApplicationServices::setShared(&services);
    }
    void TearDown() override {
        // Every answer queues a re-arm of the sign-out timer for after its
        // completion: it is delivered here, to this test's services, and not
        // to the next test's once that test waits.
        QCoreApplication::sendPostedEvents();
        ApplicationServices::setShared(nullptr);
        VLAPIClient::setFirmName(std::nullopt);
        VLAPIClient::setDefaultTimeoutInterval(std::chrono::seconds(60));
        ServerConfiguration::reset();
        // Idle keep-alive connections would hold the portal's workers.
        VLAPIClient::clearConnectionCaches();
        if (portal) portal->stop();
    }

    // The requests the portal received, without the ones tests make on their own.
    std::vector<portal::RecordedRequest> requests() const { return portal->requests(); }

    std::unique_ptr<portal::FakePortal> portal;
    int port = 0;
    RecordingApplicationServices services;
};

}  // namespace vellora::test
