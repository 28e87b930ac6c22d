/*
 * Builds the two fixed window palettes and picks the settings sidebar's colour. light() and dark()
 * each fill an Inks set and hand it to paletteFrom, which writes the same colour into the Active,
 * Inactive and Disabled groups for most roles. sidebar() works on any palette, not only these two,
 * and returns the palette's base colour, white, or the window colour darkened.
 */
#include "ui/theme/WindowPalette.hpp"

#include "ui/theme/Palette.hpp"

namespace meterly::ui {

namespace {

// The colours one palette is built from; paletteFrom maps each to one or more QPalette roles, so
// light() and dark() only list these.
struct Inks {
    QColor window;
    QColor base;
    QColor alternateBase;
    QColor text;
    QColor faintText;
    QColor button;
    QColor light;
    QColor mid;
    QColor dark;
    QColor shadow;
    QColor highlight;
    QColor link;
};

// The constructor derives every role from the button and window colours, then the loop overwrites
// the roles it names; any role it does not name keeps the derived colour.
QPalette paletteFrom(const Inks& inks) {
    QPalette palette(inks.button, inks.window);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Only the Disabled group differs: its window, button and plain text take faintText and
        // its highlight takes mid, while ToolTipText keeps the full text colour in every group.
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? inks.faintText : inks.text;
        palette.setColor(group, QPalette::Window, inks.window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, inks.base);
        palette.setColor(group, QPalette::AlternateBase, inks.alternateBase);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, inks.button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Light, inks.light);
        palette.setColor(group, QPalette::Midlight, inks.light);
        palette.setColor(group, QPalette::Mid, inks.mid);
        palette.setColor(group, QPalette::Dark, inks.dark);
        palette.setColor(group, QPalette::Shadow, inks.shadow);
        palette.setColor(group, QPalette::Highlight, disabled ? inks.mid : inks.highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, inks.link);
        palette.setColor(group, QPalette::LinkVisited, inks.link);
        palette.setColor(group, QPalette::ToolTipBase, inks.base);
        palette.setColor(group, QPalette::ToolTipText, inks.text);
        palette.setColor(group, QPalette::PlaceholderText, inks.faintText);
    }
    return palette;
}

} // namespace

QPalette WindowPalette::light() {
    return paletteFrom({
        .window = QColor(246, 245, 244),
        .base = QColor(255, 255, 255),
        .alternateBase = QColor(246, 245, 244),
        .text = QColor(46, 52, 54),
        .faintText = QColor(146, 149, 149),
        .button = QColor(237, 237, 237),
        .light = QColor(255, 255, 255),
        .mid = QColor(205, 199, 194),
        .dark = QColor(163, 157, 152),
        .shadow = QColor(0, 0, 0, 80),
        .highlight = QColor(53, 132, 228),
        .link = QColor(27, 106, 203),
    });
}

QPalette WindowPalette::dark() {
    return paletteFrom({
        .window = QColor(40, 40, 42),
        .base = QColor(30, 30, 32),
        .alternateBase = QColor(48, 48, 50),
        .text = QColor(235, 235, 235),
        .faintText = QColor(140, 140, 142),
        .button = QColor(58, 58, 60),
        .light = QColor(80, 80, 82),
        .mid = QColor(70, 70, 72),
        .dark = QColor(20, 20, 22),
        .shadow = QColor(0, 0, 0, 160),
        .highlight = QColor(10, 132, 255),
        .link = QColor(100, 170, 255),
    });
}

QColor WindowPalette::sidebar(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const bool dark = Palette::matching(palette).dark;
    // Apart means this far in lightness (0-255): the base colour where it already is, else
    // white; in the dark, or where the window is white already, the window's colour darkened.
    constexpr int apart = 8;
    const QColor base = palette.color(QPalette::Base);
    const int shift = base.lightness() - window.lightness();
    // With the light palette the window (246, 245, 244) has lightness 245 and the white base 255,
    // a shift of 10, so the base is returned; the dark palette's base sits 10 below its window and
    // is returned likewise.
    if (dark ? shift <= -apart : shift >= apart) {
        return base;
    }
    // A white window has lightness 255, above 247, so it skips this and is darkened instead.
    if (!dark && window.lightness() <= 255 - apart) {
        return QColor(255, 255, 255);
    }
    const auto darker = [&](double amount) {
        return QColor::fromRgbF(static_cast<float>(window.redF() * (1 - amount)),
                                static_cast<float>(window.greenF() * (1 - amount)),
                                static_cast<float>(window.blueF() * (1 - amount)));
    };
    // A white window darkened by 0.06 comes out near 240 in each channel; in the dark each channel
    // loses a quarter.
    return darker(dark ? 0.25 : 0.06);
}

} // namespace meterly::ui
