// Which screen a window of the app opens on, and what part of it is free, on each desktop: the
// pointer's screen where the pointer can be read, else the tray's panel's, never a stale pointer.
#include "desktop/WindowScreen.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

DesktopProfile desktop(bool wayland, const char* windowManager) {
    return DesktopProfile::of({true, wayland, windowManager});
}

TEST(WindowScreenTest, TheScreenAndItsFreeAreaOnEachDesktop) {
    const DesktopProfile x11 = desktop(false, "Openbox");
    const DesktopProfile gnome = desktop(true, "GNOME Shell");
    const DesktopProfile kde = desktop(true, "KWin");
    const DesktopProfile sway = desktop(true, "wlroots wm");
    const QRect laptop(0, 0, 1280, 800);
    const QRect monitor(1280, 0, 1920, 1080);
    // The primary first, as the app lists its screens.
    const std::vector<Screen> topBarOnTheLaptop = {{"eDP-1", laptop, QRect(0, 32, 1280, 768), 1},
                                                   {"HDMI-1", monitor, monitor, 1}};
    const std::vector<Screen> panelOnTheMonitor = {
        {"eDP-1", laptop, laptop, 1}, {"HDMI-1", monitor, QRect(1280, 0, 1920, 1036), 1}};
    const std::vector<Screen> oneMonitor = {{"eDP-1", laptop, QRect(0, 32, 1280, 768), 1}};
    // sway's work areas (its IPC), as the desktop hands them over; XWayland's own know no bar.
    const std::vector<Screen> swayBarTop = {{"HEADLESS-1", laptop, QRect(0, 30, 1280, 770), 1}};
    const std::vector<Screen> swayBarBottom = {{"HEADLESS-1", laptop, QRect(0, 0, 1280, 770), 1}};
    const std::vector<Screen> swayNotAnswered = {{"HEADLESS-1", laptop, laptop, 1},
                                                 {"HEADLESS-2", monitor, monitor, 1}};
    const QPoint onTheMonitor(2000, 500);
    const QPoint onTheLaptop(600, 400);
    struct Row {
        std::string what;
        DesktopProfile profile;
        std::vector<Screen> screens;
        std::optional<QPoint> panel;
        std::optional<QPoint> pointer;
        QString screen;
        // What a window may cover there, its frame included.
        QRect area;
    };
    const std::vector<Row> rows = {
        {"plain X11: the pointer's screen", x11, topBarOnTheLaptop, std::nullopt, onTheMonitor,
         "HDMI-1", monitor},
        {"plain X11: the pointer before the tray's click", x11, topBarOnTheLaptop, onTheLaptop,
         onTheMonitor, "HDMI-1", monitor},
        {"plain X11, pointer on no screen: the panel's", x11, topBarOnTheLaptop, std::nullopt,
         QPoint(-50, -50), "eDP-1", QRect(0, 32, 1280, 768)},
        {"one monitor", x11, oneMonitor, std::nullopt, onTheLaptop, "eDP-1",
         QRect(0, 32, 1280, 768)},
        {"GNOME at start: a stale pointer is no guide, the top bar's screen", gnome,
         topBarOnTheLaptop, std::nullopt, onTheMonitor, "eDP-1", QRect(0, 32, 1280, 768)},
        {"GNOME: where the tray was clicked", gnome, topBarOnTheLaptop, onTheLaptop, onTheMonitor,
         "eDP-1", QRect(0, 32, 1280, 768)},
        {"KDE at start: the panel on the second monitor", kde, panelOnTheMonitor, std::nullopt,
         onTheLaptop, "HDMI-1", QRect(1280, 0, 1920, 1036)},
        {"KDE: where the tray was clicked", kde, panelOnTheMonitor, onTheMonitor, std::nullopt,
         "HDMI-1", QRect(1280, 0, 1920, 1036)},
        {"KDE: a click point on no screen, the panel's", kde, panelOnTheMonitor, QPoint(9000, 0),
         std::nullopt, "HDMI-1", QRect(1280, 0, 1920, 1036)},
        // sway centres a window on its output, bars or not: as far from the other edge.
        {"sway, bar at the top", sway, swayBarTop, std::nullopt, onTheLaptop, "HEADLESS-1",
         QRect(0, 30, 1280, 740)},
        {"sway, bar at the bottom", sway, swayBarBottom, std::nullopt, std::nullopt, "HEADLESS-1",
         QRect(0, 30, 1280, 740)},
        {"sway before its IPC answered: the primary", sway, swayNotAnswered, std::nullopt,
         onTheMonitor, "HEADLESS-1", laptop},
        {"sway: where the tray was clicked", sway, swayNotAnswered, onTheMonitor, std::nullopt,
         "HEADLESS-2", monitor},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto screen = WindowScreen::choose(row.screens, row.profile, row.panel, row.pointer);
        ASSERT_TRUE(screen.has_value());
        EXPECT_EQ(screen->name, row.screen);
        EXPECT_EQ(WindowScreen::windowArea(*screen, row.profile), row.area);
    }
    EXPECT_FALSE(WindowScreen::choose({}, x11, onTheLaptop, onTheLaptop).has_value());
}

TEST(WindowScreenTest, AnUnknownOrStrayFreeAreaIsTheScreenOrItsPartOnIt) {
    // A bar at the side, on a desktop that centres windows: as far from the other side.
    const DesktopProfile sway = DesktopProfile::of({true, true, "wlroots wm"});
    EXPECT_EQ(
        WindowScreen::windowArea({"a", QRect(0, 0, 1000, 600), QRect(40, 0, 960, 600), 1}, sway),
        QRect(40, 0, 920, 600));
    const QRect whole(100, 0, 800, 600);
    EXPECT_EQ(WindowScreen::freeArea({"a", whole, QRect(), 1}), whole);
    EXPECT_EQ(WindowScreen::freeArea({"a", whole, QRect(5000, 0, 10, 10), 1}), whole);
    EXPECT_EQ(WindowScreen::freeArea({"a", whole, QRect(0, 30, 2000, 2000), 1}),
              QRect(100, 30, 800, 570));
}

} // namespace
} // namespace meterly::ui
