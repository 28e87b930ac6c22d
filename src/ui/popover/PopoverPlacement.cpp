#include "ui/popover/PopoverPlacement.hpp"

#include <algorithm>

namespace meterly::ui {
namespace {

// The part of the screen that panels leave free, or the whole screen when none is known.
QRect freeArea(const PopoverPlacement::Screen& screen) {
    const QRect free = screen.available.intersected(screen.geometry);
    return free.isValid() && !free.isEmpty() ? free : screen.geometry;
}

// `origin` moved so that `length` fits between `low` and `high` (inclusive); the low end wins
// when it cannot fit.
int keptWithin(int origin, int length, int low, int high) {
    return std::max(low, std::min(origin, high + 1 - length));
}

// The inner edge of the panel that holds an anchor whose inner side is at `farEdge` and whose
// outer side lies `distance` pixels from the panel's outer edge, `direction` pointing into the
// screen: an icon sits in the middle of its panel, so as much again lies beyond it. An anchor
// farther out than any panel is thick stands on no panel.
int panelInnerEdge(int farEdge, int distance, int direction) {
    const int beyond = distance >= 0 && distance < PopoverPlacement::panelBand ? distance : 0;
    return farEdge + direction * beyond;
}

} // namespace

PopoverPlacement::Side PopoverPlacement::side(QRect anchor, const Screen& screen) {
    const QRect free = freeArea(screen);
    const QRect whole = screen.geometry;
    // An anchor in the room a panel reserves: the popover opens towards the free part.
    if (anchor.right() < free.left()) {
        return Side::right;
    }
    if (anchor.left() > free.right()) {
        return Side::left;
    }
    if (anchor.bottom() < free.top()) {
        return Side::below;
    }
    if (anchor.top() > free.bottom()) {
        return Side::above;
    }
    // A panel that reserves no room: an anchor hugging the left or right edge, away from the
    // top and bottom, is on a side panel.
    const QPoint centre = anchor.center();
    const int toTopOrBottom = std::min(centre.y() - whole.top(), whole.bottom() - centre.y());
    if (toTopOrBottom >= panelBand) {
        if (centre.x() - whole.left() < panelBand) {
            return Side::right;
        }
        if (whole.right() - centre.x() < panelBand) {
            return Side::left;
        }
    }
    return centre.y() > whole.center().y() ? Side::above : Side::below;
}

QRect PopoverPlacement::room(QRect anchor, const Screen& screen) {
    const QRect free = freeArea(screen);
    QRect room = free;
    switch (side(anchor, screen)) {
    case Side::below: {
        const int panel = anchor.bottom() < free.top()
                              ? anchor.bottom()
                              : panelInnerEdge(anchor.bottom(), anchor.top() - free.top(), 1);
        room.setTop(std::max(free.top(), panel + 1 + gap));
        room.setBottom(free.bottom() - margin);
        break;
    }
    case Side::above: {
        const int panel = anchor.top() > free.bottom()
                              ? anchor.top()
                              : panelInnerEdge(anchor.top(), free.bottom() - anchor.bottom(), -1);
        room.setBottom(std::min(free.bottom(), panel - 1 - gap));
        room.setTop(free.top() + margin);
        break;
    }
    case Side::right: {
        const int panel = anchor.right() < free.left()
                              ? anchor.right()
                              : panelInnerEdge(anchor.right(), anchor.left() - free.left(), 1);
        room.setLeft(std::max(free.left(), panel + 1 + gap));
        room.setRight(free.right() - margin);
        room.setTop(free.top() + margin);
        room.setBottom(free.bottom() - margin);
        break;
    }
    case Side::left: {
        const int panel = anchor.left() > free.right()
                              ? anchor.left()
                              : panelInnerEdge(anchor.left(), free.right() - anchor.right(), -1);
        room.setRight(std::min(free.right(), panel - 1 - gap));
        room.setLeft(free.left() + margin);
        room.setTop(free.top() + margin);
        room.setBottom(free.bottom() - margin);
        break;
    }
    }
    // Nothing left (an anchor that makes no sense for this screen): the free part, less margins.
    if (room.width() < 1 || room.height() < 1) {
        room = free.adjusted(margin, margin, -margin, -margin);
    }
    return room;
}

QRect PopoverPlacement::frame(QSize wanted, QRect anchor, const Screen& screen) {
    const QRect room = PopoverPlacement::room(anchor, screen);
    const int width = wanted.width();
    const int height = std::max(1, std::min(wanted.height(), room.height()));
    const bool lowerHalf = anchor.center().y() > screen.geometry.center().y();
    const int acrossCentre = anchor.center().x() - width / 2;
    const int level = lowerHalf ? anchor.bottom() + 1 - height : anchor.top();
    QPoint origin;
    switch (side(anchor, screen)) {
    case Side::below:
        origin = {acrossCentre, room.top()};
        break;
    case Side::above:
        origin = {acrossCentre, room.bottom() + 1 - height};
        break;
    case Side::right:
        origin = {room.left(), level};
        break;
    case Side::left:
        origin = {room.right() + 1 - width, level};
        break;
    }
    origin.setX(keptWithin(origin.x(), width, room.left(), room.right()));
    origin.setY(keptWithin(origin.y(), height, room.top(), room.bottom()));
    return {origin, QSize(width, height)};
}

} // namespace meterly::ui
