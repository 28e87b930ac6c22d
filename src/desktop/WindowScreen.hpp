#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/Screen.hpp"

#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

namespace meterly::ui {

// The screen a window of the app opens on, where the user is, and the part of it that the
// window may cover. Where the pointer can be read (plain X11) it tells; on XWayland it stays
// where it last was over one of the app's own windows, so the tray's panel tells instead: the
// screen where its icon was last clicked, at start the one whose panels leave a band.
class WindowScreen {
public:
    WindowScreen() = delete;

    using Screen = ui::Screen;

    // Of `screens` (the primary first, their free parts as the desktop tells them): the one under
    // `pointer` where `profile` says the pointer can be read; else the one that holds `panel` (a
    // point on the tray's panel, where its icon was last clicked); else the first that leaves a
    // band for a panel; else the primary. None when there is no screen.
    static std::optional<Screen> choose(const std::vector<Screen>& screens,
                                        const DesktopProfile& profile, std::optional<QPoint> panel,
                                        std::optional<QPoint> pointer);

    // The screen of `screens` that holds `point`, if any.
    static std::optional<Screen> holding(QPoint point, const std::vector<Screen>& screens);
    // The screen that holds `point`, else the primary (the first); none when there is no screen.
    static std::optional<Screen> holdingOrPrimary(QPoint point, const std::vector<Screen>& screens);
    // The part of `screen` that panels leave free: the whole screen when that is not known.
    static QRect freeArea(const Screen& screen);
    // The part of `screen` a window of the app may cover there, its frame included: the free
    // part, and where the window manager centres windows on the screen, only as much of it as
    // lies as far from each edge as from the opposite one.
    static QRect windowArea(const Screen& screen, const DesktopProfile& profile);
};

} // namespace meterly::ui
