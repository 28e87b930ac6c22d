#include "ui/scene/WindowFit.hpp"

#include <algorithm>
#include <cmath>

namespace meterly::ui {

QRect WindowFit::inside(const QRect& area, qreal devicePixelRatio) {
    if (devicePixelRatio == std::floor(devicePixelRatio)) {
        return area;
    }
    return area.adjusted(1, 1, -1, -1);
}

QSize WindowFit::largest(const QRect& area, const QMargins& frame) {
    return QSize(std::max(0, area.width() - frame.left() - frame.right()),
                 std::max(0, area.height() - frame.top() - frame.bottom()));
}

QRect WindowFit::place(const QSize& size, const QMargins& frame, const QRect& area,
                       std::optional<QPoint> current) {
    const QSize outer(size.width() + frame.left() + frame.right(),
                      size.height() + frame.top() + frame.bottom());
    QPoint at = current.value_or(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
    // The far edges first, then the near ones: a frame larger than the area keeps its title bar
    // and its left edge on screen.
    at.setX(std::min(at.x(), area.x() + area.width() - outer.width()));
    at.setY(std::min(at.y(), area.y() + area.height() - outer.height()));
    at.setX(std::max(at.x(), area.x()));
    at.setY(std::max(at.y(), area.y()));
    return QRect(at, outer);
}

} // namespace meterly::ui
