#pragma once

// The app's network tests: the fake portal on 127.0.0.1, the app pointed at
// it as "http://portal.test:PORT" with the firm "demo", and the shell's
// services replaced by a recording fake.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FakePortal.h"
#include "services/ApplicationServices.h"
#include "services/ServerConfiguration.h"
#include "services/VLAPIClient.h"

#include <QNetworkAccessManager>

namespace vellora::test {

class RecordingApplicationServices final : public ApplicationServices {
public:
    QString authToken() const override { return token; }
    QString firmPrimaryDomain() const override { return primaryDomain; }
    void updateAutologoutTimer() override { ++autologoutUpdates; }
    QString applicationDisplayName() const override { return QStringLiteral("Vellora"); }
    QString applicationVersionString() const override { return QStringLiteral("v.1.0"); }

    QString token;
    QString primaryDomain;
    int autologoutUpdates = 0;
};

// Runs the event loop until `done` holds; gives up after a generous guard so
// a broken test fails instead of hanging.
inline bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class PortalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port = portal->start();
        ASSERT_GT(port, 0);
        ServerConfiguration::setServerUrl(QUrl(QStringLiteral("http://portal.test:%1").arg(port)));
        ServerConfiguration::setConnectTarget(ConnectTarget{QStringLiteral("127.0.0.1"), port});
        VLAPIClient::setFirmName(QStringLiteral("demo"));
        VLAPIClient::setDefaultTimeoutInterval(std::chrono::seconds(10));
        services.token = QStringLiteral("demo-token");
        ApplicationServices::setShared(&services);
    }
    void TearDown() override {
        ApplicationServices::setShared(nullptr);
        VLAPIClient::setFirmName(std::nullopt);
        VLAPIClient::setDefaultTimeoutInterval(std::chrono::seconds(60));
        ServerConfiguration::reset();
        // Idle keep-alive connections would hold the portal's workers.
        VLAPIClient::sharedManager().clearConnectionCache();
        if (portal) portal->stop();
    }

    // The requests the portal received, without the ones tests make on their own.
    std::vector<portal::RecordedRequest> requests() const { return portal->requests(); }

    std::unique_ptr<portal::FakePortal> portal;
    int port = 0;
    RecordingApplicationServices services;
};

}  // namespace vellora::test
