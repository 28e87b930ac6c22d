// What each desktop means for the tray item and the popover, from what the app sees of it.
#include "ui/platform/DesktopProfile.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Compositor = DesktopProfile::Compositor;
using Mode = DesktopProfile::PopoverMode;
using Units = DesktopProfile::PointUnits;

TEST(DesktopProfileTest, EachDesktopAndWhatItsHostsPass) {
    struct Row {
        std::string desktop;
        DesktopProfile::Seen seen;
        Compositor compositor;
        bool pointerReadable;
        Mode mode;
        bool catchesClicksOutside;
        // What the hosts' points mean: GNOME Shell, Plasma, waybar, an X panel.
        std::vector<Units> units;
    };
    const std::vector<Row> rows = {
        {"X11 panel (xfce, LXQt)",
         {true, false, "Xfwm4"},
         Compositor::none,
         true,
         Mode::popup,
         false,
         {Units::xRoot, Units::xRoot, Units::none, Units::xRoot}},
        {"Plasma on X11",
         {true, false, "KWin"},
         Compositor::none,
         true,
         Mode::popup,
         false,
         {Units::xRoot, Units::xRoot, Units::none, Units::xRoot}},
        {"GNOME on Wayland",
         {true, true, "GNOME Shell"},
         Compositor::gnome,
         false,
         Mode::focusedTool,
         true,
         {Units::stage, Units::outputDevicePixels, Units::none, Units::xRoot}},
        {"Plasma on Wayland",
         {true, true, "KWin"},
         Compositor::kde,
         false,
         Mode::focusedTool,
         false,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot}},
        {"sway",
         {true, true, "wlroots wm"},
         Compositor::wlroots,
         false,
         Mode::unmanagedTool,
         true,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot}},
        {"another compositor",
         {true, true, "Weston WM"},
         Compositor::other,
         false,
         Mode::focusedTool,
         false,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot}},
        {"Wayland without XWayland",
         {false, true, ""},
         Compositor::none,
         false,
         Mode::popup,
         false,
         {Units::xRoot, Units::xRoot, Units::none, Units::xRoot}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.desktop);
        const DesktopProfile profile = DesktopProfile::of(row.seen);
        EXPECT_EQ(profile.compositor, row.compositor);
        EXPECT_EQ(profile.pointerReadable, row.pointerReadable);
        EXPECT_EQ(profile.popoverMode, row.mode);
        EXPECT_EQ(profile.catchesClicksOutside, row.catchesClicksOutside);
        EXPECT_EQ(profile.workArea, row.compositor == Compositor::wlroots
                                        ? DesktopProfile::WorkArea::swayIpc
                                        : DesktopProfile::WorkArea::screens);
        EXPECT_EQ(profile.centresWindowsOnScreen, row.compositor == Compositor::wlroots);
        // wlroots' window manager takes the X focus back from the popover at once.
        EXPECT_EQ(profile.focusLossClosesPopover, row.compositor != Compositor::wlroots);
        const std::vector<Units> units = {
            profile.pointUnits("gnome-shell"), profile.pointUnits("plasmashell"),
            profile.pointUnits("waybar"), profile.pointUnits("xfce4-panel")};
        EXPECT_EQ(units, row.units);
    }
}

TEST(DesktopProfileTest, OnlyGnomeShellBefore45IsGivenAnEmptyMenu) {
    struct Row {
        const char* host;
        int shellMajor;
        bool shown;
    };
    // GNOME Shell 43's extension opens a menu on the press of the click it sends as Activate on
    // release; from 45 on a single click reaches the app through the menu only. An unknown
    // version keeps the click as it was.
    const Row rows[] = {
        {"gnome-shell", 43, false}, {"gnome-shell", 44, false},
        {"gnome-shell", 45, true},  {"gnome-shell", 48, true},
        {"gnome-shell", 0, false},  {"plasmashell", 0, true},
        {"waybar", 0, true},        {"xfce4-panel", 48, true},
        {"lxqt-panel", 0, true},    {"", 0, true},
    };
    for (const auto& seen : {DesktopProfile::Seen{true, true, "GNOME Shell"},
                             DesktopProfile::Seen{true, false, "GNOME Shell"}}) {
        const DesktopProfile profile = DesktopProfile::of(seen);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.host) + " " + std::to_string(row.shellMajor));
            EXPECT_EQ(profile.itemMenuShown(row.host, row.shellMajor), row.shown);
        }
    }
}

TEST(DesktopProfileTest, WhichHostsWantActivateCancelledAndWhereTheXRootStandsIn) {
    // GNOME Shell's extension, on Wayland and on X11 alike; no other host.
    EXPECT_TRUE(DesktopProfile::answersActivateAsCancelled("gnome-shell"));
    for (const char* host : {"plasmashell", "waybar", "xfce4-panel", "", "gnome-shell-x"}) {
        EXPECT_FALSE(DesktopProfile::answersActivateAsCancelled(host)) << host;
    }
    // mutter's stage follows XWayland's root; KWin's device pixels and waybar's points do not.
    EXPECT_TRUE(DesktopProfile::xRootStandsInFor(Units::xRoot));
    EXPECT_TRUE(DesktopProfile::xRootStandsInFor(Units::stage));
    EXPECT_FALSE(DesktopProfile::xRootStandsInFor(Units::outputDevicePixels));
    EXPECT_FALSE(DesktopProfile::xRootStandsInFor(Units::none));
}

} // namespace
} // namespace meterly::ui
