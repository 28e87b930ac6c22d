#include "ui/tray/RingGauge.hpp"

#include "ui/tray/RingLayout.hpp"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Tone = RingGauge::Tone;

struct GaugeCase {
    double remaining;
    bool exhausted;
    Tone tone;
    int lit;
};

class RingGaugeCases : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(RingGaugeCases, ColourAndLitDotsFollowTheRemainingShare) {
    const auto& c = GetParam();
    EXPECT_EQ(RingGauge::tone(std::isnan(c.remaining) ? 0 : std::clamp(c.remaining, 0.0, 1.0),
                              c.exhausted),
              c.tone);
    EXPECT_EQ(RingGauge::litCount(c.remaining), c.lit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RingGaugeCases,
    ::testing::Values(GaugeCase{1.0, false, Tone::green, 21},
                      GaugeCase{0.99, false, Tone::green, 20}, GaugeCase{0.0, false, Tone::red, 0},
                      GaugeCase{0.01, false, Tone::red, 1}, GaugeCase{0.15, false, Tone::orange, 3},
                      GaugeCase{0.149, false, Tone::red, 3}, GaugeCase{0.40, false, Tone::green, 8},
                      GaugeCase{0.3999, false, Tone::orange, 8},
                      GaugeCase{0.5, false, Tone::green, 11}, GaugeCase{0.9, true, Tone::red, 19},
                      GaugeCase{-0.3, false, Tone::red, 0},
                      GaugeCase{std::numeric_limits<double>::quiet_NaN(), false, Tone::red, 0},
                      GaugeCase{1.7, false, Tone::green, 21}));

TEST(RingGauge, DotsGrowFromTheCentreUpThenSweepClockwise) {
    const int expected[21][2] = {{0, 0},   {0, 1},   {0, 2},  {1, 2},  {1, 1},  {2, 1},  {1, 0},
                                 {2, 0},   {2, -1},  {1, -1}, {1, -2}, {0, -1}, {0, -2}, {-1, -2},
                                 {-1, -1}, {-2, -1}, {-1, 0}, {-2, 0}, {-2, 1}, {-1, 1}, {-1, 2}};
    const auto& dots = RingGauge::dots();
    for (std::size_t i = 0; i < dots.size(); ++i) {
        EXPECT_NEAR(dots[i].x(), 2.2 * expected[i][0], 1e-9) << "dot " << i + 1;
        EXPECT_NEAR(dots[i].y(), 2.2 * expected[i][1], 1e-9) << "dot " << i + 1;
    }
}

bool sameInk(const QColor& pixel, const QColor& ink) {
    return pixel.alpha() > 0 && std::abs(pixel.alpha() - ink.alpha()) <= 3 &&
           std::abs(pixel.red() - ink.red()) <= 6 && std::abs(pixel.green() - ink.green()) <= 6 &&
           std::abs(pixel.blue() - ink.blue()) <= 6;
}

// Whether every pixel of dot `index`'s square (its middle pixels, for round dots) is `ink`.
bool dotInInk(const QImage& image, std::size_t index, const QColor& ink) {
    const RingLayout layout = RingLayout::forSide(image.width());
    QRect square = layout.dotRect(index).toRect();
    if (layout.dotSize > 3) {
        square = square.adjusted(1, 1, -1, -1);
    }
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
            if (!sameInk(image.pixelColor(x, y), ink)) {
                return false;
            }
        }
    }
    return true;
}

TEST(RingLayout, FromTwentyTwoPixelsTheDotsSitOnWholePixelsApartFromEachOtherAndTheRing) {
    for (int side = 12; side <= 72; ++side) {
        SCOPED_TRACE("side " + std::to_string(side));
        const RingLayout layout = RingLayout::forSide(side);
        // An odd side centres the dots on pixel middles: they need a little more room.
        EXPECT_EQ(layout.dotted, side >= (side % 2 == 0 ? 22 : 29));
        if (!layout.dotted) {
            // The solid disc: its edge on pixel edges, clear of the ring.
            const double top = layout.centre().y() - layout.discRadius;
            EXPECT_DOUBLE_EQ(top, std::round(top));
            EXPECT_LE(layout.discRadius + 1, layout.innerRadius());
            continue;
        }
        EXPECT_GE(layout.dotSize, 2);
        EXPECT_GE(layout.dotStep, layout.dotSize + 1);
        for (std::size_t i = 0; i < RingGauge::dotCount; ++i) {
            const QRectF dot = layout.dotRect(i);
            EXPECT_EQ(QRectF(dot.toRect()), dot) << "dot " << i + 1;
            for (const QPointF corner :
                 {dot.topLeft(), dot.topRight(), dot.bottomLeft(), dot.bottomRight()}) {
                const QPointF offset = corner - layout.centre();
                EXPECT_LE(std::hypot(offset.x(), offset.y()) + 1, layout.innerRadius())
                    << "dot " << i + 1;
            }
        }
    }
}

