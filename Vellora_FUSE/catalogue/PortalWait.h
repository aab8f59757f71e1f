#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "catalogue/DataStack.h"
#include "catalogue/OperationDeadline.h"
#include "foundation/Result.h"
#include "foundation/SerialQueue.h"

namespace vellora::fuse {

// Makes one asynchronous portal operation synchronous for the file system's
// thread: starts it with a completion that fills a shared box, then waits
// for the box until the current `OperationDeadline` passes (then it answers
// that deadline's error, and a later completion fills the box unseen), or
// without a time limit outside one (the REST client's own bounds end every
// request). The completion arrives on another thread, usually the
// drive's main queue, so waiting there, or while holding the store's lock
// that the completion's transaction needs, would never end: both are refused
// with an error instead.
template <typename T>
Result<T> waitForPortal(const std::function<void(std::function<void(Result<T>)>)>& start) {
    if (SerialQueue::main().isCurrent() || DataStack::isInTransactionOnCurrentThread()) {
        return makeDataStackError(DataStackError::waitWouldDeadlock,
                                  "A portal answer cannot be awaited on the main queue or inside a transaction");
    }
    struct Box {
        std::mutex mutex;
        std::condition_variable filled;
        std::optional<Result<T>> result;
    };
    auto box = std::make_shared<Box>();
    start([box](Result<T> result) {
        std::lock_guard lock(box->mutex);
        if (box->result) return;  // a completion runs once; a second one is ignored
        box->result.emplace(std::move(result));
        box->filled.notify_all();
    });
    std::unique_lock lock(box->mutex);
    if (const auto deadline = OperationDeadline::current()) {
        if (!box->filled.wait_until(lock, deadline->at, [&] { return box->result.has_value(); })) {
            return deadline->error();
        }
    } else {
        box->filled.wait(lock, [&] { return box->result.has_value(); });
    }
    return std::move(*box->result);
}

// The same for operations that complete with an optional error.
inline Result<Unit> waitForPortalError(const std::function<void(std::function<void(std::optional<Error>)>)>& start) {
    return waitForPortal<Unit>([&](std::function<void(Result<Unit>)> done) {
        start([done = std::move(done)](std::optional<Error> error) {
            if (error) return done(std::move(*error));
            done(Unit{});
        });
    });
}

}  // namespace vellora::fuse
