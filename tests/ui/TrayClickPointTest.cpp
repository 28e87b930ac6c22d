// Where Plasma's tray click lands in the app's coordinates, for each Plasma release, each way of
// scaling X apps and each scale: the points are what each plasmashell was seen to pass for an icon
// at one place of the screen.
#include "desktop/TrayClickPoint.hpp"

#include "desktop/DesktopProfile.hpp"
#include "desktop/KdeGlobals.hpp"
#include "desktop/X11Settings.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Scaling = DesktopProfile::XScaling;

TEST(TrayClickPointTest, PlasmasPointLandsOnTheIconForEachReleaseScalingAndScale) {
    struct Row {
        std::string layout;
        int plasma;
        // kdeglobals' XwaylandClientsScale as Plasma reads it (true where no file sets it);
        // none: not read yet.
        std::optional<bool> scalesPoints;
        Scaling scaling;
        // KWin's output: its logical size and scale.
        QSize logical;
        double scale;
        // The X root's size of that output, as XWayland shows it.
        QSize xRoot;
        QPoint passed;
        QPoint expected;
    };
    // The icon's centre at (424,778) logical on a 1280x800 (x2) screen, (424,928) on a 1536x960
    // (x1.25) one, near the left end of a short bottom panel.
    const std::vector<Row> rows = {
        // Plasma 5.27's default: KWin scales X apps (no [Xwayland] Scale in kwinrc) while the
        // tray, kdeglobals silent, multiplies its point by the scale.
        {"5.27 x2 scaled by the system, kdeglobals silent",
         5,
         true,
         Scaling::bySystem,
         {1280, 800},
         2,
         {1280, 800},
         {848, 1556},
         {424, 778}},
        {"5.27 x1.25 scaled by the system, kdeglobals silent",
         5,
         true,
         Scaling::bySystem,
         {1536, 960},
         1.25,
         {1536, 960},
         {530, 1160},
         {424, 928}},
        // The same setting saved in System Settings writes XwaylandClientsScale=false.
        {"5.27 x2 scaled by the system, saved",
         5,
         false,
         Scaling::bySystem,
         {1280, 800},
         2,
         {1280, 800},
         {424, 778},
         {424, 778}},
        {"5.27 x2 applying scaling themselves",
         5,
         true,
         Scaling::byApps,
         {1280, 800},
         2,
         {2560, 1600},
         {848, 1556},
         {424, 778}},
        {"5.27 x1.25 applying scaling themselves",
         5,
         true,
         Scaling::byApps,
         {1536, 960},
         1.25,
         {1920, 1200},
         {530, 1160},
         {424, 928}},
        {"5.27 x2 scaled by the system, kdeglobals not read yet",
         5,
         std::nullopt,
         Scaling::bySystem,
         {1280, 800},
         2,
         {1280, 800},
         {848, 1556},
         {424, 778}},
        // Plasma 6's KWin scales X apps by kdeglobals' setting too.
        {"6.3 x2 scaled by the system",
         6,
         false,
         Scaling::bySystem,
         {1280, 800},
         2,
         {1280, 800},
         {424, 778},
         {424, 778}},
        {"6.3 x1.25 scaled by the system",
         6,
         false,
         Scaling::bySystem,
         {1536, 960},
         1.25,
         {1536, 960},
         {424, 928},
         {424, 928}},
        {"6.3 x2 applying scaling themselves",
         6,
         true,
         Scaling::byApps,
         {1280, 800},
         2,
         {2560, 1600},
         {848, 1556},
         {424, 778}},
        {"6.3 x1.25 applying scaling themselves",
         6,
         true,
         Scaling::byApps,
         {1536, 960},
         1.25,
         {1920, 1200},
         {530, 1160},
         {424, 928}},
        {"6.3 x2 scaled by the system, kdeglobals not read yet",
         6,
         std::nullopt,
         Scaling::bySystem,
         {1280, 800},
         2,
         {1280, 800},
         {424, 778},
         {424, 778}},
        {"5.27 x1", 5, true, Scaling::unknown, {1280, 800}, 1, {1280, 800}, {424, 778}, {424, 778}},
    };
    const DesktopProfile plasma = DesktopProfile::of({true, true, "KWin"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        // Qt on XWayland: the X root's screen, scaled by Xft.dpi where apps scale themselves.
        const double ratio = row.scaling == Scaling::byApps ? row.scale : 1;
        const ScreenMap::Screen screen{"XWAYLAND0", QRect(QPoint(0, 0), row.logical),
                                       QRect(QPoint(0, 0), row.logical), ratio};
        ASSERT_EQ(ScreenMap::xRootRect(screen).size(), row.xRoot);
        const auto kwinOutputs = [&row] {
            return std::vector<ScreenMap::Output>{
                ScreenMap::devicePixels("Virtual-1", QRect(QPoint(0, 0), row.logical), row.scale)};
        };
        const auto units =
            plasma.pointUnits("plasmashell", row.scaling, {row.plasma, row.scalesPoints});
        const auto reading = TrayClickPoint::toApp(row.passed, units, kwinOutputs, {screen});
        ASSERT_TRUE(reading.point.has_value()) << reading.through.toStdString();
        EXPECT_EQ(*reading.point, row.expected);
    }
}

TEST(TrayClickPointTest, XfcesTrayPointLandsOnTheIconAtEachScale) {
    // xfce4-panel's tray passes GTK's logical pixels: the X root's divided by Xfce's window
    // scaling. The icon's centre at the right end of a top panel. Its plugin process is
    // "panel-2-systray" under xfce4-panel 4.18 (Debian 12), "wrapper-2.0" under 4.20 (Debian 13).
    struct Row {
        std::string layout;
        std::string host;
        QSize root;
        // Qt's ratio from Xft.dpi, and GTK's window scale.
        double ratio;
        int gtkScale;
        QPoint passed;
        QPoint expected;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {"x1, 1280x800", "panel-2-systray", {1280, 800}, 1, 1, {1269, 13}, {1269, 13}},
        {"125 %, 1366x768 (Xft.dpi 120, no window scaling)", "panel-2-systray", {1366, 768}, 1.25,
         1, {1355, 13}, {1084, 10}},
        {"x2, 2560x1600 (Xft.dpi 192, window scaling 2)", "panel-2-systray", {2560, 1600}, 2, 2,
         {1269, 13}, {1269, 13}},
        {"x2 under xfce4-panel 4.20", "wrapper-2.0", {2560, 1600}, 2, 2, {1269, 13}, {1269, 13}},
    };
    // clang-format on
    const DesktopProfile x11 = DesktopProfile::of({true, false, "Xfwm4"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        const QSize size(qRound(row.root.width() / row.ratio),
                         qRound(row.root.height() / row.ratio));
        const ScreenMap::Screen screen{"default", QRect(QPoint(0, 0), size),
                                       QRect(QPoint(0, 0), size), row.ratio};
        const auto reading =
            TrayClickPoint::toApp(row.passed, x11.pointUnits(row.host), {}, {screen}, row.gtkScale);
        ASSERT_TRUE(reading.point.has_value());
        EXPECT_EQ(*reading.point, row.expected);
    }
}

TEST(TrayClickPointTest, GtksWindowScaleFromTheSettingsDaemonsList) {
    // A string, a colour and two integers, in little-endian order; the same list big-endian.
    const std::vector<std::uint8_t> little = {
        0, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0,
        // "Net/ThemeName" = "Adwaita"
        1, 0, 13, 0, 'N', 'e', 't', '/', 'T', 'h', 'e', 'm', 'e', 'N', 'a', 'm', 'e', 0, 0, 0, 0, 0,
        0, 0, 7, 0, 0, 0, 'A', 'd', 'w', 'a', 'i', 't', 'a', 0,
        // "Net/Colour" = a colour
        2, 0, 10, 0, 'N', 'e', 't', '/', 'C', 'o', 'l', 'o', 'u', 'r', 0, 0, 0, 0, 0, 0, 1, 0, 2, 0,
        3, 0, 4, 0,
        // "Xft/DPI" = 196608 (192 x 1024)
        0, 0, 7, 0, 'X', 'f', 't', '/', 'D', 'P', 'I', 0, 0, 0, 0, 0, 0, 0, 3, 0,
        // "Gdk/WindowScalingFactor" = 2
        0, 0, 23, 0, 'G', 'd', 'k', '/', 'W', 'i', 'n', 'd', 'o', 'w', 'S', 'c', 'a', 'l', 'i', 'n',
        'g', 'F', 'a', 'c', 't', 'o', 'r', 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(X11Settings::integer(little, "Gdk/WindowScalingFactor"), 2);
    EXPECT_EQ(X11Settings::integer(little, "Xft/DPI"), 196608);
    EXPECT_EQ(X11Settings::integer(little, "Net/ThemeName"), std::nullopt);
    EXPECT_EQ(X11Settings::integer(little, "Gdk/Missing"), std::nullopt);
    const std::vector<std::uint8_t> big = {1,   0, 0, 0, 0, 0,   0,   7,   0,   0,   0,
                                           1,   0, 0, 0, 7, 'X', 'f', 't', '/', 'D', 'P',
                                           'I', 0, 0, 0, 0, 0,   0,   3,   0,   0};
    EXPECT_EQ(X11Settings::integer(big, "Xft/DPI"), 196608);
    // Cut short anywhere: nothing read past its end.
    for (std::size_t size = 0; size < little.size(); ++size) {
        const std::span<const std::uint8_t> cut(little.data(), size);
        EXPECT_EQ(X11Settings::integer(cut, "Gdk/WindowScalingFactor"), std::nullopt) << size;
    }
}

TEST(TrayClickPointTest, NoPointWhenTheHostPassesNoneOrOneOffEveryScreen) {
    const ScreenMap::Screen screen{"X", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760), 1};
    const auto none = [] { return std::vector<ScreenMap::Output>{}; };
    EXPECT_FALSE(
        TrayClickPoint::toApp({0, 0}, DesktopProfile::PointUnits::xRoot, none, {screen}).point);
    EXPECT_FALSE(
        TrayClickPoint::toApp({600, 10}, DesktopProfile::PointUnits::none, none, {screen}).point);
    EXPECT_FALSE(
        TrayClickPoint::toApp({1300, 790}, DesktopProfile::PointUnits::xRoot, none, {screen})
            .point);
    // KWin has not told its outputs yet: its device pixels are not the X root's.
    EXPECT_FALSE(TrayClickPoint::toApp({848, 1556}, DesktopProfile::PointUnits::outputDevicePixels,
                                       none, {screen})
                     .point);
}

TEST(TrayClickPointTest, KdeglobalsSettingAsKConfigReadsIt) {
    struct Row {
        const char* text;
        std::optional<bool> value;
    };
    const Row rows[] = {
        {"[KScreen]\nXwaylandClientsScale=false\n", false},
        {"[General]\nXwaylandClientsScale=false\n[KScreen]\nScaleFactor=2\n", std::nullopt},
        {"[KScreen]\r\nXwaylandClientsScale[$i]=true\r\n", true},
        {"[KScreen]\n XwaylandClientsScale = 0\n", false},
        {"[KScreen]\nXwaylandClientsScaleX=false\nXwaylandClientsScale=on", true},
        {"", std::nullopt},
        {"[KScreen]\nXwaylandClientsScale=false\n[KScreen]\nXwaylandClientsScale=true\n", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KdeGlobals::xwaylandClientsScale(row.text), row.value) << row.text;
    }
}

} // namespace
} // namespace meterly::ui
