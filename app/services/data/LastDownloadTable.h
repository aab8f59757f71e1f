#pragma once

// When each client's folder tree, bills or team was last downloaded. The
// controllers of one kind share one table for the whole process, so several
// screens asking for the same client within VLDownloadCacheInterval send one
// request between them. An entry counts only for the store it was made in:
// after a sign-out the next session downloads afresh.
//
// The clock is injectable so that tests can step over the cache boundary
// without waiting. A test that drives the real program cannot reach the
// clock: it starts the program with VELLORA_DOWNLOAD_CACHE_INTERVAL_MS set,
// which replaces the interval (0: every download goes to the portal).

#include <QDateTime>
#include <QHash>
#include <QMutex>

#include <functional>

namespace vellora {

class LastDownloadTable {
public:
    using Clock = std::function<QDateTime()>;

    // The time every download date is taken from; the system clock (UTC)
    // unless a test installed its own. A null clock restores the system's.
    static QDateTime now();
    static void setClock(Clock clock);

    // How long a download stays fresh: VLDownloadCacheInterval, unless the
    // program was started with VELLORA_DOWNLOAD_CACHE_INTERVAL_MS set to a
    // number of milliseconds.
    static qint64 freshnessMs();

    // True, after noting the current time for the client, when no download
    // of it started in this store generation less than the cache interval
    // ago. False (nothing noted) while the last download is still fresh.
    bool beginDownloadIfNeeded(qint64 clientId, quint64 generation);

    // Forgets the client's last download, so that the next
    // beginDownloadIfNeeded downloads whatever the interval says (a refresh
    // the user asked for).
    void forget(qint64 clientId);

    // The moment the client's last download started, or a null date.
    QDateTime lastDownloadDate(qint64 clientId) const;

private:
    struct Entry {
        QDateTime started;
        quint64 generation = 0;
    };

    mutable QMutex mutex_;
    QHash<qint64, Entry> entries_;
};

}  // namespace vellora
