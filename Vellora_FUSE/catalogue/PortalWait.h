#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "catalogue/DataStack.h"
#include "catalogue/OperationDeadline.h"
#include "foundation/Result.h"
#include "foundation/SerialQueue.h"
#include "rest/AnswerHandOff.h"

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

// Two asynchronous portal operations made synchronous together: `start`
// starts both, each with its own completion, before either is awaited. The
// answers to the requests they send come back to this thread
// (`AnswerHandOff`), which is woken once, when all have come, and runs their
// completions itself. When the current `OperationDeadline` passes first, an
// operation still out answers that deadline's error, and its answer goes to
// the main queue when it comes. Refused where `waitForPortal` is.
template <typename A, typename B>
std::pair<Result<A>, Result<B>> waitForPortalTogether(
    const std::function<void(std::function<void(Result<A>)>, std::function<void(Result<B>)>)>& start) {
    if (SerialQueue::main().isCurrent() || DataStack::isInTransactionOnCurrentThread()) {
        const auto refused =
            makeDataStackError(DataStackError::waitWouldDeadlock,
                               "A portal answer cannot be awaited on the main queue or inside a transaction");
        return {Result<A>(refused), Result<B>(refused)};
    }
    struct Box {
        std::mutex mutex;
        std::condition_variable filled;
        std::optional<Result<A>> a;
        std::optional<Result<B>> b;
    };
    auto box = std::make_shared<Box>();
    const auto deadline = OperationDeadline::current();
    const auto missing = [&]() -> std::pair<Result<A>, Result<B>> {
        std::lock_guard lock(box->mutex);
        auto a = box->a ? std::move(*box->a) : Result<A>(deadline->error());
        auto b = box->b ? std::move(*box->b) : Result<B>(deadline->error());
        return {std::move(a), std::move(b)};
    };
    AnswerHandOff handOff;
    // Each completion runs once; a second one is ignored. Only the one that
    // completes the pair wakes a waiting thread (one that runs elsewhere).
    handOff.collect([&] {
        start(
            [box](Result<A> result) {
                std::lock_guard lock(box->mutex);
                if (box->a) return;
                box->a.emplace(std::move(result));
                if (box->b) box->filled.notify_all();
            },
            [box](Result<B> result) {
                std::lock_guard lock(box->mutex);
                if (box->b) return;
                box->b.emplace(std::move(result));
                if (box->a) box->filled.notify_all();
            });
    });
    if (!handOff.runWhenAnswered(deadline ? std::optional(deadline->at) : std::nullopt)) return missing();
    std::unique_lock lock(box->mutex);
    const auto both = [&] { return box->a.has_value() && box->b.has_value(); };
    if (deadline) {
        if (!box->filled.wait_until(lock, deadline->at, both)) {
            lock.unlock();
            return missing();
        }
    } else {
        box->filled.wait(lock, both);
    }
    return {std::move(*box->a), std::move(*box->b)};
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
