/*
 * Gives each settings pane its sidebar icon. forPane() returns the first of the pane's theme names
 * that the icon theme has. When none match, drawn() paints one through drawnPixmap() at five
 * sizes. The painted icon uses the palette's window-text colour for the Normal mode and its
 * highlighted-text colour for Selected. Every shape is drawn on a 16-unit grid that the painter
 * scales to each pixmap size.
 */
#include "ui/settings/PaneIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStringList>
#include <QtMath>

namespace meterly::ui {

using Pane = state::SettingsPane;

namespace {

// Full-colour names first, each desktop's; symbolic icons are left out, as Qt does not recolour
// them and they would be dark grey on a dark sidebar.
QStringList themeNames(Pane pane) {
    // The switch has no default branch; a value outside these cases reaches the empty list below,
    // so forPane() goes straight to the drawn icon.
    switch (pane) {
    case Pane::general:
        return {QStringLiteral("preferences-system"), QStringLiteral("preferences-desktop"),
                QStringLiteral("systemsettings")};
    case Pane::proxy:
        return {QStringLiteral("network-transmit-receive"),
                QStringLiteral("preferences-system-network"),
                QStringLiteral("preferences-system-network-proxy")};
    case Pane::notifications:
        return {QStringLiteral("preferences-desktop-notification"),
                QStringLiteral("preferences-system-notifications"),
                QStringLiteral("preferences-desktop-notification-bell")};
    }
    return {};
}

// A gear: a ring with eight teeth and a hole.
void drawGear(QPainter& painter) {
    QPainterPath gear;
    // With winding fill, the places where the teeth overlap the ring fill as one shape instead of
    // cancelling out as odd-even fill would.
    gear.setFillRule(Qt::WindingFill);
    gear.addEllipse(QPointF(8, 8), 5.2, 5.2);
    // Each tooth spans y −7.6 to −4.2 around the centre. It overlaps the 5.2-radius ring by 1.0
    // and reaches out to radius 7.6, and the eight teeth sit 45° apart.
    for (int tooth = 0; tooth < 8; ++tooth) {
        // QTransform applies the rotation before the translation, so each tooth turns about the
        // origin and then moves to the centre (8, 8).
        QTransform turn;
        turn.translate(8, 8);
        turn.rotate(tooth * 45.0);
        QPainterPath one;
        one.addRect(QRectF(-1.3, -7.6, 2.6, 3.4));
        gear.addPath(turn.map(one));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(8, 8), 2.2, 2.2);
    // Cutting the 2.2-radius hole out of the finished shape also removes any overlap there.
    painter.drawPath(gear.subtracted(hole));
}

// Two arrows, up and down: traffic both ways.
void drawArrows(QPainter& painter) {
    // x is the shaft's centre. For the up arrow at 4.5, the tip is at (4.5, 1.5), the head widens
    // to x 0.5–8.5 at y 6.5, and the shaft spans 3.2–5.8 down to y 14.5. The down arrow at 11.5
    // mirrors this, so the two heads share x 7.5–8.5 but at different heights.
    const auto arrow = [&](double x, bool up) {
        QPainterPath path;
        const double tip = up ? 1.5 : 14.5;
        const double shoulder = up ? 6.5 : 9.5;
        path.moveTo(x, tip);
        path.lineTo(x + 4, shoulder);
        path.lineTo(x + 1.3, shoulder);
        path.lineTo(x + 1.3, up ? 14.5 : 1.5);
        path.lineTo(x - 1.3, up ? 14.5 : 1.5);
        path.lineTo(x - 1.3, shoulder);
        path.lineTo(x - 4, shoulder);
        path.closeSubpath();
        painter.drawPath(path);
    };
    arrow(4.5, true);
    arrow(11.5, false);
}

// A bell with its clapper.
void drawBell(QPainter& painter) {
    QPainterPath bell;
    bell.moveTo(8, 1.5);
    bell.cubicTo(4.6, 1.5, 3.6, 4.2, 3.6, 7);
    bell.lineTo(3.6, 10);
    bell.lineTo(2, 12);
    bell.lineTo(14, 12);
    bell.lineTo(12.4, 10);
    bell.lineTo(12.4, 7);
    bell.cubicTo(12.4, 4.2, 11.4, 1.5, 8, 1.5);
    bell.closeSubpath();
    // The clapper spans y 12.0 to 15.2, so it only touches the rim. The path's default odd-even
    // fill therefore leaves both shapes solid.
    bell.addEllipse(QPointF(8, 13.6), 1.8, 1.6);
    painter.drawPath(bell);
}

QPixmap drawnPixmap(Pane pane, const QColor& ink, int size) {
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // For example, at size 24 the scale is 1.5, so the centre (8, 8) lands at (12, 12).
    painter.scale(size / 16.0, size / 16.0);
    // With no pen, the shapes are filled only, so no outline can extend past the 16-unit box.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    switch (pane) {
    case Pane::general:
        drawGear(painter);
        break;
    case Pane::proxy:
        drawArrows(painter);
        break;
    case Pane::notifications:
        drawBell(painter);
        break;
    }
    return pixmap;
}

} // namespace

// Five sizes in two modes each, ten pixmaps in all; the colours come from the palette passed in,
// so a changed palette needs a new call.
QIcon PaneIcon::drawn(Pane pane, const QPalette& palette) {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        icon.addPixmap(drawnPixmap(pane, palette.color(QPalette::WindowText), size), QIcon::Normal);
        icon.addPixmap(drawnPixmap(pane, palette.color(QPalette::HighlightedText), size),
                       QIcon::Selected);
    }
    return icon;
}

// A theme icon is returned as the theme draws it, without any palette colours.
QIcon PaneIcon::forPane(Pane pane, const QPalette& palette) {
    for (const auto& name : themeNames(pane)) {
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name);
        }
    }
    return drawn(pane, palette);
}

} // namespace meterly::ui
