#include "ui/tray/RingLayout.hpp"

#include "ui/tray/RingGauge.hpp"

#include <algorithm>
#include <cmath>

namespace meterly::ui {
namespace {

constexpr double ringLineWidth = RingGauge::ringLineWidth;
constexpr double dotDiameter = RingGauge::dotDiameter;
constexpr double gridStep = RingGauge::gridStep;
// The gap the dots keep from the ring, at the least.
constexpr double ringClearance = 1;

// The nearest whole number of the same parity as `parity` (so that a length centred on the
// image's centre ends on pixel edges), at least `least`.
int nearestWithParity(double value, int parity, int least) {
    int n = static_cast<int>(std::lround(value));
    if ((n - parity) % 2 != 0) {
        n = value >= n ? n + 1 : n - 1;
    }
    while (n < least) {
        n += 2;
    }
    return n;
}

} // namespace

RingLayout RingLayout::forSide(int side) {
    RingLayout layout;
    layout.side = std::max(1, side);
    const double scale = layout.side / RingGauge::defaultSize;
    const int parity = layout.side % 2;
    layout.ringWidth = std::max(1, static_cast<int>(std::lround(ringLineWidth * scale)));
    // A dot smaller than 2 pixels does not read as a dot.
    layout.dotSize = nearestWithParity(dotDiameter * scale, parity, 2);
    layout.dotStep = std::max(layout.dotSize + 1, static_cast<int>(std::lround(gridStep * scale)));

    double farthest = 0;
    for (std::size_t i = 0; i < RingGauge::dotCount; ++i) {
        const QRectF square = layout.dotRect(i);
        for (const QPointF corner :
             {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()}) {
            const QPointF offset = corner - layout.centre();
            farthest = std::max(farthest, std::hypot(offset.x(), offset.y()));
        }
    }
    layout.dotted = farthest + ringClearance <= layout.innerRadius();

    // The solid disc spans what the dots span in the design, its edge on a pixel edge.
    const double half = parity / 2.0;
    const double designed =
        (std::hypot(2 * gridStep, gridStep) + dotDiameter / 2) * scale; // the outermost dots
    layout.discRadius = std::max(
        1.0, std::min(std::round(designed - half) + half, layout.innerRadius() - ringClearance));
    return layout;
}

QRectF RingLayout::dotRect(std::size_t index) const {
    const QPointF offset = RingGauge::dots().at(index);
    // The design's offsets are whole grid steps; image rows grow downwards.
    const double column = std::round(offset.x() / gridStep);
    const double row = std::round(offset.y() / gridStep);
    const QPointF middle = centre() + QPointF(column * dotStep, -row * dotStep);
    return {middle.x() - dotSize / 2.0, middle.y() - dotSize / 2.0, double(dotSize),
            double(dotSize)};
}

} // namespace meterly::ui
