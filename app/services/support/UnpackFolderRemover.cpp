#include "services/support/UnpackFolderRemover.h"

#include "services/support/VLZip.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vellora {

namespace {
Q_LOGGING_CATEGORY(lcRemover, "vellora.support.unpackremoval")

// The removals asked for, run by one worker thread in order. The worker
// ends when nothing is left and starts again with the next request, so an
// idle application keeps no thread for it.
struct Removals {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool running = false;  // a job is being run
    bool workerAlive = false;
    int waiting = 0;
    std::function<void(const QString&)> beforeRemoval;
};

Removals& removals() {
    // Never destroyed: the worker may still run as the process exits.
    static Removals* shared = new Removals;
    return *shared;
}

void beforeRemoval(const QString& path) {
    std::function<void(const QString&)> hook;
    {
        Removals& state = removals();
        const std::lock_guard lock(state.mutex);
        hook = state.beforeRemoval;
    }
    if (hook) hook(path);
}

void work() {
    Removals& state = removals();
    std::unique_lock lock(state.mutex);
    while (!state.queue.empty()) {
        std::function<void()> job = std::move(state.queue.front());
        state.queue.pop_front();
        state.running = true;
        lock.unlock();
        job();
        lock.lock();
        state.running = false;
        state.changed.notify_all();
    }
    state.workerAlive = false;
    state.changed.notify_all();
}

void enqueue(std::function<void()> job) {
    Removals& state = removals();
    const std::lock_guard lock(state.mutex);
    state.queue.push_back(std::move(job));
    if (state.workerAlive) return;
    state.workerAlive = true;
    std::thread(work).detach();
}

void removeFolderNow(const QString& folder) {
    if (folder.isEmpty()) return;
    beforeRemoval(folder);
    // Checked here, as it goes: a record's path never names what may be
    // removed, and a link is never followed out of the unpack root.
    if (!VLZip::mayRemoveAsOurs(folder)) return;
    if (!QDir(folder).removeRecursively()) qCWarning(lcRemover).noquote() << "Could not remove" << folder;
}

}  // namespace

void UnpackFolderRemover::removeFolders(const QStringList& folders) {
    if (folders.isEmpty()) return;
    enqueue([folders] {
        for (const QString& folder : folders) removeFolderNow(folder);
    });
}

void UnpackFolderRemover::removeFiles(const QStringList& files) {
    if (files.isEmpty()) return;
    enqueue([files] {
        for (const QString& file : files) {
            beforeRemoval(file);
            if (VLZip::mayRemoveAsOurs(file)) QFile::remove(file);
        }
    });
}

void UnpackFolderRemover::removeOwnUnpackFolders() {
    enqueue([] {
        beforeRemoval({});
        VLZip::removeOwnUnpackFolders();
    });
}

void UnpackFolderRemover::removeUnpackFoldersOfEndedProcesses() {
    enqueue([] {
        beforeRemoval({});
        if (const int removed = VLZip::removeUnpackFoldersOfEndedProcesses())
            qInfo("vellora: removed %d unpacked archive folders left by ended processes", removed);
    });
}

bool UnpackFolderRemover::busy() {
    Removals& state = removals();
    const std::lock_guard lock(state.mutex);
    return state.running || !state.queue.empty();
}

bool UnpackFolderRemover::waitForRemovals(std::chrono::milliseconds timeout) {
    Removals& state = removals();
    std::unique_lock lock(state.mutex);
    ++state.waiting;
    state.changed.notify_all();
    const bool done = state.changed.wait_for(lock, timeout, [&state] { return !state.running && state.queue.empty(); });
    --state.waiting;
    return done;
}

int UnpackFolderRemover::waitingCount() {
    Removals& state = removals();
    const std::lock_guard lock(state.mutex);
    return state.waiting;
}

void UnpackFolderRemover::setBeforeRemovalForTesting(std::function<void(const QString& path)> hook) {
    Removals& state = removals();
    const std::lock_guard lock(state.mutex);
    state.beforeRemoval = std::move(hook);
}

}  // namespace vellora
