#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/Export.h"

namespace vellora::fuse {

// A serial executor: blocks submitted with async() run one at a time, in the
// order they were submitted, on one thread that belongs to the queue.
//
// The drive's own "main queue" (main()) is one of these. Portal completions,
// the catalogue's answer handlers and the file system's hand-offs all run on
// it, never on the app's GUI thread, so a FUSE callback may wait for a
// completion without ever waiting on itself. (A request that sends nothing,
// such as one whose URL cannot be built, completes at once on the caller's
// thread instead.)
class VELLORA_FUSE_EXPORT SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs what was already submitted, then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // The drive's main queue; made on first use and kept for the process.
    static SerialQueue& main();

    const std::string& label() const { return label_; }

    // Queues `block`; returns at once.
    void async(std::function<void()> block);
    // True on the queue's own thread, inside one of its blocks.
    bool isCurrent() const;
    // Returns once every block submitted before this call has run. Never call
    // it on the queue itself.
    void drain();

private:
    void run();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> blocks_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vellora::fuse
