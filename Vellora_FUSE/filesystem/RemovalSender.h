#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "foundation/Export.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// Sends removals of documents to the portal in the background, at most a
// few at once, so that the file system's thread only hands them over and
// later reads how each ended. Each removal is a ticket and the function
// that starts its request; the request's completion (on whatever thread it
// completes, usually the drive's main queue) notes the outcome, wakes the
// reader through `events()` and starts the next queued removal. Nothing here
// waits for the portal but `waitUntilSettled`, which the file system's
// thread calls when the drive ends.
class VELLORA_FUSE_EXPORT RemovalSender {
public:
    using Completion = std::function<void(std::optional<Error>)>;
    using Start = std::function<void(Completion)>;
    struct Outcome {
        std::uint64_t ticket;
        std::optional<Error> error;  // none: the portal took the removal
    };

    explicit RemovalSender(std::size_t mostAtOnce);
    ~RemovalSender();
    RemovalSender(const RemovalSender&) = delete;
    RemovalSender& operator=(const RemovalSender&) = delete;

    // Queues the removal `ticket`; it starts at once when fewer than
    // `mostAtOnce` are on their way.
    void send(std::uint64_t ticket, Start start);
    // Takes the queued removals among `tickets` back, unsent; answers those
    // taken. One already on its way goes on.
    std::set<std::uint64_t> withdraw(const std::set<std::uint64_t>& tickets);
    // The outcomes come so far, in the order they came; clears them and
    // `events()`.
    std::vector<Outcome> takeOutcomes();
    // A descriptor that is readable while outcomes wait to be taken (an
    // eventfd); -1 when none could be made (then only takeOutcomes tells).
    int events() const;
    // Waits until every removal sent has its outcome, or until `deadline`;
    // at the deadline the removals still queued are taken back unsent and
    // answered (those on their way go on, unseen). Never call it on the
    // thread the completions run on.
    std::vector<std::uint64_t> waitUntilSettled(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellora::fuse
