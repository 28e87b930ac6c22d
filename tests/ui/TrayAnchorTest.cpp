// Where the popover opens for a tray click, by what each kind of host passes.
#include "ui/tray/TrayAnchor.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Units = TrayAnchor::PointUnits;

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
         {Units::xRoot, {1250, 16}, 1, {}},
         {plain},
         {1250, 16},
         point},
        {"on the second screen",
         {Units::xRoot, {3000, 10}, 1, {}},
         {plain, right},
         {3000, 10},
         point},
        {"Plasma at scale 2: device pixels halved",
         {Units::outputDevicePixels, {2500, 1578}, 2, {}},
         {bottomPanel},
         {1250, 789},
         point},
        {"Plasma at scale 1.5",
         {Units::outputDevicePixels, {1800, 1170}, 1.5, {}},
         {bottomPanel},
         {1200, 780},
         point},
        {"waybar: the top right corner", {Units::none, {10, 12}, 1, {}}, {plain}, {1279, 0}, band},
        {"the host's point before the pointer",
         {Units::xRoot, {1250, 16}, 1, QPoint(5, 5)},
         {plain},
         {1250, 16},
         point},
        {"no point: the bottom panel's corner",
         {Units::xRoot, {0, 0}, 1, {}},
         {bottomPanel},
         {1279, 799},
         {TrayAnchor::panelBand, 44}},
        {"no point: the left panel's foot",
         {Units::xRoot, {0, 0}, 1, {}},
         {leftPanel},
         {0, 799},
         {48, TrayAnchor::panelBand}},
        {"no point, a readable pointer",
         {Units::xRoot, {0, 0}, 1, QPoint(600, 790)},
         {bottomPanel},
         {600, 790},
         point},
        {"a point off every screen", {Units::xRoot, {5000, 5000}, 1, {}}, {plain}, {1279, 0}, band},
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
