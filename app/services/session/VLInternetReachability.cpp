#include "services/session/VLInternetReachability.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QTimer>

namespace vellora {
namespace {

std::function<bool()>& probeSlot() {
    static std::function<bool()> probe;
    return probe;
}

std::chrono::milliseconds& retryIntervalSlot() {
    static std::chrono::milliseconds interval{1000};
    return interval;
}

constexpr unsigned kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned kRouteReject = 0x0200;  // RTF_REJECT

QByteArray readProcFile(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QList<QByteArray> fields(const QByteArray& line) {
    return line.simplified().split(' ');
}

// Iface Destination Gateway Flags RefCnt Use Metric Mask ... (hex, after a
// header line).
bool ipv4DefaultRoute(const QByteArray& table) {
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = fields(lines[i]);
        if (f.size() < 8) continue;
        bool ok = false;
        const unsigned flags = f[3].toUInt(&ok, 16);
        if (!ok) continue;
        if (f[0] == "lo" || f[1] != "00000000" || f[7] != "00000000") continue;
        if ((flags & kRouteUp) && !(flags & kRouteReject)) return true;
    }
    return false;
}

// Destination PrefixLen Source SourcePrefixLen NextHop Metric RefCnt Use
// Flags Iface (hex, no header).
bool ipv6DefaultRoute(const QByteArray& table) {
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = fields(line);
        if (f.size() < 10) continue;
        bool ok = false;
        const unsigned flags = f[8].toUInt(&ok, 16);
        if (!ok) continue;
        if (f[9] == "lo" || f[0] != QByteArray(32, '0') || f[1] != "00") continue;
        if ((flags & kRouteUp) && !(flags & kRouteReject)) return true;
    }
    return false;
}

}  // namespace

bool VLInternetReachability::isInternetConnection() {
    if (probeSlot()) return probeSlot()();
    return hasDefaultRoute();
}

void VLInternetReachability::onInternetBecomeReachableExecuteBlock(QObject* owner, std::function<void()> block) {
    if (!block) return;
    if (isInternetConnection()) {
        block();
        return;
    }
    if (!owner) return;

    // The timer is the owner's child: it goes with the owner, and the block
    // it holds with it.
    auto* timer = new QTimer(owner);
    timer->setInterval(retryIntervalSlot());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, block = std::move(block)] {
        if (!isInternetConnection()) return;
        timer->stop();
        timer->deleteLater();
        // A copy: the block may end its owner, and this connection with it.
        const auto run = block;
        run();
    });
    timer->start();
}

void VLInternetReachability::setProbe(std::function<bool()> probe) {
    probeSlot() = std::move(probe);
}

void VLInternetReachability::setRetryInterval(std::chrono::milliseconds interval) {
    retryIntervalSlot() = interval;
}

bool VLInternetReachability::hasDefaultRoute(const QByteArray& ipv4Routes, const QByteArray& ipv6Routes) {
    return ipv4DefaultRoute(ipv4Routes) || ipv6DefaultRoute(ipv6Routes);
}

bool VLInternetReachability::hasDefaultRoute() {
    return hasDefaultRoute(readProcFile("/proc/net/route"), readProcFile("/proc/net/ipv6_route"));
}

}  // namespace vellora
