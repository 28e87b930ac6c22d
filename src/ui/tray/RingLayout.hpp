#pragma once

#include <QPointF>
#include <QRectF>
#include <cstddef>

namespace meterly::ui {

// Where the ring gauge's parts fall in a square image of a given side, in whole pixels, so that
// the gauge is drawn sharp at every size a tray asks for. The ring's inner and outer edges, and
// each dot's square, lie on pixel edges where the circle meets the image's rows and columns; the
// proportions follow the gauge's design at 18 pixels, rounded to pixels.
//
// Below the size at which the disc of dots can keep apart from each other and from the ring (the
// 16 and 18 pixels of most panels), the disc is drawn solid instead: its lit share a sector from
// 12 o'clock clockwise, as the dots would sweep, the rest in the unlit ink.
struct RingLayout {
    int side = 0;
    // The ring's stroke, inwards from the image's edge.
    int ringWidth = 1;
    // Whether the disc is drawn as dots; otherwise it is the solid disc.
    bool dotted = true;
    // The side of each dot's square and the distance between neighbouring dots' centres.
    int dotSize = 2;
    int dotStep = 3;
    // The solid disc's radius.
    double discRadius = 0;

    static RingLayout forSide(int side);

    QPointF centre() const { return {side / 2.0, side / 2.0}; }
    double outerRadius() const { return side / 2.0; }
    double innerRadius() const { return side / 2.0 - ringWidth; }
    // The square of dot `index` (in lighting order), in pixels from the image's top-left corner.
    QRectF dotRect(std::size_t index) const;
};

} // namespace meterly::ui
