#pragma once

#include "ui/platform/DesktopProfile.hpp"

#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

namespace meterly::ui {

// Where the popover opens for a click on the tray item: the rectangle it opens beside, worked
// out from what the tray host passed with the click.
class TrayAnchor {
public:
    TrayAnchor() = delete;

    using PointUnits = DesktopProfile::PointUnits;

    struct Screen {
        QRect geometry;
        // The part panels leave free (an invalid or empty one when unknown).
        QRect available;
    };

    // The side of the square stood in for the icon round a click point.
    static constexpr int pointSide = 24;
    // How deep a panel is assumed to be when only its edge is known.
    static constexpr int panelBand = 32;

    struct Click {
        PointUnits units = PointUnits::xRoot;
        QPoint point;
        // The host's scale (device pixels per app pixel), for `outputDevicePixels` hosts.
        double scale = 1;
        // The pointer, when the app can read it (plain X11; not XWayland, whose pointer stays
        // where it last was over one of its own windows).
        std::optional<QPoint> pointer;
    };

    // The rectangle the popover opens beside. A usable point is taken (scaled for the host); else
    // the pointer; else the corner at the end of the edge that holds the panel of the first
    // screen (the edge with the widest band outside the free part; the top when none is known).
    static QRect forClick(const Click& click, const std::vector<Screen>& screens);

    // The corner of `screen` where a tray sits, as a `panelBand` square.
    static QRect trayCorner(const Screen& screen);
};

} // namespace meterly::ui
