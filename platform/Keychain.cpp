/*
 * Reads, writes and removes secrets in the desktop's keyring through QtKeychain, or in a hash in
 * memory. Each keyring call builds a job on the stack, and `run` blocks on it in a local event
 * loop, then turns its error into a `Status`. That loop runs inside `waitForAnswer`, which tells
 * the observers when the answer is slow. The mutex guards just the shared keychain's slot; the
 * observers and the delay have no lock.
 */
#include "Keychain.h"

#include <mutex>

#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace vellora::platform {
namespace {

std::mutex sharedMutex;
std::shared_ptr<Keychain>& sharedSlot() {
    static std::shared_ptr<Keychain> keychain;
    return keychain;
}

// Four different errors become `AccessDenied`, so a missing backend and a dismissed prompt look
// the same to callers.
Keychain::Status statusOf(const QKeychain::Job& job) {
    switch (job.error()) {
        case QKeychain::NoError:
            return Keychain::Success;
        case QKeychain::EntryNotFound:
            return Keychain::ItemNotFound;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return Keychain::AccessDenied;
        default:
            return Keychain::Failure;
    }
}

// The newline keeps pairs apart: "a" with "bc" and "ab" with "c" would both be "abc" without it.
// This holds while services contain no newline.
QString itemKey(const QString& service, const QString& key) {
    return service + QLatin1Char('\n') + key;
}

// The slow-answer observers and delay; used on the window's thread only.
QMap<int, Keychain::SlowAnswerObserver>& slowAnswerObservers() {
    static QMap<int, Keychain::SlowAnswerObserver> observers;
    return observers;
}
std::chrono::milliseconds& slowAnswerDelaySlot() {
    static std::chrono::milliseconds delay{3000};
    return delay;
}

void tellSlowAnswerObservers(bool waiting) {
    // A copy: an observer may add or remove one.
    const QList<Keychain::SlowAnswerObserver> observers = slowAnswerObservers().values();
    for (const auto& observer : observers)
        if (observer) observer(waiting);
}

// Runs the job to its end in a local loop and gives its status.
Keychain::Status run(QKeychain::Job& job) {
    // The job lives on the caller's stack, so it must not delete itself when finished.
    job.setAutoDelete(false);
    // The whole point of the keyring: no plain-text copy, ever.
    job.setInsecureFallback(false);
    Keychain::waitForAnswer([&job] {
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        // Clicks and keys stay queued until the answer, but timers and other events still run, so
        // other code can run before this returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
    return statusOf(job);
}

}  // namespace

// Made on first use, and again after `setShared(nullptr)`. A caller's pointer keeps its keychain
// alive if another replaces it.
std::shared_ptr<Keychain> Keychain::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<SecretServiceKeychain>();
    return slot;
}

void Keychain::setShared(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(keychain);
}

int Keychain::addSlowAnswerObserver(SlowAnswerObserver observer) {
    // Ids start at 1 and are not reused, so a stale id cannot remove a later observer.
    static int lastId = 0;
    slowAnswerObservers().insert(++lastId, std::move(observer));
    return lastId;
}

void Keychain::removeSlowAnswerObserver(int id) {
    slowAnswerObservers().remove(id);
}

std::chrono::milliseconds Keychain::slowAnswerDelay() {
    return slowAnswerDelaySlot();
}

void Keychain::setSlowAnswerDelay(std::chrono::milliseconds delay) {
    slowAnswerDelaySlot() = delay;
}

// With a 3000 ms delay, an answer after 2 s tells nobody; one after 5 s tells true at 3 s and
// false at 5 s.
void Keychain::waitForAnswer(const std::function<void()>& wait) {
    // The timer fires inside the wait's own loop, which runs timers.
    bool told = false;
    QTimer slow;
    slow.setSingleShot(true);
    QObject::connect(&slow, &QTimer::timeout, [&told] {
        told = true;
        tellSlowAnswerObservers(true);
    });
    slow.start(slowAnswerDelaySlot());
    wait();
    slow.stop();
    if (told) tellSlowAnswerObservers(false);
}

Keychain::ReadResult SecretServiceKeychain::read(const QString& service, const QString& key) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    const Status status = run(job);
    return {status, status == Success ? job.binaryData() : QByteArray()};
}

Keychain::Status SecretServiceKeychain::write(const QString& service, const QString& key, const QByteArray& data) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setBinaryData(data);
    return run(job);
}

Keychain::Status SecretServiceKeychain::remove(const QString& service, const QString& key) {
    // The keyring reports success for an absent item; callers want to know.
    {
        QKeychain::ReadPasswordJob probe(service);
        probe.setKey(key);
        const Status status = run(probe);
        // A refused probe ends here too, with its own status and no delete tried.
        if (status != Success) return status;
    }
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    return run(job);
}

Keychain::ReadResult InMemoryKeychain::read(const QString& service, const QString& key) {
    // Checked before the lookup, so even an absent item answers `AccessDenied`; stored items are
    // kept.
    if (refusing_) return {AccessDenied, {}};
    const auto found = items_.constFind(itemKey(service, key));
    if (found == items_.cend()) return {ItemNotFound, {}};
    return {Success, *found};
}

Keychain::Status InMemoryKeychain::write(const QString& service, const QString& key, const QByteArray& data) {
    if (refusing_) return AccessDenied;
    items_.insert(itemKey(service, key), data);
    return Success;
}

Keychain::Status InMemoryKeychain::remove(const QString& service, const QString& key) {
    if (refusing_) return AccessDenied;
    return items_.remove(itemKey(service, key)) > 0 ? Success : ItemNotFound;
}

}  // namespace vellora::platform
