#pragma once

#include "ui/theme/Palette.hpp"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointF>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace meterly::ui {

// The tray's image: a thin ring round a disc of 21 dots, of which a share proportional to the
// remaining fraction is lit in a traffic-light colour. The placeholder draws everything in one
// neutral ink; it stands in while there is no current reading.
class RingGauge {
public:
    RingGauge() = delete;

    // The side of the square image at scale 1.
    static constexpr double defaultSize = 18;
    static constexpr std::size_t dotCount = 21;
    // The design at scale 1: the ring's line width, each dot's diameter and the distance
    // between neighbouring dots.
    static constexpr double ringLineWidth = 1.2;
    static constexpr double dotDiameter = 1.4;
    static constexpr double gridStep = 2.2;

    enum class Tone { red, orange, green };

    // Red when exhausted or below 0.15 remaining, orange below 0.40, green otherwise.
    static Tone tone(double remaining, bool exhausted);
    static QColor color(double remaining, bool exhausted,
                        const Palette& palette = Palette::current());
    static QColor toneColour(Tone tone, const Palette& palette = Palette::current());

    // How many dots light for a remaining fraction: any share lights one, and a window that is
    // used at all never lights all 21.
    static int litCount(double remaining);

    // The dot offsets from the centre at scale 1 (y upwards), in lighting order: the centre,
    // up to 12 o'clock, then clockwise round the disc.
    static const std::array<QPointF, dotCount>& dots();

    // The coloured gauge, (18 * scale) pixels square, drawn for that many pixels (see RingLayout:
    // sharp at every size, the disc solid where dots would run together). The unlit dots, or the
    // unlit part of the solid disc, are in a faint neutral ink (the tray's panel may be light or
    // dark).
    static QImage image(double remaining, bool exhausted, double scale,
                        const Palette& palette = Palette::current());
    // The neutral gauge, all in the palette's neutral ink.
    static QImage placeholderImage(double scale, const Palette& palette = Palette::current());

    // The sides, in pixels, of the images a tray is offered: the icon sizes trays draw (16, 20,
    // 22, 24) at the scales desktops run at (1, 1.25, 1.5, 2), so that no host resamples one.
    static constexpr std::array<int, 14> traySizes = {16, 18, 20, 22, 24, 28, 30,
                                                      32, 33, 36, 40, 44, 48, 64};
    // The gauge at each of `traySizes`, each drawn at its own scale. Without `remaining` the
    // placeholder is drawn.
    static std::vector<QImage> images(std::optional<double> remaining, bool exhausted,
                                      const Palette& palette = Palette::current());

    // Tray icons drawn at the sizes trays ask for, each at its own scale (so a 2x pixmap for
    // HiDPI panels comes with it). Without `remaining` the placeholder is drawn.
    static QIcon icon(std::optional<double> remaining, bool exhausted,
                      const Palette& palette = Palette::current());

    // The side in pixels of the image drawn at `scale`.
    static int side(double scale);
};

} // namespace meterly::ui
