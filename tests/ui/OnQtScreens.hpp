#pragma once

// A popover placed on Qt's own screens, as a desktop that adds nothing to them tells them.
#include "desktop/Screen.hpp"
#include "desktop/WindowScreen.hpp"
#include "ui/popover/PopoverWindow.hpp"

namespace meterly::ui {

inline void onQtScreens(PopoverWindow& popover) {
    popover.screenOf = [](QRect anchor) {
        return WindowScreen::holdingOrPrimary(anchor.center(), qtScreens());
    };
}

} // namespace meterly::ui
