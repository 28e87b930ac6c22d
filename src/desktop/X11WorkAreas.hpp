#pragma once

#include "desktop/ScreenMap.hpp"

#include <QRect>
#include <cstdint>
#include <vector>

namespace meterly::ui {

// The part of each monitor that the X window manager leaves to windows, where it tells it for
// each monitor: _GTK_WORKAREAS_D<n> on the root for the current desktop n, as mutter does, on
// X11 and on XWayland. Qt's screens know only the X work area (_NET_WORKAREA), and only where
// there is one monitor: it is one rectangle round every monitor's free part, so with several Qt
// counts each screen whole, and a window may lie under a panel.
class X11WorkAreas {
public:
    X11WorkAreas() = delete;

    // The work areas the window manager tells now, in the X root's pixels; empty outside X11,
    // where it tells none, and where what it tells is no list of rectangles.
    static std::vector<QRect> read();

    // The rectangles (x, y, width, height each) in the values of a work-areas property; empty
    // when they are not whole, non-empty rectangles.
    static std::vector<QRect> parse(const std::vector<std::uint32_t>& values);

    // `screens` with the free part of each screen that holds one of `areas` (in the X root's
    // pixels) set to it; the others keep theirs.
    static std::vector<ScreenMap::Screen> withAreas(std::vector<ScreenMap::Screen> screens,
                                                    const std::vector<QRect>& areas);
};

} // namespace meterly::ui
