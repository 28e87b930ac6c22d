#include "proxy/SessionWatchdog.hpp"

#include "FakeByteStreams.hpp"
#include "proxy/SessionDeadline.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>

namespace meterly::proxy {
namespace {

using namespace std::chrono_literals;
using testing::runToEnd;
using testing::watched;
using Instant = SessionDeadline::Instant;

asio::awaitable<int> answer(int value) {
    co_return value;
}

asio::awaitable<int> fail() {
    throw ProxyError::network(ProxyFailure::connectionRefused);
    co_return 0;
}

asio::awaitable<void> pause(ProxyDuration span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits until cancelled; notes that it was cancelled.
asio::awaitable<int> waitForever(bool& ended) {
    asio::steady_timer never(co_await asio::this_coro::executor, Instant::max());
    try {
        co_await never.async_wait(asio::use_awaitable);
    } catch (...) {
        ended = true;
        throw;
    }
    co_return -1;
}

// How the race ended, as the race reported it, and whether the work had ended by then.
struct RaceEnd {
    std::optional<ProxyError> error;
    bool workEnded = false;
};

// Races work that waits until cancelled against `deadline` and `watchdog`; `meanwhile` runs once
// the race is under way.
RaceEnd raceAgainst(SessionDeadline& deadline, SessionWatchdog& watchdog,
                    std::function<void()> meanwhile = {}) {
    bool ended = false;
    const auto race = [&]() -> asio::awaitable<RaceEnd> {
        const auto work = [&]() -> asio::awaitable<int> {
            // The watch is waiting by the time this goes on.
            co_await pause(1ms);
            if (meanwhile) {
                meanwhile();
            }
            co_return co_await waitForever(ended);
        };
        try {
            co_await watched(deadline, watchdog, work());
        } catch (const ProxyError& error) {
            co_return RaceEnd{error, ended};
        }
        co_return RaceEnd{};
    };
    return runToEnd(race());
}

TEST(SessionDeadlineTest, WorkThatEndsFirstKeepsItsOutcomeAndLeavesNoTimerBehind) {
    SessionDeadline deadline;
    SessionWatchdog watchdog;
    deadline.setLimit(24h);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(runToEnd(watched(deadline, watchdog, answer(42))), 42);
    EXPECT_THROW_EQ(runToEnd(watched(deadline, watchdog, fail())),
                    ProxyError::network(ProxyFailure::connectionRefused));
    // A timer left running would have kept the event loop going.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(watchdog.ended(), std::nullopt);
}

TEST(SessionDeadlineTest, ThePassingDeadlineCancelsTheWorkBeforeTheRaceReturns) {
    SessionDeadline deadline;
    SessionWatchdog watchdog;
    // Set once the race waits without a deadline, which it then takes up.
    const auto end = raceAgainst(deadline, watchdog, [&] { deadline.setLimit(5ms); });
    EXPECT_EQ(end.error, ProxyError::timedOut());
    EXPECT_TRUE(end.workEnded);
    EXPECT_EQ(watchdog.ended(), std::nullopt);
}

TEST(SessionDeadlineTest, ADeadlinePushedForwardKeepsTheWorkGoing) {
    SessionDeadline deadline;
    const auto work = [&]() -> asio::awaitable<int> {
        // Longer than one limit in all, never longer than one between two pushes.
        for (int i = 0; i < 5; ++i) {
            deadline.setLimit(300ms);
            co_await pause(100ms);
        }
        co_return 5;
    };
    EXPECT_EQ(runToEnd(watched(deadline, work())), 5);
}

TEST(SessionDeadlineTest, AHeadDeadlineEarlierThanTheStepsWakesTheTimer) {
    SessionDeadline deadline;
    SessionWatchdog watchdog;
    deadline.setLimit(24h);
    const auto began = std::chrono::steady_clock::now();
    const auto end =
        raceAgainst(deadline, watchdog, [&] { deadline.limitHead(deadline.now() + 5ms); });
    EXPECT_EQ(end.error, ProxyError::timedOut());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

    // A head whose deadline has passed begins no further step.
    SessionDeadline passed;
    passed.limitHead(passed.now() - 1ms);
    EXPECT_THROW_EQ(passed.setLimit(24h), ProxyError::timedOut());

    // A complete head gives the step's own limit back.
    SessionDeadline released;
    released.limitHead(released.now() + 1ms);
    released.headComplete();
    released.setLimit(24h);
    EXPECT_EQ(runToEnd(watched(released,
                               [&]() -> asio::awaitable<int> {
                                   co_await pause(20ms);
                                   co_return 1;
                               }())),
              1);
}

TEST(SessionWatchdogTest, AnEndWakesTheWatchAndKeepsItsName) {
    for (const auto why : {SessionEnding::Reason::clientLeft, SessionEnding::Reason::evicted,
                           SessionEnding::Reason::serverStopped}) {
        SCOPED_TRACE(static_cast<int>(why));
        SessionDeadline deadline;
        deadline.setLimit(24h);
        SessionWatchdog watchdog;
        const auto end = raceAgainst(deadline, watchdog, [&] {
            watchdog.end(why);
            // Only the first reason counts.
            watchdog.end(SessionEnding::Reason::timedOut);
        });
        EXPECT_EQ(end.error, ProxyError::cancelled());
        EXPECT_TRUE(end.workEnded);
        EXPECT_EQ(watchdog.ended(), why);
    }
    // An end that comes before the race began ends the work as soon as it starts.
    SessionDeadline noDeadline;
    SessionWatchdog early;
    early.end(SessionEnding::Reason::serverStopped);
    EXPECT_EQ(raceAgainst(noDeadline, early).error, ProxyError::cancelled());
}

} // namespace
} // namespace meterly::proxy
