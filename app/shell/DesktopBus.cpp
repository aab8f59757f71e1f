/*
 * Connects the app to the session bus in both directions. The constructor claims the service name,
 * exports this object and subscribes to three signals; the destructor undoes this. Incoming calls
 * and signals go straight to the delegate, while sendOpenFiles is the calling side of the same
 * contract and delivers paths to whichever process owns the name.
 */
#include "shell/DesktopBus.h"

#include "shell/AppDelegate.h"
#include "shell/ShellBusContract.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace vellora {
namespace {

QString text(const char* value) {
    return QString::fromLatin1(value);
}

}  // namespace

// Without a session bus the object stays inert. The slots use the delegate without a null check,
// so it must stay valid while they can be called.
DesktopBus::DesktopBus(AppDelegate* delegate) : delegate_(delegate) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The object is exported only once the name is obtained; the signal subscriptions below are
    // made either way.
    registered_ = bus.registerService(text(bus::kServiceName)) &&
                  bus.registerObject(text(bus::kObjectPath), this, QDBusConnection::ExportScriptableSlots);
    // Any sender, any path: the signals come from outside programs.
    bus.connect(QString(), QString(), text(bus::kInterface), text(bus::kPrinterSignal), this,
                SLOT(onPrinter(QString, QString)));
    bus.connect(QString(), QString(), text(bus::kInterface), text(bus::kActivateSignal), this, SLOT(onActivate()));
    bus.connect(QString(), QString(), text(bus::kInterface), text(bus::kFinderSyncSignal), this,
                SLOT(onFinderSync(QStringList)));
}

DesktopBus::~DesktopBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Each disconnect repeats the arguments of its connect, which is how Qt finds the subscription
    // to remove.
    bus.disconnect(QString(), QString(), text(bus::kInterface), text(bus::kPrinterSignal), this,
                   SLOT(onPrinter(QString, QString)));
    bus.disconnect(QString(), QString(), text(bus::kInterface), text(bus::kActivateSignal), this, SLOT(onActivate()));
    bus.disconnect(QString(), QString(), text(bus::kInterface), text(bus::kFinderSyncSignal), this,
                   SLOT(onFinderSync(QStringList)));
    if (registered_) {
        bus.unregisterObject(text(bus::kObjectPath));
        bus.unregisterService(text(bus::kServiceName));
    }
}

bool DesktopBus::sendOpenFiles(const QStringList& paths) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(text(bus::kServiceName), text(bus::kObjectPath),
                                                       text(bus::kInterface), text(bus::kOpenFilesMethod));
    call << paths;
    // Blocks the caller for up to ten seconds. An error or a time-out gives false; true means the
    // call was answered, not that the paths were accepted, as OpenFiles returns nothing.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void DesktopBus::OpenFiles(const QStringList& paths) {
    delegate_->handleOpenFilesRequest(paths);
}

void DesktopBus::onPrinter(const QString& spoolFilePath, const QString& fileName) {
    delegate_->handlePrinterDocument(spoolFilePath, fileName);
}

void DesktopBus::onActivate() {
    delegate_->handleActivate();
}

void DesktopBus::onFinderSync(const QStringList& paths) {
    delegate_->handleFinderSyncPaths(paths);
}

}  // namespace vellora
