#include "services/data/LastDownloadTable.h"

#include "foundation/Constants.h"

#include <QMutexLocker>
#include <QtGlobal>

namespace vellora {

namespace {

QMutex& clockMutex() {
    static QMutex mutex;
    return mutex;
}

LastDownloadTable::Clock& installedClock() {
    static LastDownloadTable::Clock clock;
    return clock;
}

}  // namespace

qint64 LastDownloadTable::freshnessMs() {
    static const qint64 freshness = [] {
        bool ok = false;
        const qint64 fromEnvironment = qEnvironmentVariable("VELLORA_DOWNLOAD_CACHE_INTERVAL_MS").toLongLong(&ok);
        return ok && fromEnvironment >= 0 ? fromEnvironment : static_cast<qint64>(VLDownloadCacheInterval * 1000.0);
    }();
    return freshness;
}

QDateTime LastDownloadTable::now() {
    LastDownloadTable::Clock clock;
    {
        QMutexLocker lock(&clockMutex());
        clock = installedClock();
    }
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void LastDownloadTable::setClock(Clock clock) {
    QMutexLocker lock(&clockMutex());
    installedClock() = std::move(clock);
}

bool LastDownloadTable::beginDownloadIfNeeded(qint64 clientId, quint64 generation) {
    const QDateTime current = now();
    QMutexLocker lock(&mutex_);
    const auto it = entries_.constFind(clientId);
    if (it != entries_.constEnd() && it->generation == generation && it->started.isValid()) {
        // Strictly less than the interval is fresh; exactly the interval
        // downloads again. After the clock was set back the entry is stale,
        // or it would hold the download back for as long as it went back.
        const qint64 elapsedMs = it->started.msecsTo(current);
        if (elapsedMs >= 0 && elapsedMs < freshnessMs()) return false;
    }
    entries_.insert(clientId, Entry{current, generation});
    return true;
}

void LastDownloadTable::forget(qint64 clientId) {
    QMutexLocker lock(&mutex_);
    entries_.remove(clientId);
}

QDateTime LastDownloadTable::lastDownloadDate(qint64 clientId) const {
    QMutexLocker lock(&mutex_);
    return entries_.value(clientId).started;
}

}  // namespace vellora
