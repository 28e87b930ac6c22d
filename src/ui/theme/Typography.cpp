#include "ui/theme/Typography.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace meterly::ui {
namespace {

// The desktop's own text size against the 10-point font the sizes are drawn for: a larger
// application font makes every style larger by as much; a smaller one leaves them as they are.
double desktopScale() {
    const QFont font = QGuiApplication::font();
    const double points =
        font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    return std::max(1.0, points / 10.0);
}

QFont sized(double pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(static_cast<int>(std::lround(pixels * desktopScale())));
    font.setWeight(weight);
    return font;
}

} // namespace

QFont Typography::caption() {
    return sized(11, QFont::Normal);
}

QFont Typography::caption2() {
    return sized(10, QFont::Normal);
}

QFont Typography::system(double size, QFont::Weight weight) {
    return sized(size, weight);
}

QFont Typography::monospacedDigits(QFont font) {
    // The desktop fonts Meterly ships with (DejaVu, Noto, Cantarell) draw every digit at one
    // width already; Qt 6.4 has no switch for the tabular-figures feature.
    return font;
}

void Typography::style(QLabel* label, const QFont& font, const QColor& colour) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    // A label inside a button can draw with ButtonText: once a style sheet is in play anywhere
    // in the window, the button's background role passes down to its children.
    palette.setColor(QPalette::ButtonText, colour);
    label->setPalette(palette);
}

} // namespace meterly::ui
