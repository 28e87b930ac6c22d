#include "desktop/DesktopProfile.hpp"

#include <algorithm>

namespace meterly::ui {

DesktopProfile DesktopProfile::of(const Seen& seen) {
    DesktopProfile profile;
    const bool xwayland = seen.x11 && seen.wayland;
    profile.pointerReadable = seen.x11 && !xwayland;
    if (!xwayland) {
        return profile;
    }
    if (seen.windowManager == mutterWindowManager) {
        profile.compositor = Compositor::gnome;
    } else if (seen.windowManager == kwinWindowManager) {
        profile.compositor = Compositor::kde;
    } else if (seen.windowManager == wlrootsWindowManager) {
        profile.compositor = Compositor::wlroots;
    } else {
        profile.compositor = Compositor::other;
    }
    profile.popoverMode = profile.compositor == Compositor::wlroots ? PopoverMode::unmanagedTool
                                                                    : PopoverMode::focusedTool;
    // GNOME Shell takes clicks on its own bar and desktop; sway's bare desktop is no client,
    // and a window that bypasses its window manager never has the focus to lose.
    profile.catchesClicksOutside =
        profile.compositor == Compositor::gnome || profile.compositor == Compositor::wlroots;
    if (profile.compositor == Compositor::wlroots) {
        profile.workArea = WorkArea::swayIpc;
        profile.centresWindowsOnScreen = true;
        profile.focusLossClosesPopover = false;
    }
    return profile;
}

DesktopProfile::XScaling DesktopProfile::xScalingOf(const std::vector<ScaledOutput>& outputs,
                                                    const std::vector<Area>& xRootScreens) {
    XScaling scaling = XScaling::unknown;
    for (const auto& output : outputs) {
        if (output.scale == 1) {
            continue;
        }
        const bool atLogicalSize = std::find(xRootScreens.begin(), xRootScreens.end(),
                                             output.logical) != xRootScreens.end();
        if (atLogicalSize) {
            return XScaling::bySystem;
        }
        if (!xRootScreens.empty()) {
            scaling = XScaling::byApps;
        }
    }
    return scaling;
}

int DesktopProfile::panelOverhang(int kwinMajorVersion) const {
    // Lifted by Plasma's small spacing on either side of a panel's edge.
    constexpr int plasma6FloatingLift = 8;
    return compositor == Compositor::kde && kwinMajorVersion >= 6 ? plasma6FloatingLift : 0;
}

DesktopProfile::PointUnits DesktopProfile::pointUnits(std::string_view host,
                                                      XScaling scaling) const {
    return pointUnits(host, scaling, PlasmaTray{});
}

DesktopProfile::PointUnits DesktopProfile::pointUnits(std::string_view host, XScaling scaling,
                                                      const PlasmaTray& plasma) const {
    if (host == "waybar") {
        return PointUnits::none;
    }
    if (host == gnomeShellHost && compositor == Compositor::gnome) {
        return PointUnits::stage;
    }
    // On X a GTK panel measures in GTK's pixels, which GTK scales by whole factors only.
    if (compositor == Compositor::none && gtkHost(host)) {
        return PointUnits::gtkLogicalPixels;
    }
    // Plasma on X11 passes the X root's pixels like any X panel.
    if (host != "plasmashell" || compositor == Compositor::none) {
        return PointUnits::xRoot;
    }
    // Plasma's tray scales its point to the output's device pixels unless kdeglobals says X
    // apps do not scale themselves.
    if (plasma.scalesPoints.has_value()) {
        return *plasma.scalesPoints ? PointUnits::outputDevicePixels
                                    : PointUnits::outputLogicalPixels;
    }
    // Until that is read: Plasma 6 follows the way KWin scales XWayland; 5.27 keeps its default,
    // device pixels, even where KWin scales X apps.
    const bool plasma5 = plasma.majorVersion > 0 && plasma.majorVersion < 6;
    return scaling == XScaling::bySystem && !plasma5 ? PointUnits::outputLogicalPixels
                                                     : PointUnits::outputDevicePixels;
}

bool DesktopProfile::itemMenuShown(std::string_view host, int gnomeShellMajor) const {
    if (host == gnomeShellHost) {
        return gnomeShellMajor >= firstShellWithClicksThroughMenu;
    }
    return true;
}

bool DesktopProfile::rebuildsItemMenuOnOpening(std::string_view host) {
    return host == gnomeShellHost;
}

bool DesktopProfile::showsToolTipTitleOnly(std::string_view host) {
    return host == "lxqt-panel";
}

bool DesktopProfile::answersActivateAsCancelled(std::string_view host) {
    return host == gnomeShellHost;
}

bool DesktopProfile::gtkHost(std::string_view host) {
    // xfce4-panel runs each plugin in a wrapper process that 4.18 names "panel-<n>-<plugin>"
    // and 4.20 leaves as "wrapper-2.0" (its GTK 3 wrapper); /proc's names stop at 15
    // characters.
    return host == "xfce4-panel" || host.starts_with("panel-") || host == "wrapper-2.0" ||
           host == "mate-panel" || host == "budgie-panel" || host == "gtk-sni-tray-st";
}

bool DesktopProfile::xRootStandsInFor(PointUnits units) {
    return units == PointUnits::xRoot || units == PointUnits::stage;
}

} // namespace meterly::ui