struct PixelCase {
    double remaining;
    bool exhausted;
    int side;
};

class RingGaugePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(RingGaugePixels, LitDotsSharpInTheToneAndTheRestInTheFaintInk) {
    const auto& c = GetParam();
    const Palette palette = Palette::light();
    const QImage image = RingGauge::image(c.remaining, c.exhausted, c.side / 18.0, palette);
    ASSERT_EQ(image.size(), QSize(c.side, c.side));

    const QColor tone = RingGauge::color(c.remaining, c.exhausted, palette);
    const auto lit = static_cast<std::size_t>(RingGauge::litCount(c.remaining));
    for (std::size_t i = 0; i < RingGauge::dotCount; ++i) {
        EXPECT_TRUE(dotInInk(image, i, i < lit ? tone : palette.neutralFaint)) << "dot " << i + 1;
    }
    // The ring's top touches the image's top edge, in the tone.
    QColor ringTop = image.pixelColor(c.side / 2, 0);
    EXPECT_GE(ringTop.alpha(), 200);
    ringTop.setAlpha(255);
    EXPECT_TRUE(sameInk(ringTop, tone)) << ringTop.name().toStdString();
    // Between the ring and the disc nothing is drawn.
    const int aboveDisc = RingLayout::forSide(c.side).dotRect(2).toRect().top() - 1;
    EXPECT_EQ(image.pixelColor(c.side / 2, aboveDisc).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(TraySizes, RingGaugePixels,
                         ::testing::Values(PixelCase{0.5, false, 22}, PixelCase{0.5, false, 36},
                                           PixelCase{0.2, false, 24}, PixelCase{0.01, false, 36},
                                           PixelCase{0.9, true, 32}, PixelCase{1.0, false, 22},
                                           PixelCase{0.0, false, 48}, PixelCase{0.57, false, 64},
                                           PixelCase{0.57, false, 28}, PixelCase{0.3, false, 33},
                                           PixelCase{0.57, false, 44}, PixelCase{0.08, false, 30}));

TEST(RingGauge, PlaceholderIsAllInTheNeutralInk) {
    const Palette palette = Palette::darkAppearance();
    for (const int side : {22, 36}) {
        const QImage image = RingGauge::placeholderImage(side / 18.0, palette);
        for (std::size_t i = 0; i < RingGauge::dotCount; ++i) {
            EXPECT_TRUE(dotInInk(image, i, palette.neutralInk)) << side << " px, dot " << i + 1;
        }
    }
    // The solid disc, all of it.
    const QImage small = RingGauge::placeholderImage(16 / 18.0, palette);
    for (int y = 5; y <= 10; ++y) {
        for (int x = 5; x <= 10; ++x) {
            EXPECT_TRUE(sameInk(small.pixelColor(x, y), palette.neutralInk)) << x << "," << y;
        }
    }
}

TEST(RingGauge, ColoursFollowTheAppearance) {
    EXPECT_EQ(RingGauge::color(0.1, false, Palette::light()), Palette::light().red);
    EXPECT_EQ(RingGauge::color(0.3, false, Palette::darkAppearance()),
              Palette::darkAppearance().orange);
}

TEST(RingGauge, TrayIconCarriesPixmapsForLargerPanels) {
    const QIcon icon = RingGauge::icon(0.5, false, Palette::light());
    EXPECT_EQ(icon.pixmap(QSize(18, 18)).size(), QSize(18, 18));
    EXPECT_EQ(icon.pixmap(QSize(36, 36)).size(), QSize(36, 36));
}

// --- How the gauge reads on a panel, at the sizes trays ask for -----------------------------

// `ink` laid over the panel's colour, as the panel shows a pixel of the icon.
QColor onPanel(const QColor& ink, const QColor& panel) {
    const double a = ink.alphaF();
    const auto mix = [a](int top, int under) {
        return static_cast<int>(std::lround(top * a + under * (1 - a)));
    };
    return {mix(ink.red(), panel.red()), mix(ink.green(), panel.green()),
            mix(ink.blue(), panel.blue())};
}

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Samples the image laid on `panel` round a circle of `radius` pixels about its centre, one
// sample a degree: how many show the lit ink, how many the unlit one, how many neither.
struct Reading {
    int lit = 0;
    int unlit = 0;
    int neither = 0;
    double share() const { return lit + unlit == 0 ? 0 : double(lit) / (lit + unlit); }
};

Reading readCircle(const QImage& image, const QColor& panel, const QColor& litInk,
                   const QColor& unlitInk, double radius) {
    const QColor lit = onPanel(litInk, panel);
    const QColor unlit = onPanel(unlitInk, panel);
    const double half = image.width() / 2.0;
    Reading reading;
    for (int degree = 0; degree < 360; ++degree) {
        const double angle = degree * std::numbers::pi / 180;
        const int x = static_cast<int>(std::floor(half + radius * std::sin(angle)));
        const int y = static_cast<int>(std::floor(half - radius * std::cos(angle)));
        const QColor seen = onPanel(image.pixelColor(x, y), panel);
        // Near enough that a glance takes it for that ink, and nearer it than the other.
        const int toLit = distance(seen, lit);
        const int toUnlit = distance(seen, unlit);
        if (toLit <= 45 && toLit < toUnlit) {
            ++reading.lit;
        } else if (toUnlit <= 45 && toUnlit < toLit) {
            ++reading.unlit;
        } else {
            ++reading.neither;
        }
    }
    return reading;
}

// How many of 360 samples round the ring's middle show the tone covering at least half the pixel.
int ringInTone(const QImage& image, const QColor& panel, const QColor& tone) {
    const double half = image.width() / 2.0;
    const double radius = half - RingLayout::forSide(image.width()).ringWidth / 2.0;
    int inTone = 0;
    for (int degree = 0; degree < 360; ++degree) {
        const double angle = degree * std::numbers::pi / 180;
        const QColor seen =
            onPanel(image.pixelColor(static_cast<int>(std::floor(half + radius * std::sin(angle))),
                                     static_cast<int>(std::floor(half - radius * std::cos(angle)))),
                    panel);
        for (int percent = 50; percent <= 100; percent += 5) {
            QColor partly = tone;
            partly.setAlpha(percent * 255 / 100);
            if (distance(seen, onPanel(partly, panel)) <= 24) {
                ++inTone;
                break;
            }
        }
    }
    return inTone;
}

struct PanelCase {
    const char* name;
    Palette palette;
    QColor panel;
};

std::vector<PanelCase> panels() {
    return {{"light palette, light panel", Palette::light(), QColor(232, 232, 232)},
            {"light palette, dark panel", Palette::light(), QColor(40, 40, 42)},
            {"dark palette, dark panel", Palette::darkAppearance(), QColor(40, 40, 42)},
            {"dark palette, light panel", Palette::darkAppearance(), QColor(232, 232, 232)}};
}

// The small sizes most panels ask for (GNOME's 16, many X trays' 18): read back from the image
// laid on a light or a dark panel, the disc shows the lit share in the tone and the ring the tone.
TEST(RingGaugeOnPanels, AtSixteenAndEighteenPixelsTheLitShareAndItsColourReadBack) {
    for (const int side : {16, 18}) {
        for (const auto& panel : panels()) {
            for (const double remaining : {1.0, 0.57, 0.30, 0.08, 0.0}) {
                SCOPED_TRACE(std::to_string(side) + " px, " + panel.name + ", remaining " +
                             std::to_string(remaining));
                const QImage image = RingGauge::image(remaining, false, side / 18.0, panel.palette);
                ASSERT_EQ(image.size(), QSize(side, side));
                const QColor tone = RingGauge::color(remaining, false, panel.palette);
                const double shown = RingGauge::litCount(remaining) / 21.0;

                // Half way out from the centre: the lit share in the tone, the rest in the
                // unlit ink, next to nothing in between.
                const Reading disc =
                    readCircle(image, panel.panel, tone, panel.palette.neutralFaint, 3);
                EXPECT_NEAR(disc.share(), shown, 0.06);
                EXPECT_LE(disc.neither, 36) << disc.lit << " lit, " << disc.unlit << " unlit";
                // The ring itself: the tone all round, where the circle crosses pixels aslant
                // at least half covering them.
                EXPECT_GE(ringInTone(image, panel.panel, tone), 340);
            }
        }
    }
}

// The gauge for a reading (none: the placeholder) at `side` pixels.
QImage gauge(std::optional<double> remaining, int side, const Palette& palette) {
    return remaining ? RingGauge::image(*remaining, false, side / 18.0, palette)
                     : RingGauge::placeholderImage(side / 18.0, palette);
}

// `icon` on the panel with `margin` pixels of it all round, each pixel made `zoom` pixels square.
QImage enlarged(const QImage& icon, const QColor& panel, int margin, int zoom) {
    QImage crop(icon.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    crop.fill(panel);
    QPainter(&crop).drawImage(margin, margin, icon);
    return crop.scaled(crop.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

const std::vector<std::optional<double>> shownReadings = {std::nullopt, 0.57, 0.30, 0.08};

// With METERLY_SCREENSHOTS set to a folder, writes there ring-sizes.png, the gauge at 16, 22 and
// 32 pixels on a light and on a dark panel (no reading, then 57 %, 30 % and 8 % left), each at
// its size and enlarged without smoothing so that every pixel shows, and tray.png, the same
// readings at 18 pixels enlarged five times.
TEST(RingGaugeScreenshots, SizesOnLightAndDarkPanels) {
    const char* folder = std::getenv("METERLY_SCREENSHOTS");
    if (folder == nullptr) {
        GTEST_SKIP() << "METERLY_SCREENSHOTS not set";
    }
    const auto readingCount = static_cast<int>(shownReadings.size());
    const std::vector<PanelCase> shown = {panels()[0], panels()[2]};
    constexpr int cell = 144;      // room for an enlarged icon with its margin
    constexpr int labelWidth = 96; // the row's title
    constexpr int actualWidth = 4 * 40 + 8;
    const int width = labelWidth + actualWidth + readingCount * cell;
    const int rowHeight = cell + 8;
    QImage sheet(width, rowHeight * 6 + 28, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    const QStringList titles = {QStringLiteral("no reading"), QStringLiteral("57 % left"),
                                QStringLiteral("30 % left"), QStringLiteral("8 % left")};
    painter.drawText(QRect(labelWidth, 0, actualWidth, 24), Qt::AlignCenter,
                     QStringLiteral("actual size"));
    for (int i = 0; i < titles.size(); ++i) {
        painter.drawText(QRect(labelWidth + actualWidth + i * cell, 0, cell, 24), Qt::AlignCenter,
                         titles[i]);
    }
    int top = 28;
    for (const auto& panel : shown) {
        for (const int side : {16, 22, 32}) {
            painter.fillRect(QRect(0, top, width, rowHeight - 4), panel.panel);
            painter.setPen(panel.palette.dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
            painter.drawText(
                QRect(8, top, labelWidth - 8, rowHeight - 4), Qt::AlignVCenter | Qt::AlignLeft,
                QStringLiteral("%1 px\n%2")
                    .arg(side)
                    .arg(panel.palette.dark ? QStringLiteral("dark") : QStringLiteral("light")));
            const int middle = top + (rowHeight - 4) / 2;
            for (int i = 0; i < readingCount; ++i) {
                const QImage icon =
                    gauge(shownReadings[static_cast<std::size_t>(i)], side, panel.palette);
                painter.drawImage(labelWidth + 4 + i * 40 + (40 - side) / 2, middle - side / 2,
                                  icon);
                const QImage big = enlarged(icon, panel.panel, 2, (cell - 8) / (side + 4));
                painter.drawImage(labelWidth + actualWidth + i * cell + (cell - big.width()) / 2,
                                  middle - big.height() / 2, big);
            }
            top += rowHeight;
        }
    }
    painter.end();
    ASSERT_TRUE(sheet.save(QString::fromUtf8(folder) + QStringLiteral("/ring-sizes.png")));

    QImage tray(readingCount * 104, 2 * 104, QImage::Format_ARGB32_Premultiplied);
    QPainter trayPainter(&tray);
    for (int row = 0; row < 2; ++row) {
        const auto& panel = shown[static_cast<std::size_t>(row)];
        trayPainter.fillRect(QRect(0, row * 104, tray.width(), 104), panel.panel);
        for (int i = 0; i < readingCount; ++i) {
            // 18 pixels and one of panel each side, five times: 100 pixels.
            trayPainter.drawImage(
                i * 104 + 2, row * 104 + 2,
                enlarged(gauge(shownReadings[static_cast<std::size_t>(i)], 18, panel.palette),
                         panel.panel, 1, 5));
        }
    }
    trayPainter.end();
    ASSERT_TRUE(tray.save(QString::fromUtf8(folder) + QStringLiteral("/tray.png")));
}

} // namespace
} // namespace meterly::ui
