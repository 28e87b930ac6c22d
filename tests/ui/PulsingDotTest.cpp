// The breathing dot: its opacity over one breath, and that it breathes only while on screen.
#include "ui/widgets/PulsingDot.hpp"

#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using std::chrono::milliseconds;

struct BreathCase {
    int elapsedMs;
    double opacity;
};

class PulsingDotBreath : public ::testing::TestWithParam<BreathCase> {};

TEST_P(PulsingDotBreath, SwingsFromFullToFaintAndBackEasedEachWay) {
    EXPECT_NEAR(PulsingDot::opacityAt(milliseconds(GetParam().elapsedMs)), GetParam().opacity,
                0.001);
}

// 1.0 down to 0.35 in 0.9 s and back in 0.9 s; halfway through a swing it is halfway
// (0.675), a quarter through it has moved only 0.65 × (1 − cos 45°) / 2 = 0.0952.
INSTANTIATE_TEST_SUITE_P(OneBreath, PulsingDotBreath,
                         ::testing::Values(BreathCase{0, 1.0}, BreathCase{225, 0.9048},
                                           BreathCase{450, 0.675}, BreathCase{675, 0.4452},
                                           BreathCase{900, 0.35}, BreathCase{1350, 0.675},
                                           BreathCase{1800, 1.0}, BreathCase{2700, 0.35},
                                           BreathCase{3825, 0.9048}));

TEST(PulsingDotTest, BreathesAtTenOrSoFramesASecondOnlyWhileShown) {
    // Fast enough for a smooth fade, far below the toolkit's 60 a second.
    EXPECT_GE(1000 / PulsingDot::frameInterval.count(), 10);
    EXPECT_LE(1000 / PulsingDot::frameInterval.count(), 15);

    QWidget window;
    auto* dot = new PulsingDot(6, &window);
    EXPECT_FALSE(dot->isPulsing());
    window.show();
    EXPECT_TRUE(dot->isPulsing());
    dot->advance(milliseconds(900));
    EXPECT_NEAR(dot->opacity(), 0.35, 0.001);

    window.hide();
    EXPECT_FALSE(dot->isPulsing());
    EXPECT_EQ(dot->opacity(), 1.0);
    window.show();
    EXPECT_TRUE(dot->isPulsing());
}

} // namespace
} // namespace meterly::ui
