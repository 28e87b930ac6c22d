#pragma once

#include "desktop/Screen.hpp"

#include <QRect>
#include <QSize>

namespace meterly::ui {

// Where the popover goes on a screen, from plain rectangles in the screen's logical pixels: the
// anchor (the tray icon's rectangle, or a 1×1 rectangle at the point the host reports or the
// pointer), the whole screen that holds it, and the part of that screen its panels leave free.
//
// The popover opens on the side of the anchor that faces the free part of the screen: below an
// icon on a top panel, above one on a bottom panel, beside one on a side panel. It never covers
// the anchor's panel: a panel that reserves its room is where the free part ends; one that
// reserves nothing (several monitors on X11 report no reserved room at all) is inferred from the
// anchor, which sits as far from the panel's inner edge as from the screen's edge. It is never
// taller than the room on its side, which keeps a margin from the screen's other edges; what
// does not fit scrolls.
class PopoverPlacement {
public:
    enum class Side { below, above, right, left };

    using Screen = ui::Screen;

    // Pixels between the panel (or a floating anchor) and the popover.
    static constexpr int gap = 4;
    // Pixels kept free between the popover and the screen's edges away from the anchor.
    static constexpr int margin = 8;
    // How near a screen's edge an anchor must be to stand on a panel along that edge.
    static constexpr int panelBand = 64;

    PopoverPlacement() = delete;

    // The side of `anchor` the popover opens on.
    static Side side(QRect anchor, const Screen& screen);
    // The rectangle the popover must stay within: on its side of the anchor, clear of the
    // anchor's panel, inside the free part of the screen with the margins away from the anchor.
    static QRect room(QRect anchor, const Screen& screen);
    // The popover's frame for content of `wanted` size: as tall as the content or the room,
    // whichever is less, its edge next to the anchor against the room's edge there, centred on
    // the anchor across (or level with it on a side panel) and moved wholly into the room.
    static QRect frame(QSize wanted, QRect anchor, const Screen& screen);
};

} // namespace meterly::ui
