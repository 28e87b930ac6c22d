#pragma once

#include <QPoint>
#include <QRect>
#include <optional>
#include <string_view>
#include <vector>

namespace meterly::ui {

// Where the popover opens for a click on the tray item: the rectangle it opens beside, worked
// out from what the tray host passed with the click.
class TrayAnchor {
public:
    TrayAnchor() = delete;

    // What a host's click point means, by the host.
    enum class Host {
        // A point on the screen in the app's own coordinates (X11 panels, GNOME Shell, whose
        // stage matches XWayland's root at every scale).
        screenPoint,
        // The point in the host's device pixels (Plasma): the app's coordinates times the scale.
        devicePixels,
        // A point that says nothing about the screen (waybar passes one inside its own bar).
        noPoint,
    };
    // The host by the name of its process (as /proc/<pid>/comm gives it).
    static Host hostFromProcessName(std::string_view name);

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
        Host host = Host::screenPoint;
        QPoint point;
        // The host's scale (device pixels per app pixel), for `devicePixels` hosts.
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
