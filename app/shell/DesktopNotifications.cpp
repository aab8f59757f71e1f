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

#include <optional>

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
        // The new one takes the place of the one shown, when its id is known.
        call << QStringLiteral("Vellora") << shownId_ << QStringLiteral("vellora") << title << body.toHtmlEscaped()
             << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap{} << int(-1);
        const quint64 serial = ++lastSerial_;
        ++pendingCalls_;
        QPointer<FreedesktopNotifications> self(this);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, watcher, serial] {
            watcher->deleteLater();
            if (!self) return;
            QDBusPendingReply<uint> reply = *watcher;
            self->answered(serial, reply.isValid() ? std::optional<uint>(reply.value()) : std::nullopt);
        });
    }

    void removeAllDelivered() override {
        // The ones still unanswered are closed when their ids arrive.
        closeBefore_ = lastSerial_ + 1;
        if (shownId_ != 0) close(shownId_);
        shownId_ = 0;
        clickedEarly_.clear();
    }

private slots:
    void onActionInvoked(uint id, const QString&) {
        if (id != 0 && id == shownId_) {
            activated();
        } else if (pendingCalls_ > 0) {
            // The service may tell of a click before it names the
            // notification: kept until the answer shows whether it is ours.
            clickedEarly_.insert(id);
        }
    }

private:
    void answered(quint64 serial, std::optional<uint> id) {
        if (pendingCalls_ > 0) --pendingCalls_;
        const bool clicked = id && clickedEarly_.remove(*id);
        if (pendingCalls_ == 0) clickedEarly_.clear();
        if (!id || *id == 0) return;
        // Replaced (or removed) while its id was on its way: it goes.
        if (serial < closeBefore_ || serial < newestAnswered_) {
            if (*id != shownId_) close(*id);
            return;
        }
        newestAnswered_ = serial;
        if (shownId_ != 0 && shownId_ != *id) close(shownId_);
        shownId_ = *id;
        if (clicked) activated();
    }

    void close(uint id) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                           QString::fromLatin1(kInterface), QStringLiteral("CloseNotification"));
        call << id;
        bus.asyncCall(call);
    }

    // The newest notification the service has named (0: none).
    uint shownId_ = 0;
    quint64 lastSerial_ = 0;
    quint64 newestAnswered_ = 0;
    quint64 closeBefore_ = 0;
    int pendingCalls_ = 0;
    QSet<uint> clickedEarly_;
};

}  // namespace

std::shared_ptr<DesktopNotifications> DesktopNotifications::makeFreedesktop() {
    return std::make_shared<FreedesktopNotifications>();
}

}  // namespace vellora

#include "DesktopNotifications.moc"
