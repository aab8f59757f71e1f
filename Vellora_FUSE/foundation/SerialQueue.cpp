#include "foundation/SerialQueue.h"

#include <exception>

#include "foundation/DriveLog.h"

namespace vellora::fuse {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    condition_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

SerialQueue& SerialQueue::main() {
    // Never destroyed: blocks may still be queued while the process exits,
    // and static destructors must not join a thread that runs them.
    static SerialQueue* queue = new SerialQueue("Vellora_FUSE main queue");
    return *queue;
}

void SerialQueue::async(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    condition_.notify_one();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return blocks_.empty() && !running_; });
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        condition_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
        if (blocks_.empty()) {
            if (stopping_) break;
            continue;
        }
        auto block = std::move(blocks_.front());
        blocks_.pop_front();
        running_ = true;
        lock.unlock();
        try {
            block();
        } catch (const std::exception& e) {
            // A block that throws must not take the queue down with it. The
            // drive's log outlives static destruction; spdlog's default
            // logger does not.
            driveLog(spdlog::level::err, label_.c_str(), std::string("uncaught exception: ") + e.what());
        } catch (...) {
            driveLog(spdlog::level::err, label_.c_str(), "uncaught exception");
        }
        lock.lock();
        running_ = false;
        if (blocks_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

}  // namespace vellora::fuse
