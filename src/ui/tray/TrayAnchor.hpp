#pragma once

#include "desktop/Screen.hpp"

#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

namespace meterly::ui {

// Where the popover opens for a click on the tray item: the rectangle it opens beside, worked
// out from what the tray host passed with the click, already in the app's coordinates.
class TrayAnchor {
public:
    TrayAnchor() = delete;

    using Screen = ui::Screen;

    // The side of the square stood in for the icon round a click point.
    static constexpr int pointSide = 24;
    // How deep a panel is assumed to be when only its edge is known.
    static constexpr int panelBand = 32;

    struct Click {
        // The host's point in the app's coordinates, when it passed one that lies on a screen.
        std::optional<QPoint> point;
        // The pointer, when the app can read it (plain X11; not XWayland, whose pointer stays
        // where it last was over one of its own windows).
        std::optional<QPoint> pointer;
    };

    // Which way the rectangle was found.
    enum class Way { hostPoint, pointer, trayCorner };
    struct Placement {
        QRect rect;
        Way way = Way::trayCorner;
    };

    // The rectangle the popover opens beside: round the host's point when it lies on a screen;
    // else round the pointer; else the corner at the end of the edge that holds the panel of the
    // first screen (the edge with the widest band outside the free part; the top when none is
    // known).
    static Placement forClick(const Click& click, const std::vector<Screen>& screens);

    // The rectangle the popover opens beside when it is chosen from the item's menu, which
    // passes no point: round the pointer when it lies in a panel's band (the menu was worked
    // with the keyboard, the pointer still on the icon), else where the pointer's line meets the
    // band of the panel nearest to it (the menu drops from the icon, and its item was clicked
    // below or beside it); the tray's corner when the pointer is on no screen.
    static Placement forMenuChoice(std::optional<QPoint> pointer,
                                   const std::vector<Screen>& screens);

    // The corner of `screen` where a tray sits, as a `panelBand` square.
    static QRect trayCorner(const Screen& screen);
};

} // namespace meterly::ui
