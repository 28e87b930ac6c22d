#pragma once

#include "state/SettingsRoute.hpp"

#include <QIcon>

class QPalette;

namespace meterly::ui {

// The sidebar's icon for a settings pane: the icon theme's own where the theme has one of the
// names desktops have used for it (Adwaita 48 has none of them any more), else one drawn here in
// the palette's text colours, so that every entry has its icon in a light and a dark palette.
struct PaneIcon {
    static QIcon forPane(state::SettingsPane pane, const QPalette& palette);
    // The drawn one alone.
    static QIcon drawn(state::SettingsPane pane, const QPalette& palette);
};

} // namespace meterly::ui
