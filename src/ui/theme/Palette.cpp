/*
 * Holds two fixed sets of colours, light and dark, and picks one by comparing the lightness of a
 * QPalette's window and text colours. current applies that test to the running application's
 * palette, and the role lookups map a ColourRole to a fill or to a text ink.
 */
#include "ui/theme/Palette.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>

namespace meterly::ui {

Palette Palette::light() {
    return Palette{
        .red = QColor(255, 59, 48),
        .orange = QColor(255, 149, 0),
        .green = QColor(52, 199, 89),
        .blue = QColor(0, 122, 255),
        .redText = QColor(200, 30, 30),
        .orangeText = QColor(166, 80, 0),
        .greenText = QColor(22, 120, 50),
        .primary = QColor(0, 0, 0, 217),
        .secondary = QColor(0, 0, 0, 175),
        .tertiary = QColor(0, 0, 0, 150),
        .panel = QColor(246, 246, 246),
        .divider = QColor(0, 0, 0, 26),
        .neutralInk = QColor(128, 128, 128),
        .neutralFaint = QColor(128, 128, 128, 140),
        .dark = false,
    };
}

Palette Palette::darkAppearance() {
    return Palette{
        .red = QColor(255, 69, 58),
        .orange = QColor(255, 159, 10),
        .green = QColor(48, 209, 88),
        .blue = QColor(10, 132, 255),
        .redText = QColor(255, 105, 97),
        .orangeText = QColor(255, 159, 10),
        .greenText = QColor(48, 209, 88),
        .primary = QColor(255, 255, 255, 217),
        .secondary = QColor(255, 255, 255, 184),
        .tertiary = QColor(255, 255, 255, 153),
        .panel = QColor(40, 40, 42),
        .divider = QColor(255, 255, 255, 26),
        .neutralInk = QColor(128, 128, 128),
        .neutralFaint = QColor(128, 128, 128, 140),
        .dark = true,
    };
}

Palette Palette::matching(const QPalette& palette) {
    // A window of lightness 40 under text of 220 gives dark; equal lightness counts as light.
    const bool isDark = palette.color(QPalette::Window).lightness() <
                        palette.color(QPalette::WindowText).lightness();
    return isDark ? darkAppearance() : light();
}

Palette Palette::current() {
    // Without a QGuiApplication there is no application palette to test, so light is returned.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return light();
    }
    return matching(QGuiApplication::palette());
}

QColor Palette::colour(ColourRole role) const {
    switch (role) {
    case ColourRole::primary:
        return primary;
    case ColourRole::secondary:
        return secondary;
    case ColourRole::green:
        return green;
    case ColourRole::orange:
        return orange;
    }
    // A value outside the four listed roles falls back to primary.
    return primary;
}

QColor Palette::text(ColourRole role) const {
    switch (role) {
    // Green and orange have their own text inks; primary and secondary are text inks already, so
    // they fall through to colour().
    case ColourRole::green:
        return greenText;
    case ColourRole::orange:
        return orangeText;
    case ColourRole::primary:
    case ColourRole::secondary:
        break;
    }
    return colour(role);
}

QColor Palette::withOpacity(QColor colour, double opacity) {
    // An alpha of 0.8 at opacity 0.5 becomes 0.4; at opacity 1.5 it would be 1.2, and the clamp
    // keeps it at 1.0.
    colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
}

} // namespace meterly::ui
