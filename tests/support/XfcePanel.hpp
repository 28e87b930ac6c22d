#pragma once

#include "support/BackgroundProgram.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"

#include <optional>
#include <string>

namespace meterly::testing {

// xfce4-panel on a virtual desktop, as Xfce users run it: xfwm4 as the window manager, the
// settings daemon xfconfd on the desktop's bus (nothing starts by itself there), and one panel
// across an edge of the screen with the notification area plugin at its far end, as Xfce's
// default panel has it.
class XfcePanel {
public:
    struct Options {
        // "Top" or "Bottom".
        std::string position = "Bottom";
        int height = 27;
        // Xfce's window scaling (Appearance → Settings → Window Scaling), 1 or 2, and the font
        // DPI, published by xfsettingsd as the XSETTINGS Gdk/WindowScalingFactor and Xft/DPI
        // (0: no settings daemon).
        int windowScalingFactor = 1;
        int dpi = 0;
    };

    // True when xfce4-panel, xfwm4 and xfconfd are installed.
    static bool available();

    XfcePanel(const VirtualDesktop& desktop, Options options);
    explicit XfcePanel(const VirtualDesktop& desktop) : XfcePanel(desktop, Options{}) {}
    ~XfcePanel();
    XfcePanel(const XfcePanel&) = delete;
    XfcePanel& operator=(const XfcePanel&) = delete;

    // Starts xfconfd, xfwm4 and the panel, and waits until the window manager leaves the panel's
    // band out of the work area. Throws std::runtime_error when they do not come up.
    void start();

    // The panel's window on the screen, while it is mapped.
    std::optional<VirtualDesktop::Window> window() const;

private:
    const VirtualDesktop& desktop_;
    Options options_;
    TempDir config_{"meterly-xfce"};
    BackgroundProgram settings_;
    BackgroundProgram xsettings_;
    BackgroundProgram windowManager_;
    BackgroundProgram panel_;
};

} // namespace meterly::testing
