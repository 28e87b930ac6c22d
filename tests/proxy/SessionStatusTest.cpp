/*
 * Checks the session state machine and the eviction ranking built on it. SessionStatus reads time
 * through the clock function it is given and moves between states with enter. Its snapshot carries
 * a moves count, and takeForEviction refuses a session whose count changed after that snapshot was
 * taken. EvictionOrder::rank turns a snapshot, the bytes received and when a waiting send began
 * into an optional rank: a lower rank is given up first, and no rank means the session is kept.
 */
#include "proxy/SessionStatus.hpp"

#include "proxy/EvictionOrder.hpp"

#include <gtest/gtest.h>

namespace meterly::proxy {
namespace {

using namespace std::chrono_literals;
using State = SessionState;

TEST(SessionStatusTest, MovesOnlyForwardButForIdleAfterAnAnsweredRequest) {
    SessionStatus::Instant now{};
    SessionStatus status([&now] { return now; });
    EXPECT_EQ(status.state(), State::starting);
    EXPECT_TRUE(status.enter(State::idle));
    EXPECT_TRUE(status.enter(State::readingHead));
    EXPECT_TRUE(status.enter(State::connecting));
    EXPECT_TRUE(status.enter(State::relaying));
    // The one cycle: the next request on a kept connection.
    EXPECT_TRUE(status.enter(State::idle));
    // Coming back to idle from relaying marks the session as one that has already carried a
    // request, which the eviction order ranks separately from a fresh idle session.
    EXPECT_TRUE(status.snapshot().carriedRequest);
    EXPECT_TRUE(status.enter(State::readingHead));
    EXPECT_TRUE(status.enter(State::closingInStages));
    EXPECT_EQ(status.state(), State::closingInStages);
    // These checks call the free canMove rule directly and leave the session untouched.
    EXPECT_FALSE(canMove(State::closingInStages, State::idle));
    EXPECT_FALSE(canMove(State::relaying, State::awaitingResponse));
    EXPECT_FALSE(canMove(State::sendingBody, State::checkingBody));
    EXPECT_TRUE(canMove(State::readingHead, State::sendingReply));
}

TEST(SessionStatusTest, EvictionTakesOnlyASessionThatHasNotMovedSinceItWasSeen) {
    SessionStatus::Instant now{};
    SessionStatus status([&now] { return now; });
    status.enter(State::idle);
    const auto seen = status.snapshot().moves;
    status.enter(State::readingHead);
    // Entering readingHead changed the moves count, so the count seen at idle no longer matches
    // and the session is not taken.
    EXPECT_FALSE(status.takeForEviction(seen));
    status.enter(State::sendingReply);
    status.enter(State::idle);
    const auto idleAgain = status.snapshot().moves;
    EXPECT_TRUE(status.takeForEviction(idleAgain));
    // Once taken, it stays where it was taken.
    EXPECT_FALSE(status.enter(State::readingHead));
    // The refused enter left the state at idle, where the session was taken.
    EXPECT_EQ(status.state(), State::idle);
    EXPECT_TRUE(status.taken());
}

// The order in which sessions make room at the cap, each written out by hand.
TEST(EvictionOrderTest, StagedClosesThenIdleThenSlowHeadsThenStalledSends) {
    const SessionStatus::Instant t0{};
    const auto at = [&](State state, std::chrono::milliseconds since, bool carried = false,
                        std::uint64_t receivedAtEntry = 0) {
        SessionStatus::Snapshot snapshot;
        snapshot.state = state;
        snapshot.since = t0 + since;
        snapshot.carriedRequest = carried;
        snapshot.receivedAtEntry = receivedAtEntry;
        return snapshot;
    };
    const auto now = t0 + 10s;
    const auto rank = [&](const SessionStatus::Snapshot& snapshot, std::uint64_t received = 0,
                          std::optional<SessionStatus::Instant> waiting = std::nullopt) {
        return EvictionOrder::rank(snapshot, received, waiting, now);
    };
    // With now at t0 + 10 s, each since gives the time spent in that state: closing 0.1 s, unused
    // and keptShort 1 s, keptLong 9 s.
    const auto closing = rank(at(State::closingInStages, 9900ms));
    const auto unused = rank(at(State::idle, 9000ms));
    // A kept connection idle for 9 s ranks ahead of one idle for 1 s, so the longer wait is given
    // up first.
    const auto keptLong = rank(at(State::idle, 1000ms, true));
    const auto keptShort = rank(at(State::idle, 9000ms, true));
    // Heads are ranked by time and bytes: 10 bytes over 5 s ranks ahead of 1 byte over 1 s, which
    // ranks ahead of 2000 bytes over 1 s.
    const auto overdueHead = rank(at(State::readingHead, 5000ms), 10);
    const auto slowHead = rank(at(State::readingHead, 9000ms), 1);      // 1 byte in 1 s
    const auto fastHead = rank(at(State::readingHead, 9000ms), 2000);   // 2000 bytes in 1 s
    // The send has waited since t0 + 7 s, 3 s by now; the same send waiting since t0 + 9 s, only 1
    // s, gets no rank at the end of this test.
    const auto stalled = rank(at(State::relaying, 1000ms), 0, t0 + 7s); // 3 s without a taker
    ASSERT_TRUE(closing && unused && keptLong && keptShort && overdueHead && slowHead && fastHead &&
                stalled);
    EXPECT_LT(*closing, *unused);
    EXPECT_LT(*unused, *keptLong);
    EXPECT_LT(*keptLong, *keptShort);
    EXPECT_LT(*keptShort, *overdueHead);
    EXPECT_LT(*overdueHead, *slowHead);
    EXPECT_LT(*slowHead, *fastHead);
    EXPECT_LT(*fastHead, *stalled);

    // Never evicted for a newcomer: an exchange under way upstream, a response that moves, a
    // send that has waited only briefly.
    for (const auto state : {State::starting, State::connecting, State::sendingBody,
                             State::awaitingResponse, State::relaying, State::responseHeld}) {
        EXPECT_FALSE(rank(at(state, 0ms))) << describe(state);
    }
    EXPECT_FALSE(rank(at(State::relaying, 0ms), 0, t0 + 9s));
}

} // namespace
} // namespace meterly::proxy
