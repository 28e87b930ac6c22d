// What each desktop means for the tray item and the popover, from what the app sees of it.
#include "desktop/DesktopProfile.hpp"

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
        // Where the screens' free parts come from: sway's IPC, else the screens'.
        bool swayIpc;
        bool centresWindowsOnScreen;
        // wlroots' window manager takes the X focus back from the popover at once.
        bool focusLossClosesPopover;
        // What the hosts' points mean: GNOME Shell, Plasma, waybar, xfce4-panel's tray, LXQt's.
        std::vector<Units> units;
    };
    const std::vector<Row> rows = {
        {"X11 panel (xfce, LXQt)",
         {true, false, "Xfwm4"},
         Compositor::none,
         true,
         Mode::popup,
         false,
         false,
         false,
         true,
         {Units::xRoot, Units::xRoot, Units::none, Units::gtkLogicalPixels, Units::xRoot}},
        {"Plasma on X11",
         {true, false, "KWin"},
         Compositor::none,
         true,
         Mode::popup,
         false,
         false,
         false,
         true,
         {Units::xRoot, Units::xRoot, Units::none, Units::gtkLogicalPixels, Units::xRoot}},
        {"GNOME on Wayland",
         {true, true, "GNOME Shell"},
         Compositor::gnome,
         false,
         Mode::focusedTool,
         true,
         false,
         false,
         true,
         {Units::stage, Units::outputDevicePixels, Units::none, Units::xRoot, Units::xRoot}},
        {"Plasma on Wayland",
         {true, true, "KWin"},
         Compositor::kde,
         false,
         Mode::focusedTool,
         false,
         false,
         false,
         true,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot, Units::xRoot}},
        {"sway",
         {true, true, "wlroots wm"},
         Compositor::wlroots,
         false,
         Mode::unmanagedTool,
         true,
         true,
         true,
         false,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot, Units::xRoot}},
        {"another compositor",
         {true, true, "Weston WM"},
         Compositor::other,
         false,
         Mode::focusedTool,
         false,
         false,
         false,
         true,
         {Units::xRoot, Units::outputDevicePixels, Units::none, Units::xRoot, Units::xRoot}},
        {"Wayland without XWayland",
         {false, true, ""},
         Compositor::none,
         false,
         Mode::popup,
         false,
         false,
         false,
         true,
         {Units::xRoot, Units::xRoot, Units::none, Units::gtkLogicalPixels, Units::xRoot}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.desktop);
        const DesktopProfile profile = DesktopProfile::of(row.seen);
        EXPECT_EQ(profile.compositor, row.compositor);
        EXPECT_EQ(profile.pointerReadable, row.pointerReadable);
        EXPECT_EQ(profile.popoverMode, row.mode);
        EXPECT_EQ(profile.catchesClicksOutside, row.catchesClicksOutside);
        EXPECT_EQ(profile.workArea == DesktopProfile::WorkArea::swayIpc, row.swayIpc);
        EXPECT_EQ(profile.centresWindowsOnScreen, row.centresWindowsOnScreen);
        EXPECT_EQ(profile.focusLossClosesPopover, row.focusLossClosesPopover);
        const std::vector<Units> units = {
            profile.pointUnits("gnome-shell"), profile.pointUnits("plasmashell"),
            profile.pointUnits("waybar"), profile.pointUnits("panel-2-systray"),
            profile.pointUnits("lxqt-panel")};
        EXPECT_EQ(units, row.units);
    }
}

