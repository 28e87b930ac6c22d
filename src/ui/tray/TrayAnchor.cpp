#include "ui/tray/TrayAnchor.hpp"

namespace meterly::ui {
namespace {

const TrayAnchor::Screen* screenHolding(QPoint point,
                                        const std::vector<TrayAnchor::Screen>& screens) {
    for (const auto& screen : screens) {
        if (screen.geometry.contains(point)) {
            return &screen;
        }
    }
    return nullptr;
}

QRect aroundPoint(QPoint point) {
    constexpr int half = TrayAnchor::pointSide / 2;
    return {point.x() - half, point.y() - half, TrayAnchor::pointSide, TrayAnchor::pointSide};
}

} // namespace

QRect TrayAnchor::trayCorner(const Screen& screen) {
    const QRect whole = screen.geometry;
    const QRect free =
        screen.available.isValid() && !screen.available.isEmpty() ? screen.available : whole;
    const int top = free.top() - whole.top();
    const int bottom = whole.bottom() - free.bottom();
    const int left = free.left() - whole.left();
    const int right = whole.right() - free.right();
    const int side = panelBand;
    // The band as deep as the panel's room where it is known (the popover then touches the
    // panel), else a panel's usual depth.
    const auto depth = [side](int band) { return band > 0 ? band : side; };
    // Trays sit at the end of a horizontal panel and at the foot of a vertical one.
    if (bottom > top && bottom >= left && bottom >= right) {
        return {whole.right() + 1 - side, whole.bottom() + 1 - depth(bottom), side, depth(bottom)};
    }
    if (left > top && left > right) {
        return {whole.left(), whole.bottom() + 1 - side, depth(left), side};
    }
    if (right > top) {
        return {whole.right() + 1 - depth(right), whole.bottom() + 1 - side, depth(right), side};
    }
    return {whole.right() + 1 - side, whole.top(), side, depth(top)};
}

TrayAnchor::Placement TrayAnchor::forMenuChoice(std::optional<QPoint> pointer,
                                                const std::vector<Screen>& screens) {
    const Screen* screen = pointer ? screenHolding(*pointer, screens) : nullptr;
    if (screen == nullptr) {
        return forClick({}, screens);
    }
    const QRect whole = screen->geometry;
    const QRect free =
        screen->available.isValid() && !screen->available.isEmpty() ? screen->available : whole;
    const QPoint at = *pointer;
    if (!free.contains(at)) {
        return {aroundPoint(at), Way::pointer};
    }
    // The panel nearest to the pointer, among the edges that have one (the top when none is
    // known, where GNOME Shell's bar is).
    struct Band {
        int room;
        int distance;
        QRect rect;
    };
    constexpr int side = pointSide;
    const auto depth = [](int band) { return band > 0 ? band : panelBand; };
    const int top = free.top() - whole.top();
    const int bottom = whole.bottom() - free.bottom();
    const int left = free.left() - whole.left();
    const int right = whole.right() - free.right();
    const Band bands[] = {
        {top, at.y() - free.top(), {at.x() - side / 2, whole.top(), side, depth(top)}},
        {bottom,
         free.bottom() - at.y(),
         {at.x() - side / 2, whole.bottom() + 1 - depth(bottom), side, depth(bottom)}},
        {left, at.x() - free.left(), {whole.left(), at.y() - side / 2, depth(left), side}},
        {right,
         free.right() - at.x(),
         {whole.right() + 1 - depth(right), at.y() - side / 2, depth(right), side}},
    };
    const Band* nearest = &bands[0];
    for (const auto& band : bands) {
        if (band.room > 0 && (nearest->room <= 0 || band.distance < nearest->distance)) {
            nearest = &band;
        }
    }
    return {nearest->rect, Way::pointer};
}

TrayAnchor::Placement TrayAnchor::forClick(const Click& click, const std::vector<Screen>& screens) {
    if (click.point && screenHolding(*click.point, screens) != nullptr) {
        return {aroundPoint(*click.point), Way::hostPoint};
    }
    if (click.pointer && screenHolding(*click.pointer, screens) != nullptr) {
        return {aroundPoint(*click.pointer), Way::pointer};
    }
    // With no screen known there is no corner either: an empty rectangle.
    return {screens.empty() ? QRect() : trayCorner(screens.front()), Way::trayCorner};
}

} // namespace meterly::ui
