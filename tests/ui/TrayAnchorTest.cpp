// Where the popover opens for a tray click, by what each kind of host passes.
#include "ui/tray/TrayAnchor.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Host = TrayAnchor::Host;

TEST(TrayAnchorTest, HostsByTheirProcess) {
    EXPECT_EQ(TrayAnchor::hostFromProcessName("gnome-shell"), Host::screenPoint);
    EXPECT_EQ(TrayAnchor::hostFromProcessName("plasmashell"), Host::devicePixels);
    EXPECT_EQ(TrayAnchor::hostFromProcessName("waybar"), Host::noPoint);
    EXPECT_EQ(TrayAnchor::hostFromProcessName("lxqt-panel"), Host::screenPoint);
    EXPECT_EQ(TrayAnchor::hostFromProcessName(""), Host::screenPoint);
}

TEST(TrayAnchorTest, TheRectangleForEachKindOfClick) {
    const TrayAnchor::Screen plain{{0, 0, 1280, 800}, {0, 0, 1280, 800}};
    const TrayAnchor::Screen bottomPanel{{0, 0, 1280, 800}, {0, 0, 1280, 756}};
    const TrayAnchor::Screen leftPanel{{0, 0, 1280, 800}, {48, 0, 1232, 800}};
    // A second screen to the right of the first.
    const TrayAnchor::Screen right{{1280, 0, 1920, 1080}, {1280, 32, 1920, 1048}};
    struct Case {
        std::string name;
        TrayAnchor::Click click;
        std::vector<TrayAnchor::Screen> screens;
        // The point the rectangle must hold, and its size.
        QPoint holds;
        QSize size;
    };
    const QSize point(TrayAnchor::pointSide, TrayAnchor::pointSide);
    const QSize band(TrayAnchor::panelBand, TrayAnchor::panelBand);
    const std::vector<Case> cases = {
        {"GNOME: screen coordinates",
         {Host::screenPoint, {1250, 16}, 1, {}},
         {plain},
         {1250, 16},
         point},
        {"on the second screen",
         {Host::screenPoint, {3000, 10}, 1, {}},
         {plain, right},
         {3000, 10},
         point},
        {"Plasma at scale 2: device pixels halved",
         {Host::devicePixels, {2500, 1578}, 2, {}},
         {bottomPanel},
         {1250, 789},
         point},
        {"Plasma at scale 1.5",
         {Host::devicePixels, {1800, 1170}, 1.5, {}},
         {bottomPanel},
         {1200, 780},
         point},
        {"waybar: the top right corner",
         {Host::noPoint, {10, 12}, 1, {}},
         {plain},
         {1279, 0},
         band},
        {"the host's point before the pointer",
         {Host::screenPoint, {1250, 16}, 1, QPoint(5, 5)},
         {plain},
         {1250, 16},
         point},
        {"no point: the bottom panel's corner",
         {Host::screenPoint, {0, 0}, 1, {}},
         {bottomPanel},
         {1279, 799},
         {TrayAnchor::panelBand, 44}},
        {"no point: the left panel's foot",
         {Host::screenPoint, {0, 0}, 1, {}},
         {leftPanel},
         {0, 799},
         {48, TrayAnchor::panelBand}},
        {"no point, a readable pointer",
         {Host::screenPoint, {0, 0}, 1, QPoint(600, 790)},
         {bottomPanel},
         {600, 790},
         point},
        {"a point off every screen",
         {Host::screenPoint, {5000, 5000}, 1, {}},
         {plain},
         {1279, 0},
         band},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect rect = TrayAnchor::forClick(c.click, c.screens);
        EXPECT_TRUE(rect.contains(c.holds)) << rect.x() << "," << rect.y();
        EXPECT_EQ(rect.size(), c.size);
    }
}

} // namespace
} // namespace meterly::ui
