#pragma once

#include <QColor>
#include <QPalette>

namespace meterly::ui {

// The windows' colours where Meterly chooses them itself: the light and dark palettes used when
// the desktop states a preference that its own palette does not follow (GNOME's Dark style over
// the light Adwaita GTK theme), and the settings sidebar's background on any palette.
struct WindowPalette {
    static QPalette light();
    static QPalette dark();

    // A panel that stands apart from the window: lighter than the window in a light palette,
    // darker in a dark one, whatever the palette's own base colour is.
    static QColor sidebar(const QPalette& palette);
};

} // namespace meterly::ui
