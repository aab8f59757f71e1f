#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Export.h"

namespace vellora::fuse {

// Hands the answers to the requests a thread sends through `collect` back to
// that thread, all together, instead of to their client's completion queue
// (the drive's main queue): the thread that waits for them runs their
// completions itself, once the last has come, woken once for all of them.
// A thread that stops waiting first (its deadline passed) gives the hand-off
// up, and the answers still to come go to their completion queue as any
// other answer does.
class VELLORA_FUSE_EXPORT AnswerHandOff {
public:
    using Clock = std::chrono::steady_clock;

    AnswerHandOff();
    // Gives up what it did not run.
    ~AnswerHandOff();
    AnswerHandOff(const AnswerHandOff&) = delete;
    AnswerHandOff& operator=(const AnswerHandOff&) = delete;

    // Runs `send` on this thread; the answers to the requests it sends
    // through an `ApiClient` come to this hand-off.
    void collect(const std::function<void()>& send);
    // Waits until every answer collected has come, or until `deadline`, and
    // runs their completions here, in the order they came; false when the
    // deadline passed first (then nothing ran, and the hand-off is given up).
    bool runWhenAnswered(std::optional<Clock::time_point> deadline);

    struct State;

private:
    void giveUp();

    std::shared_ptr<State> state_;
};

}  // namespace vellora::fuse
