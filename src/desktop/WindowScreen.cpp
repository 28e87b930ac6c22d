/*
 * Picks one screen from a list in a fixed order of preference, and works out the rectangle a
 * window may take on it. holding() is the lookup by point that the choosers share. freeArea()
 * clips the desktop's available area to the screen. windowArea() narrows that free part into a
 * rectangle centred on the screen where the profile asks for it.
 */
#include "desktop/WindowScreen.hpp"

#include <algorithm>

namespace meterly::ui {

std::optional<WindowScreen::Screen> WindowScreen::choose(const std::vector<Screen>& screens,
                                                         const DesktopProfile& profile,
                                                         std::optional<QPoint> panel,
                                                         std::optional<QPoint> pointer) {
    if (profile.pointerReadable && pointer) {
        // A pointer that lies off every screen falls through to the panel point.
        if (auto under = holding(*pointer, screens)) {
            return under;
        }
    }
    if (panel) {
        if (auto clicked = holding(*panel, screens)) {
            return clicked;
        }
    }
    const auto withPanel = std::find_if(screens.begin(), screens.end(), [](const Screen& screen) {
        // A screen whose free part is smaller than its geometry has a panel on it.
        return freeArea(screen) != screen.geometry;
    });
    if (withPanel != screens.end()) {
        return *withPanel;
    }
    if (screens.empty()) {
        return std::nullopt;
    }
    return screens.front();
}

std::optional<WindowScreen::Screen>
WindowScreen::holdingOrPrimary(QPoint point, const std::vector<Screen>& screens) {
    if (auto held = holding(point, screens)) {
        return held;
    }
    if (screens.empty()) {
        return std::nullopt;
    }
    return screens.front();
}

std::optional<WindowScreen::Screen> WindowScreen::holding(QPoint point,
                                                          const std::vector<Screen>& screens) {
    for (const auto& screen : screens) {
        // Where screens overlap, the first one listed that holds the point wins.
        if (screen.geometry.contains(point)) {
            return screen;
        }
    }
    return std::nullopt;
}

QRect WindowScreen::freeArea(const Screen& screen) {
    const QRect free = screen.available.intersected(screen.geometry);
    // An invalid available area, or one that does not meet the screen, counts as no panels at all.
    if (!screen.available.isValid() || free.isEmpty()) {
        return screen.geometry;
    }
    return free;
}

QRect WindowScreen::windowArea(const Screen& screen, const DesktopProfile& profile) {
    const QRect free = freeArea(screen);
    if (!profile.centresWindowsOnScreen) {
        return free;
    }
    const QRect whole = screen.geometry;
    // Example: a 1920x1080 screen at 0,0 with a 32-pixel top bar leaves 0,32 to 1919,1079 free.
    // Across is 0 and down is 32, so the result runs from 0,32 to 1919,1047, which is 1016 pixels
    // high.
    const int across = std::max(free.left() - whole.left(), whole.right() - free.right());
    const int down = std::max(free.top() - whole.top(), whole.bottom() - free.bottom());
    return whole.adjusted(across, down, -across, -down);
}

} // namespace meterly::ui
