#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "filesystem/RemovalSender.h"
#include "foundation/SerialQueue.h"

// The background sender of removals, with requests that the test answers
// itself: how many go at once, what a completion starts, what is withdrawn,
// and what the drive's end gets back.
namespace {

using vellora::fuse::Error;
using vellora::fuse::RemovalSender;

bool readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN);
}

// Requests the test holds unanswered until it answers them.
struct HeldRequests {
    std::mutex mutex;
    std::map<std::uint64_t, RemovalSender::Completion> open;
    std::vector<std::uint64_t> started;

    RemovalSender::Start start(std::uint64_t ticket) {
        return [this, ticket](RemovalSender::Completion done) {
            std::lock_guard lock(mutex);
            started.push_back(ticket);
            open.emplace(ticket, std::move(done));
        };
    }
    // Answers the request `ticket`, with `error` or without.
    void answer(std::uint64_t ticket, std::optional<Error> error = std::nullopt) {
        RemovalSender::Completion done;
        {
            std::lock_guard lock(mutex);
            done = std::move(open.at(ticket));
            open.erase(ticket);
        }
        done(std::move(error));
    }
    std::size_t openCount() {
        std::lock_guard lock(mutex);
        return open.size();
    }
};

TEST(RemovalSenderTest, SendsAFewAtOnceEachAnswerStartingTheNextAndTellsEachOutcome) {
    HeldRequests portal;
    RemovalSender sender(3);
    for (std::uint64_t ticket = 1; ticket <= 8; ++ticket) sender.send(ticket, portal.start(ticket));
    EXPECT_EQ(portal.started, (std::vector<std::uint64_t>{1, 2, 3})) << "three at once, in order";
    EXPECT_FALSE(readable(sender.events()));
    EXPECT_TRUE(sender.takeOutcomes().empty());

    // The queued ones a folder's removal took are taken back unsent; one on
    // its way is not.
    EXPECT_EQ(sender.withdraw({2, 6, 7}), (std::set<std::uint64_t>{6, 7}));

    portal.answer(2, Error("test", 503, "unavailable"));
    EXPECT_EQ(portal.started, (std::vector<std::uint64_t>{1, 2, 3, 4})) << "an answer starts the next";
    EXPECT_TRUE(readable(sender.events())) << "the reader is woken";
    auto outcomes = sender.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].ticket, 2u);
    ASSERT_TRUE(outcomes[0].error);
    EXPECT_FALSE(readable(sender.events())) << "taken, the event is cleared";

    // Answers that come on another thread, as the portal's do.
    vellora::fuse::SerialQueue answers("removal answers");
    for (const std::uint64_t ticket : {1, 3, 4}) answers.async([&, ticket] { portal.answer(ticket); });
    answers.drain();
    EXPECT_EQ(portal.started, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 8}));
    for (const std::uint64_t ticket : {5, 8}) answers.async([&, ticket] { portal.answer(ticket); });
    EXPECT_TRUE(sender.waitUntilSettled(std::chrono::steady_clock::now() + std::chrono::seconds(20)).empty());
    std::set<std::uint64_t> done;
    for (const auto& outcome : sender.takeOutcomes()) {
        EXPECT_FALSE(outcome.error) << outcome.ticket;
        done.insert(outcome.ticket);
    }
    EXPECT_EQ(done, (std::set<std::uint64_t>{1, 3, 4, 5, 8}));
}

// A request that completes at once, on the thread that starts it (one
// whose URL cannot be built), starts the next from the same loop: however
// many there are, no start nests in another.
TEST(RemovalSenderTest, RequestsThatCompleteAtOnceAreSentOneAfterAnotherWithoutNesting) {
    RemovalSender sender(2);
    int depth = 0, deepest = 0;
    constexpr std::uint64_t count = 20'000;
    for (std::uint64_t ticket = 1; ticket <= count; ++ticket) {
        sender.send(ticket, [&](RemovalSender::Completion done) {
            deepest = std::max(deepest, ++depth);
            done(std::nullopt);
            --depth;
        });
    }
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(sender.takeOutcomes().size(), count);
}

// The drive's end waits for every outcome, within its bound: at the bound
// the removals not yet started are answered as unsent and never start.
TEST(RemovalSenderTest, TheEndGivesBackWhatCouldNotStartBeforeItsBound) {
    HeldRequests portal;
    RemovalSender sender(1);
    for (std::uint64_t ticket = 1; ticket <= 3; ++ticket) sender.send(ticket, portal.start(ticket));
    EXPECT_EQ(sender.waitUntilSettled(std::chrono::steady_clock::now()), (std::vector<std::uint64_t>{2, 3}));
    portal.answer(1);
    EXPECT_EQ(portal.started, std::vector<std::uint64_t>{1}) << "nothing starts after the end";
    EXPECT_EQ(portal.openCount(), 0u);
    ASSERT_EQ(sender.takeOutcomes().size(), 1u);
}

}  // namespace
