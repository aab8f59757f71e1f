#include "filesystem/RemovalSender.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vellora::fuse {

// Shared with the completions, which may come after the sender is gone.
struct RemovalSender::State {
    explicit State(std::size_t mostAtOnce)
        : mostAtOnce(std::max<std::size_t>(mostAtOnce, 1)), eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~State() {
        if (eventFd >= 0) ::close(eventFd);
    }

    struct Queued {
        std::uint64_t ticket;
        Start start;
    };

    const std::size_t mostAtOnce;
    const int eventFd;
    std::mutex mutex;
    std::condition_variable settled;
    std::deque<Queued> queued;
    std::size_t running = 0;
    // One thread starts requests at a time: a completion that comes while
    // another thread starts them (or at once, inside its own start) leaves
    // the next start to that thread's loop, so no start nests in another.
    bool starting = false;
    std::vector<Outcome> outcomes;

    void signal() const {
        if (eventFd < 0) return;
        const std::uint64_t one = 1;
        while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    static void startQueued(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        if (state->starting) return;
        state->starting = true;
        while (state->running < state->mostAtOnce && !state->queued.empty()) {
            auto next = std::move(state->queued.front());
            state->queued.pop_front();
            ++state->running;
            lock.unlock();
            std::weak_ptr<State> weak = state;
            next.start([weak, ticket = next.ticket](std::optional<Error> error) {
                const auto self = weak.lock();
                if (!self) return;
                {
                    std::lock_guard done(self->mutex);
                    --self->running;
                    self->outcomes.push_back({ticket, std::move(error)});
                    self->settled.notify_all();
                }
                self->signal();
                startQueued(self);
            });
            lock.lock();
        }
        state->starting = false;
    }
};

RemovalSender::RemovalSender(std::size_t mostAtOnce) : state_(std::make_shared<State>(mostAtOnce)) {}

RemovalSender::~RemovalSender() = default;

void RemovalSender::send(std::uint64_t ticket, Start start) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queued.push_back({ticket, std::move(start)});
    }
    State::startQueued(state_);
}

std::set<std::uint64_t> RemovalSender::withdraw(const std::set<std::uint64_t>& tickets) {
    std::set<std::uint64_t> taken;
    if (tickets.empty()) return taken;
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->queued, [&](const State::Queued& queued) {
        if (!tickets.count(queued.ticket)) return false;
        taken.insert(queued.ticket);
        return true;
    });
    return taken;
}

std::vector<RemovalSender::Outcome> RemovalSender::takeOutcomes() {
    // The event is cleared before the outcomes are taken: one that comes in
    // between is taken now and leaves a wake-up without outcomes, never an
    // outcome without a wake-up.
    if (state_->eventFd >= 0) {
        std::uint64_t count = 0;
        while (::read(state_->eventFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->outcomes, {});
}

int RemovalSender::events() const {
    return state_->eventFd;
}

std::vector<std::uint64_t> RemovalSender::waitUntilSettled(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait_until(lock, deadline, [&] { return state_->queued.empty() && state_->running == 0; });
    std::vector<std::uint64_t> unsent;
    for (const auto& queued : state_->queued) unsent.push_back(queued.ticket);
    state_->queued.clear();
    return unsent;
}

}  // namespace vellora::fuse
