/*
 * Draws the tray's ring gauge as images. tone, toneColour and color map a remaining fraction to
 * one of three palette colours, litCount turns it into a number of dots, and dots() gives their
 * lighting order. draw lays the gauge out with RingLayout for the pixel side and paints the ring,
 * then either a solid disc split into lit and unlit sectors or the dots one by one. image and
 * placeholderImage choose its inks; images and icon repeat this for every traySizes entry.
 */
#include "ui/tray/RingGauge.hpp"

#include "ui/tray/RingLayout.hpp"
#include "ui/widgets/Share.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace meterly::ui {
namespace {

// The dots are the points of a grid inside this radius.
constexpr double discRadius = 6;

// Of the 5 by 5 grid only the four corners, at 2.2 × √8 ≈ 6.22, lie beyond radius 6, so 21 points
// remain and fill the array. atan2(x, y) measures from straight up, clockwise toward +x, so
// sorting by angle then distance puts the centre first, then the two dots above it, then the rest
// clockwise.
std::array<QPointF, RingGauge::dotCount> computeDots() {
    struct Candidate {
        QPointF offset;
        double angle;
        double distance;
    };
    std::vector<Candidate> kept;
    for (int r = -2; r <= 2; ++r) {
        for (int k = -2; k <= 2; ++k) {
            const double x = RingGauge::gridStep * k;
            const double y = RingGauge::gridStep * r;
            const double distance = std::hypot(x, y);
            if (distance > discRadius) {
                continue;
            }
            double angle = std::atan2(x, y);
            if (angle < 0) {
                angle += 2 * std::numbers::pi;
            }
            kept.push_back({QPointF(x, y), angle, distance});
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.angle != b.angle) {
            return a.angle < b.angle;
        }
        return a.distance < b.distance;
    });
    std::array<QPointF, RingGauge::dotCount> dots{};
    for (std::size_t i = 0; i < dots.size() && i < kept.size(); ++i) {
        dots[i] = kept[i].offset;
    }
    return dots;
}

// Draws the gauge `side` pixels square: the ring in `ringInk`, and of the disc the first `lit` of
// its 21 parts in `litInk`, the rest in `unlitInk`.
QImage draw(int side, const QColor& ringInk, const QColor& litInk, const QColor& unlitInk,
            std::size_t lit) {
    const RingLayout layout = RingLayout::forSide(side);
    QImage image(layout.side, layout.side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    const QPointF centre = layout.centre();
    // QPainterPath fills odd-even by default, so the inner circle cuts a hole and only the band
    // between the radii is painted.
    QPainterPath ring;
    ring.addEllipse(centre, layout.outerRadius(), layout.outerRadius());
    ring.addEllipse(centre, layout.innerRadius(), layout.innerRadius());
    painter.fillPath(ring, ringInk);

    if (!layout.dotted) {
        const double r = layout.discRadius;
        const QRectF disc(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        // Qt's angles: sixteenths of a degree, counter-clockwise from 3 o'clock.
        constexpr int full = 360 * 16;
        constexpr int twelveOClock = 90 * 16;
        // For example 7 of 21 lit gives round(5760 × 7 / 21) = 1920, a third of the circle;
        // negative spans run clockwise, so the lit sector sweeps from 12 o'clock and the unlit one
        // starts where it ends.
        const int litSpan =
            static_cast<int>(std::lround(full * static_cast<double>(lit) / RingGauge::dotCount));
        if (litSpan >= full || litSpan <= 0) {
            painter.setBrush(litSpan >= full ? litInk : unlitInk);
            painter.drawEllipse(disc);
        } else {
            painter.setBrush(litInk);
            painter.drawPie(disc, twelveOClock, -litSpan);
            painter.setBrush(unlitInk);
            painter.drawPie(disc, twelveOClock - litSpan, -(full - litSpan));
        }
        return image;
    }

    // Dots of two or three pixels are squares on the pixel grid; larger ones are round.
    const bool square = layout.dotSize <= 3;
    // Antialiasing is off for square dots so that each fillRect covers whole pixels on the edges
    // RingLayout gives.
    painter.setRenderHint(QPainter::Antialiasing, !square);
    for (std::size_t i = 0; i < RingGauge::dotCount; ++i) {
        const QColor& ink = i < lit ? litInk : unlitInk;
        const QRectF dot = layout.dotRect(i);
        if (square) {
            painter.fillRect(dot, ink);
        } else {
            painter.setBrush(ink);
            painter.drawEllipse(dot);
        }
    }
    return image;
}

} // namespace

RingGauge::Tone RingGauge::tone(double remaining, bool exhausted) {
    // The bounds are exclusive: exactly 0.15 is orange and exactly 0.40 green.
    if (exhausted || remaining < 0.15) {
        return Tone::red;
    }
    if (remaining < 0.40) {
        return Tone::orange;
    }
    return Tone::green;
}

QColor RingGauge::color(double remaining, bool exhausted, const Palette& palette) {
    return toneColour(tone(remaining, exhausted), palette);
}

QColor RingGauge::toneColour(Tone tone, const Palette& palette) {
    switch (tone) {
    case Tone::red:
        return palette.red;
    case Tone::orange:
        return palette.orange;
    case Tone::green:
        break;
    }
    return palette.green;
}

int RingGauge::litCount(double remaining) {
    constexpr auto n = static_cast<std::int64_t>(dotCount);
    const double share = clampedShare(remaining);
    // With 21 dots a share of 0.02 gives 0.42, which the first check raises to 1; a count that
    // rounds to 21 while the share is below 1 is held at 20.
    auto lit = roundedHalfAway(share * static_cast<double>(n));
    if (share > 0 && lit < 1) {
        lit = 1;
    }
    if (share < 1 && lit > n - 1) {
        lit = n - 1;
    }
    return static_cast<int>(lit);
}

const std::array<QPointF, RingGauge::dotCount>& RingGauge::dots() {
    // A function-local static: the grid is computed on the first call only, and later calls return
    // the same array.
    static const auto computed = computeDots();
    return computed;
}

int RingGauge::side(double scale) {
    // Scale 1.25 gives 22.5, which lround takes to 23; a scale of 0 or below still yields a
    // 1-pixel side.
    return std::max(1, static_cast<int>(std::lround(defaultSize * scale)));
}

QImage RingGauge::image(double remaining, bool exhausted, double scale, const Palette& palette) {
    const double share = clampedShare(remaining);
    // One tone colour inks both the ring and the lit part; only the unlit part takes neutralFaint.
    const QColor colour = color(share, exhausted, palette);
    return draw(side(scale), colour, colour, palette.neutralFaint,
                static_cast<std::size_t>(litCount(share)));
}

QImage RingGauge::placeholderImage(double scale, const Palette& palette) {
    return draw(side(scale), palette.neutralInk, palette.neutralInk, palette.neutralInk, dotCount);
}

std::vector<QImage> RingGauge::images(std::optional<double> remaining, bool exhausted,
                                      const Palette& palette) {
    std::vector<QImage> images;
    for (const int pixels : traySizes) {
        // A size of 22 gives scale 22/18, which side() turns back into 22 pixels, so each image is
        // drawn for its own size; the vector follows the order of traySizes.
        const double scale = pixels / defaultSize;
        images.push_back(remaining ? RingGauge::image(*remaining, exhausted, scale, palette)
                                   : placeholderImage(scale, palette));
    }
    return images;
}

QIcon RingGauge::icon(std::optional<double> remaining, bool exhausted, const Palette& palette) {
    QIcon icon;
    for (const QImage& image : images(remaining, exhausted, palette)) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace meterly::ui
