#include "proxy/IdleMark.hpp"

#include <gtest/gtest.h>

namespace meterly::proxy {
namespace {

using namespace std::chrono_literals;

TEST(IdleMarkTest, IdleSinceTheAcceptOrTheLastRequestUntilTaken) {
    IdleMark::Instant now{};
    IdleMark mark([&now] { return now; });
    const auto ticks = [](std::chrono::steady_clock::duration at) {
        return static_cast<std::int64_t>(at.count());
    };
    // Idle from its creation (the accept); waiting for the first head keeps that mark.
    EXPECT_EQ(mark.idleSince(), ticks(0s));
    EXPECT_FALSE(mark.hasCarriedRequest());
    now += 5s;
    mark.awaitingRequest();
    EXPECT_EQ(mark.idleSince(), ticks(0s));

    EXPECT_TRUE(mark.requestBegan());
    EXPECT_TRUE(mark.hasCarriedRequest());
    EXPECT_EQ(mark.idleSince(), std::nullopt);
    EXPECT_FALSE(mark.takeForEviction(ticks(0s)));

    now += 5s;
    mark.awaitingRequest();
    EXPECT_EQ(mark.idleSince(), ticks(10s));
    // A mark that the registry saw before the session moved on is not taken.
    EXPECT_FALSE(mark.takeForEviction(ticks(0s)));
    EXPECT_TRUE(mark.takeForEviction(ticks(10s)));
    // Once taken, it stays taken.
    EXPECT_EQ(mark.idleSince(), std::nullopt);
    EXPECT_FALSE(mark.requestBegan());
    mark.awaitingRequest();
    EXPECT_EQ(mark.idleSince(), std::nullopt);
}

} // namespace
} // namespace meterly::proxy