TEST(DesktopProfileTest, HowXWaylandScalesFromTheOutputsAndTheXRoot) {
    using Scaling = DesktopProfile::XScaling;
    using Area = DesktopProfile::Area;
    const DesktopProfile::ScaledOutput laptopX2{{0, 0, 1280, 800}, 2};
    const DesktopProfile::ScaledOutput monitorX1{{1280, 0, 1920, 1080}, 1};
    const DesktopProfile::ScaledOutput laptopX1_25{{0, 0, 1536, 960}, 1.25};
    struct Row {
        std::string layout;
        std::vector<DesktopProfile::ScaledOutput> outputs;
        std::vector<Area> xRoot;
        Scaling scaling;
    };
    const std::vector<Row> rows = {
        {"x2, X apps scaled by the system: the root is the logical layout",
         {laptopX2},
         {{0, 0, 1280, 800}},
         Scaling::bySystem},
        {"x2, X apps scaling themselves: the root in device pixels",
         {laptopX2},
         {{0, 0, 2560, 1600}},
         Scaling::byApps},
        {"x1.25 scaled by the system", {laptopX1_25}, {{0, 0, 1536, 960}}, Scaling::bySystem},
        {"x1.25 scaling themselves", {laptopX1_25}, {{0, 0, 1920, 1200}}, Scaling::byApps},
        {"x2 laptop and x1 monitor, scaled by the system",
         {laptopX2, monitorX1},
         {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}},
         Scaling::bySystem},
        // XWayland takes the largest scale for every output.
        {"x2 laptop and x1 monitor, scaling themselves",
         {laptopX2, monitorX1},
         {{0, 0, 2560, 1600}, {2560, 0, 3840, 2160}},
         Scaling::byApps},
        {"nothing scaled: either way alike",
         {monitorX1},
         {{1280, 0, 1920, 1080}},
         Scaling::unknown},
        {"KWin has not answered", {}, {{0, 0, 2560, 1600}}, Scaling::unknown},
        {"no screens yet", {laptopX2}, {}, Scaling::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.layout);
        EXPECT_EQ(DesktopProfile::xScalingOf(row.outputs, row.xRoot), row.scaling);
    }
}

TEST(DesktopProfileTest, PlasmasPointFollowsHowXWaylandScalesAndPlasma6PanelsFloat) {
    using Scaling = DesktopProfile::XScaling;
    const DesktopProfile plasma = DesktopProfile::of({true, true, "KWin"});
    const DesktopProfile plasmaOnX11 = DesktopProfile::of({true, false, "KWin"});
    const DesktopProfile gnome = DesktopProfile::of({true, true, "GNOME Shell"});
    EXPECT_EQ(plasma.pointUnits("plasmashell", Scaling::bySystem), Units::outputLogicalPixels);
    EXPECT_EQ(plasma.pointUnits("plasmashell", Scaling::byApps), Units::outputDevicePixels);
    EXPECT_EQ(plasma.pointUnits("plasmashell", Scaling::unknown), Units::outputDevicePixels);
    EXPECT_EQ(plasmaOnX11.pointUnits("plasmashell", Scaling::bySystem), Units::xRoot);
    EXPECT_EQ(gnome.pointUnits("gnome-shell", Scaling::bySystem), Units::stage);

    struct Row {
        DesktopProfile profile;
        int kwinMajorVersion;
        int overhang;
    };
    const std::vector<Row> rows = {
        {plasma, 6, 8}, {plasma, 7, 8},      {plasma, 5, 0},
        {plasma, 0, 0}, {plasmaOnX11, 6, 0}, {gnome, 6, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kwinMajorVersion);
        EXPECT_EQ(row.profile.panelOverhang(row.kwinMajorVersion), row.overhang);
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

TEST(DesktopProfileTest, OnlyLxqtPanelShowsATooltipByItsTitleAlone) {
    EXPECT_TRUE(DesktopProfile::showsToolTipTitleOnly("lxqt-panel"));
    for (const char* host : {"plasmashell", "gnome-shell", "xfce4-panel", "wrapper-2.0", "waybar",
                             "", "lxqt-panel-x"}) {
        EXPECT_FALSE(DesktopProfile::showsToolTipTitleOnly(host)) << host;
    }
}

TEST(DesktopProfileTest, WhatOnlyGnomeShellsExtensionNeedsAndWhereTheXRootStandsIn) {
    // GNOME Shell's extension, on Wayland and on X11 alike; no other host.
    EXPECT_TRUE(DesktopProfile::answersActivateAsCancelled("gnome-shell"));
    EXPECT_TRUE(DesktopProfile::rebuildsItemMenuOnOpening("gnome-shell"));
    for (const char* host : {"plasmashell", "waybar", "xfce4-panel", "", "gnome-shell-x"}) {
        EXPECT_FALSE(DesktopProfile::answersActivateAsCancelled(host)) << host;
        EXPECT_FALSE(DesktopProfile::rebuildsItemMenuOnOpening(host)) << host;
    }
    // mutter's stage follows XWayland's root; KWin's device pixels and waybar's points do not.
    EXPECT_TRUE(DesktopProfile::xRootStandsInFor(Units::xRoot));
    EXPECT_TRUE(DesktopProfile::xRootStandsInFor(Units::stage));
    EXPECT_FALSE(DesktopProfile::xRootStandsInFor(Units::outputDevicePixels));
    EXPECT_FALSE(DesktopProfile::xRootStandsInFor(Units::none));
}

} // namespace
} // namespace meterly::ui
