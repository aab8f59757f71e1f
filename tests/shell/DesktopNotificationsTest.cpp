// The freedesktop notifications over the real session bus, against a fake
// notification service on a connection of its own that answers "Notify"
// only when the test says: a click that comes before the answer still
// counts, and a notification replaced before its answer is closed.

#include "shell/DesktopNotifications.h"

#include "PortalFixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

namespace vellora::test {

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QDBusMessage message;
        uint replacesId;
    };
    QList<Call> calls;
    QList<uint> closed;

    // Answers the oldest unanswered "Notify" with the id.
    void answer(uint id) {
        Call call = calls.takeFirst();
        bus().send(call.message.createReply(QVariant::fromValue(id)));
    }
    void click(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        bus().send(signal);
    }
    static QDBusConnection bus() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    }

public slots:
    uint Notify(const QString&, uint replacesId, const QString&, const QString&, const QString&, const QStringList&,
                const QVariantMap&, int) {
        setDelayedReply(true);
        calls.append({message(), replacesId});
        return 0;
    }
    void CloseNotification(uint id) { closed.append(id); }
};

namespace {

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        QDBusConnection bus = FakeNotificationService::bus();
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        notifications = DesktopNotifications::makeFreedesktop();
        notifications->setActivatedHandler([this] { ++clicks; });
    }
    void TearDown() override {
        notifications.reset();
        QDBusConnection bus = FakeNotificationService::bus();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    FakeNotificationService service;
    std::shared_ptr<DesktopNotifications> notifications;
    int clicks = 0;
};

TEST_F(DesktopNotificationsTest, AClickBeforeTheServiceNamesTheNotificationStillActivates) {
    notifications->deliver(QStringLiteral("Vellora"), QStringLiteral("Bulk upload has been finished."));
    ASSERT_TRUE(waitUntil([this] { return service.calls.size() == 1; }));
    service.click(7);
    QTest::qWait(50);
    service.answer(7);
    ASSERT_TRUE(waitUntil([this] { return clicks == 1; }));
    // Another's click, or a second signal for the same, does nothing more.
    service.click(99);
    QTest::qWait(50);
    EXPECT_EQ(clicks, 1);
}

TEST_F(DesktopNotificationsTest, ANotificationReplacedBeforeItsIdArrivesIsClosedAndTheNextReplacesTheLast) {
    notifications->deliver(QStringLiteral("Vellora"), QStringLiteral("first"));
    notifications->deliver(QStringLiteral("Vellora"), QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([this] { return service.calls.size() == 2; }));
    service.answer(8);
    service.answer(9);
    ASSERT_TRUE(waitUntil([this] { return service.closed.contains(8u); }));
    EXPECT_FALSE(service.closed.contains(9u));
    // Known by now: the next one takes the shown one's place.
    notifications->deliver(QStringLiteral("Vellora"), QStringLiteral("third"));
    ASSERT_TRUE(waitUntil([this] { return service.calls.size() == 1; }));
    EXPECT_EQ(service.calls.first().replacesId, 9u);
    service.answer(9);
    // A click on the old, closed one does nothing.
    service.click(8);
    QTest::qWait(50);
    EXPECT_EQ(clicks, 0);
    notifications->removeAllDelivered();
    ASSERT_TRUE(waitUntil([this] { return service.closed.contains(9u); }));
}

}  // namespace
}  // namespace vellora::test

#include "DesktopNotificationsTest.moc"
