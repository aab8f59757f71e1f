#include "shell/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

namespace vellora {
namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";

// The service's "Notify", "CloseNotification" and "ActionInvoked".
class FreedesktopNotifications final : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    FreedesktopNotifications() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                        QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        }
    }

    void deliver(const QString& title, const QString& body) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                           QString::fromLatin1(kInterface), QStringLiteral("Notify"));
        // The body is markup to some servers: ours is escaped to plain text.
        call << QStringLiteral("Vellora") << uint(0) << QStringLiteral("vellora") << title << body.toHtmlEscaped()
             << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap{} << int(-1);
        QPointer<FreedesktopNotifications> self(this);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, watcher] {
            watcher->deleteLater();
            QDBusPendingReply<uint> reply = *watcher;
            if (self && reply.isValid()) self->ids_.insert(reply.value());
        });
    }

    void removeAllDelivered() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        for (uint id : std::as_const(ids_)) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                               QString::fromLatin1(kInterface), QStringLiteral("CloseNotification"));
            call << id;
            bus.asyncCall(call);
        }
        ids_.clear();
    }

private slots:
    void onActionInvoked(uint id, const QString&) {
        if (ids_.contains(id)) activated();
    }

private:
    QSet<uint> ids_;
};

}  // namespace

std::shared_ptr<DesktopNotifications> DesktopNotifications::makeFreedesktop() {
    return std::make_shared<FreedesktopNotifications>();
}

}  // namespace vellora

#include "DesktopNotifications.moc"
