#pragma once

// Holds the removals of unpack folders on the remover's worker until the
// test releases them, noting whether one was ever run on the window's
// thread: a test sees the window answer while a removal waits, however
// small the folder, and never by the clock.

#include "services/support/UnpackFolderRemover.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellora::test {

class HeldRemovals {
public:
    HeldRemovals() {
        UnpackFolderRemover::setBeforeRemovalForTesting([this](const QString&) { hold(); });
    }
    ~HeldRemovals() {
        release();
        UnpackFolderRemover::waitForRemovals(std::chrono::seconds(60));
        UnpackFolderRemover::setBeforeRemovalForTesting({});
    }

    // A removal waits on the worker now.
    bool holding() {
        const std::lock_guard lock(mutex_);
        return holding_ > 0;
    }
    // Some removal ran on the window's thread (it was not held: that
    // would never end).
    bool ranOnWindowThread() const { return onWindowThread_; }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Lets the removals go once someone waits for them (the quit).
    void releaseOnceWaitedFor() {
        const std::lock_guard lock(mutex_);
        releaseOnWait_ = true;
        changed_.notify_all();
    }

private:
    void hold() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            onWindowThread_ = true;
            return;
        }
        std::unique_lock lock(mutex_);
        ++holding_;
        // Polled for the waiter: the remover does not tell the hook.
        while (!released_ && !(releaseOnWait_ && UnpackFolderRemover::waitingCount() > 0))
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        --holding_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false;
    bool releaseOnWait_ = false;
    std::atomic<bool> onWindowThread_{false};
};

}  // namespace vellora::test
