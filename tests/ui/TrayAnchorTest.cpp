// Where the popover opens for a tray click: the host's point, the pointer, or the tray's corner.
#include "ui/tray/TrayAnchor.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Way = TrayAnchor::Way;

// Each case is one tray click against a set of screens, where the second rectangle of a Screen is
// the whole screen and the third its free part. The test pins the rectangle's size and the way it
// was found, but only requires the rectangle to hold the expected point, not to sit at one exact
// place.
TEST(TrayAnchorTest, TheRectangleForEachKindOfClick) {
    const TrayAnchor::Screen plain{{}, {0, 0, 1280, 800}, {0, 0, 1280, 800}};
    // The free part stops 44 pixels above the bottom (800 − 756), so the panel is 44 deep; on
    // leftPanel it starts 48 pixels in from the left.
    const TrayAnchor::Screen bottomPanel{{}, {0, 0, 1280, 800}, {0, 0, 1280, 756}};
    const TrayAnchor::Screen leftPanel{{}, {0, 0, 1280, 800}, {48, 0, 1232, 800}};
    // A second screen to the right of the first.
    const TrayAnchor::Screen right{{}, {1280, 0, 1920, 1080}, {1280, 32, 1920, 1048}};
    struct Case {
        std::string name;
        TrayAnchor::Click click;
        std::vector<TrayAnchor::Screen> screens;
        // The point the rectangle must hold, its size and the way it was found.
        QPoint holds;
        QSize size;
        Way way;
    };
    // A found point gets a pointSide square; with no point, the tray's corner gets a panelBand
    // square, or a band as deep or wide as the panel the free area leaves.
    const QSize point(TrayAnchor::pointSide, TrayAnchor::pointSide);
    const QSize band(TrayAnchor::panelBand, TrayAnchor::panelBand);
    // A host point wins over the pointer and may lie on any screen; one on no screen falls back to
    // the corner. The 770 bar gives a 30-high band (800 − 770), not panelBand.
    const std::vector<Case> cases = {
        {"the host's point", {QPoint(1250, 16), {}}, {plain}, {1250, 16}, point, Way::hostPoint},
        {"on the second screen",
         {QPoint(3000, 10), {}},
         {plain, right},
         {3000, 10},
         point,
         Way::hostPoint},
        {"the host's point before the pointer",
         {QPoint(1250, 16), QPoint(5, 5)},
         {plain},
         {1250, 16},
         point,
         Way::hostPoint},
        {"no point: the top right corner", {}, {plain}, {1279, 0}, band, Way::trayCorner},
        {"no point: the bottom panel's corner",
         {},
         {bottomPanel},
         {1279, 799},
         {TrayAnchor::panelBand, 44},
         Way::trayCorner},
        {"no point: a bottom bar thinner than a panel's usual depth",
         {},
         {{{}, {0, 0, 1280, 800}, {0, 0, 1280, 770}}},
         {1279, 770},
         {TrayAnchor::panelBand, 30},
         Way::trayCorner},
        {"no point: the left panel's foot",
         {},
         {leftPanel},
         {0, 799},
         {48, TrayAnchor::panelBand},
         Way::trayCorner},
        {"no point, a readable pointer",
         {{}, QPoint(600, 790)},
         {bottomPanel},
         {600, 790},
         point,
         Way::pointer},
        {"a point on no screen",
         {QPoint(5000, 5000), {}},
         {plain},
         {1279, 0},
         band,
         Way::trayCorner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = TrayAnchor::forClick(c.click, c.screens);
        EXPECT_TRUE(placement.rect.contains(c.holds))
            << placement.rect.x() << "," << placement.rect.y();
        EXPECT_EQ(placement.rect.size(), c.size);
        EXPECT_EQ(placement.way, c.way);
    }
}

// Unlike a click, a menu choice is checked for its exact rectangle. The pointer's position along
// the panel is kept and the rectangle is moved onto the panel.
TEST(TrayAnchorTest, AMenuChoiceOpensOnThePanelAtThePointersLine) {
    // GNOME Shell's top bar, 32 high.
    const TrayAnchor::Screen topBar{{}, {0, 0, 1280, 800}, {0, 32, 1280, 768}};
    const TrayAnchor::Screen bottomPanel{{}, {0, 0, 1280, 800}, {0, 0, 1280, 756}};
    const TrayAnchor::Screen rightPanel{{}, {1280, 0, 1280, 800}, {1280, 0, 1232, 800}};
    struct Case {
        std::string name;
        std::optional<QPoint> pointer;
        std::vector<TrayAnchor::Screen> screens;
        // The rectangle and the way it was found.
        QRect rect;
        Way way;
    };
    const int side = TrayAnchor::pointSide;
    // A pointer inside the 32-high bar is centred in its square. A pointer at y 90 lands on the
    // bar at x 1060 − side/2 = 1048, 32 high. The right panel is 1280 wide less 1232, so 48, at x
    // 1280 + 1232 = 2512. With an empty free area the top edge gets a panelBand band. A missing
    // pointer, or one on no screen, gives the top right corner, as deep as the bar.
    const std::vector<Case> cases = {
        {"chosen with the keyboard: the pointer on the icon",
         QPoint(1100, 14),
         {topBar},
         {1100 - side / 2, 14 - side / 2, side, side},
         Way::pointer},
        {"clicked in the menu under the bar",
         QPoint(1060, 90),
         {topBar},
         {1048, 0, side, 32},
         Way::pointer},
        {"clicked in a menu above a bottom panel",
         QPoint(900, 700),
         {bottomPanel},
         {888, 756, side, 44},
         Way::pointer},
        {"a panel on the second screen's right edge",
         QPoint(2400, 500),
         {topBar, rightPanel},
         {2512, 488, 48, side},
         Way::pointer},
        {"no panel known: the top edge",
         QPoint(600, 400),
         {{{}, {0, 0, 1280, 800}, {}}},
         {588, 0, side, TrayAnchor::panelBand},
         Way::pointer},
        {"no pointer: the tray's corner",
         std::nullopt,
         {topBar},
         {1280 - TrayAnchor::panelBand, 0, TrayAnchor::panelBand, 32},
         Way::trayCorner},
        {"a pointer on no screen: the tray's corner",
         QPoint(-50, -50),
         {topBar},
         {1280 - TrayAnchor::panelBand, 0, TrayAnchor::panelBand, 32},
         Way::trayCorner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = TrayAnchor::forMenuChoice(c.pointer, c.screens);
        EXPECT_EQ(placement.rect, c.rect);
        EXPECT_EQ(placement.way, c.way);
    }
}

} // namespace
} // namespace meterly::ui
