// Points from the X root's pixels and from a compositor's device pixels into the app's
// coordinates, on the monitor layouts laptops have: scaled, and beside a monitor of another scale.
#include "desktop/ScreenMap.hpp"

#include "desktop/KWinOutputs.hpp"
#include "desktop/MutterMonitors.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Screen = ScreenMap::Screen;

// Qt keeps each screen's top-left where the X root has it and scales its size.
Screen screen(const char* name, int x, int y, int width, int height, double ratio) {
    // Builds a Screen with an empty free part (the third field), so these cases map points by the
    // whole rectangle and the ratio alone.
    return {name, QRect(x, y, width, height), QRect(), ratio};
}

// Each case maps a root or device point to Qt's coordinates. Qt keeps a screen's top-left from the
// root, so the offset within the screen is divided by its ratio and added back to that top-left.
TEST(ScreenMapTest, PointsFromTheXRootAndFromKWinsOutputs) {
    // GNOME with gsd-xsettings: the X root in device pixels (mutter's physical layout), every
    // Qt screen scaled by 2 (Xft.dpi is one for the display).
    const Screen laptopX2 = screen("XWAYLAND0", 0, 0, 1280, 800, 2);
    // The monitor starts at root x 2560, the laptop's device width, while its Qt size is 1920x1080
    // halved by the display-wide ratio of 2.
    const Screen monitorRightOfLaptop = screen("XWAYLAND1", 2560, 0, 960, 540, 2);
    const Screen monitorX2LeftOfLaptop = screen("XWAYLAND1", 0, 0, 960, 540, 2);
    // Because the monitor to its left is 1920 device pixels wide, the laptop's top-left sits at
    // root x 1920.
    const Screen laptopRightOfMonitor = screen("XWAYLAND0", 1920, 0, 1280, 800, 2);
    // KDE, scaled by the system: XWayland's root is KWin's logical layout, Qt unscaled.
    const Screen kdeLaptop = screen("Virtual-0", 0, 0, 1280, 800, 1);
    // Under KWin's logical layout the monitor starts at 1280, right after the laptop's logical
    // width.
    const Screen kdeMonitor = screen("Virtual-1", 1280, 0, 1920, 1080, 1);
    // KDE, applying scaling themselves: the root in device pixels, Qt scaled by 2.
    const Screen kdeLaptopSelf = screen("Virtual-0", 0, 0, 1280, 800, 2);
    // Builds KWin's two outputs: the laptop at laptopX with laptopScale and the monitor at
    // monitorX at scale 1. KWin's support information gives them under the same names as the Qt
    // screens.
    const auto kwin = [](double laptopScale, int laptopX, int monitorX) {
        return std::vector<ScreenMap::Output>{
            ScreenMap::devicePixels("Virtual-0", QRect(laptopX, 0, 1280, 800), laptopScale),
            ScreenMap::devicePixels("Virtual-1", QRect(monitorX, 0, 1920, 1080), 1)};
    };
    // A case with an empty expected holds a point that falls on no screen, or a layout with no
    // outputs to map through.
    struct Case {
        std::string name;
        QPoint point;
        // None: the X root's pixels.
        std::optional<std::vector<ScreenMap::Output>> outputs;
        std::vector<Screen> screens;
        std::optional<QPoint> expected;
    };
    const std::vector<Case> cases = {
        {"X11 at scale 1", {1250, 16}, {}, {screen("", 0, 0, 1280, 800, 1)}, QPoint(1250, 16)},
        {"GNOME x2: the extension's stage point", {2364, 32}, {}, {laptopX2}, QPoint(1182, 16)},
        {"GNOME x2 laptop, x1 monitor on its right: on the laptop",
         {2364, 32},
         {},
         {laptopX2, monitorRightOfLaptop},
         QPoint(1182, 16)},
        {"GNOME x2 laptop, x1 monitor on its right: on the monitor",
         {4400, 20},
         {},
         {laptopX2, monitorRightOfLaptop},
         QPoint(3480, 10)},
        {"GNOME monitor on the left, laptop x2 right of it: on the laptop",
         {4400, 30},
         {},
         {monitorX2LeftOfLaptop, laptopRightOfMonitor},
         QPoint(3160, 15)},
        {"GNOME monitor on the left: on the monitor",
         {1800, 10},
         {},
         {monitorX2LeftOfLaptop, laptopRightOfMonitor},
         QPoint(900, 5)},
        {"between the screens: none",
         {9000, 10},
         {},
         {laptopX2, monitorRightOfLaptop},
         std::nullopt},
        {"Plasma x2", {2128, 1556}, kwin(2, 0, 1280), {kdeLaptop, kdeMonitor}, QPoint(1064, 778)},
        {"Plasma x1.5", {1596, 1167}, kwin(1.5, 0, 1280), {kdeLaptop}, QPoint(1064, 778)},
        {"Plasma x1.25", {1330, 972}, kwin(1.25, 0, 1280), {kdeLaptop}, QPoint(1064, 777)},
        {"Plasma x2, on the x1 monitor on the right",
         {2000, 1060},
         kwin(2, 0, 1280),
         {kdeLaptop, kdeMonitor},
         QPoint(2000, 1060)},
        {"Plasma x2 laptop right of the monitor",
         {1920 + 1500, 1580},
         kwin(2, 1920, 0),
         {screen("Virtual-1", 0, 0, 1920, 1080, 1), screen("Virtual-0", 1920, 0, 1280, 800, 1)},
         QPoint(1920 + 750, 790)},
        {"Plasma x2 with KDE applying scaling itself",
         {2128, 1556},
         kwin(2, 0, 1280),
         {kdeLaptopSelf},
         QPoint(1064, 778)},
        {"Plasma's outputs under other names: by their places",
         {2128, 1556},
         std::vector<ScreenMap::Output>{
             ScreenMap::devicePixels("eDP-1", {0, 0, 1280, 800}, 2),
             ScreenMap::devicePixels("HDMI-1", {1280, 0, 1920, 1080}, 1)},
         {kdeMonitor, kdeLaptop},
         QPoint(1064, 778)},
        {"no outputs known yet: none",
         {2128, 1556},
         std::vector<ScreenMap::Output>{},
         {kdeLaptop},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without outputs take them from the screens themselves through xRoot, so the root's
        // pixels are mapped by each screen's own top-left and ratio.
        const auto outputs = c.outputs ? *c.outputs : ScreenMap::xRoot(c.screens);
        // Worked example for the monitor on the right: (4400 - 2560) / 2 + 2560 = 3480 and 20 / 2
        // = 10. The x1.25 case expects 972 / 1.25 = 777.6 to become 777, so the fraction is
        // dropped rather than rounded.
        EXPECT_EQ(ScreenMap::toApp(c.point, outputs, c.screens), c.expected);
    }
}

// Also covers names matched by place, as in the earlier case where eDP-1 and HDMI-1 meet Virtual-0
// and Virtual-1 listed in the other order.
TEST(ScreenMapTest, KWinsOutputsFromItsSupportInformation) {
    // The disabled DP-2 and the Name and Geometry under the Compositing section must not become
    // outputs. That is why exactly two are expected.
    const QString information = QStringLiteral(
        "Screens\n=======\nActive screen follows mouse:  yes\nNumber of Screens: 3\n\n"
        "Screen 0:\n---------\nName: eDP-1\nEnabled: 1\nGeometry: 0,0,1280x800\nScale: 2\n"
        "Refresh Rate: 60000\n\n"
        "Screen 1:\n---------\nName: HDMI-1\nEnabled: 1\nGeometry: 1280,-100,1536x864\n"
        "Scale: 1.25\n\n"
        "Screen 2:\n---------\nName: DP-2\nEnabled: 0\nGeometry: 0,0,1920x1080\nScale: 1\n\n"
        "Compositing\n===========\nName: not a screen\nGeometry: 0,0,1x1\n");
    const auto outputs = KWinOutputs::parse(information);
    ASSERT_EQ(outputs.size(), 2U);
    EXPECT_EQ(outputs[0].name, "eDP-1");
    // Geometry 1280x800 at scale 2 becomes 2560x1600 device pixels. The top-left is kept as given.
    EXPECT_EQ(outputs[0].rect, QRect(0, 0, 2560, 1600));
    EXPECT_EQ(outputs[1].name, "HDMI-1");
    // 1536x864 times 1.25 gives 1920x1080, and the negative y of -100 is kept.
    EXPECT_EQ(outputs[1].rect, QRect(1280, -100, 1920, 1080));
    EXPECT_TRUE(KWinOutputs::parse(QStringLiteral("nothing of use")).empty());
    const auto scaled = KWinOutputs::scaledOutputs(information);
    ASSERT_EQ(scaled.size(), 2U);
    // scaledOutputs keeps KWin's logical geometry and the scale, unlike parse, which multiplies
    // the size.
    EXPECT_EQ(scaled[1].logical, QRect(1280, -100, 1536, 864));
    EXPECT_EQ(scaled[1].scale, 1.25);
    EXPECT_EQ(KWinOutputs::majorVersionIn(QStringLiteral(
                  "KWin Support Information:\n\nVersion\n=======\nKWin version: 6.3.6\n"
                  "Qt Version: 6.8.2\n")),
              6);
    EXPECT_EQ(KWinOutputs::majorVersionIn(QStringLiteral("KWin version: 5.27.5\n")), 5);
    // The screens text has no "KWin version" line, so 0 stands for an unknown version.
    EXPECT_EQ(KWinOutputs::majorVersionIn(information), 0);
}

// The overhang of 8 shrinks the free part by 8 more only on the side a panel takes. For the bottom
// panel, 756 becomes 748.
TEST(ScreenMapTest, APanelOverhangDrawsInTheFreePartAlongPanelsOnly) {
    const QRect whole(0, 0, 1280, 800);
    struct Case {
        std::string panel;
        QRect available;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"bottom", QRect(0, 0, 1280, 756), QRect(0, 0, 1280, 748)},
        {"top", QRect(0, 44, 1280, 756), QRect(0, 52, 1280, 748)},
        {"left", QRect(44, 0, 1236, 800), QRect(52, 0, 1228, 800)},
        {"right", QRect(0, 0, 1236, 800), QRect(0, 0, 1228, 800)},
        {"none reserving room", whole, whole},
        {"free part not known", QRect(), QRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        // A free part equal to the whole screen means no panel, and an empty one means nothing is
        // known. Both are expected back unchanged.
        const auto screens = ScreenMap::withPanelOverhang({{"eDP-1", whole, c.available, 1}}, 8);
        EXPECT_EQ(screens.front().available, c.expected);
        // An overhang of 0 must leave every free part as it was.
        EXPECT_EQ(
            ScreenMap::withPanelOverhang({{"eDP-1", whole, c.available, 1}}, 0).front().available,
            c.available);
    }
}

// Each Logical is given as a position, a scale, a turned flag, a size and a name. The size is the
// monitor's own pixels.
TEST(ScreenMapTest, MuttersStageInEachLayoutModeAndTheExtensionsPointThroughIt) {
    using Logical = MutterMonitors::Logical;
    // A 2560x1600 laptop at x2 with a 1920x1080 monitor at x1 on its right, and one turned.
    const Logical laptop{{0, 0}, 2, false, {2560, 1600}, "Meta-0"};
    const Logical physicalRight{{2560, 0}, 1, false, {1920, 1080}, "Meta-1"};
    const Logical logicalRight{{1280, 0}, 1, false, {1920, 1080}, "Meta-1"};
    const Logical turned{{2560, 0}, 1, true, {1920, 1080}, "Meta-1"};
    const auto physical =
        MutterMonitors::stage({laptop, physicalRight}, MutterMonitors::physicalLayout);
    ASSERT_EQ(physical.size(), 2U);
    // The physical layout keeps device sizes, so the laptop stays 2560x1600 and the monitor starts
    // at 2560.
    EXPECT_EQ(physical[0].rect, QRect(0, 0, 2560, 1600));
    EXPECT_EQ(physical[1].rect, QRect(2560, 0, 1920, 1080));
    const auto logical =
        MutterMonitors::stage({laptop, logicalRight}, MutterMonitors::logicalLayout);
    // The logical layout divides the size by the scale: 2560x1600 at 2 becomes 1280x800. The
    // monitor is placed at 1280.
    EXPECT_EQ(logical[0].rect, QRect(0, 0, 1280, 800));
    EXPECT_EQ(logical[1].rect, QRect(1280, 0, 1920, 1080));
    // A turned monitor swaps width and height, giving 1080x1920.
    EXPECT_EQ(MutterMonitors::stage({turned}, MutterMonitors::physicalLayout)[0].rect,
              QRect(2560, 0, 1080, 1920));
    EXPECT_TRUE(MutterMonitors::parse({}).empty());

    // XWayland names the same monitors XWAYLAND0 and XWAYLAND1: matched by place. The point the
    // extension passed for an icon at logical (1182, 16) on the laptop.
    const std::vector<Screen> x2 = {screen("XWAYLAND0", 0, 0, 1280, 800, 2),
                                    screen("XWAYLAND1", 2560, 0, 960, 540, 2)};
    // Through the physical stage the point is on the laptop: 2364 / 2 = 1182 and 32 / 2 = 16.
    EXPECT_EQ(ScreenMap::toApp({2364, 32}, physical, x2), QPoint(1182, 16));
    // Fractional scaling (logical layout): XWayland's root is logical and Qt unscaled.
    const std::vector<Screen> unscaled = {screen("XWAYLAND0", 0, 0, 1280, 800, 1),
                                          screen("XWAYLAND1", 1280, 0, 1920, 1080, 1)};
    // With a logical stage and unscaled screens, points come out unchanged. This holds on both the
    // laptop and the monitor at x 2000.
    EXPECT_EQ(ScreenMap::toApp({1182, 16}, logical, unscaled), QPoint(1182, 16));
    EXPECT_EQ(ScreenMap::toApp({2000, 16}, logical, unscaled), QPoint(2000, 16));
}

} // namespace
} // namespace meterly::ui
