/*
 * Converts between the app's screens in Qt's coordinates and other measures of the same monitors.
 * current() and of() read Qt's screens, the primary first. xRootRect() and xRoot() keep each
 * screen's top-left and scale its size by the screen's ratio, and fromXRoot() maps a rectangle
 * back, keeping only whole Qt pixels. toApp() pairs each output that holds a point with a screen,
 * by name or else by rank in position order, and maps the point proportionally. followScreens()
 * ties Qt's screen signals to one callback.
 */
#include "desktop/ScreenMap.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace meterly::ui {
namespace {

// Rounds to the nearest whole pixel, halves away from zero: a width of 1365 at ratio 1.5 is
// 2047.5, which becomes 2048.
int scaled(int length, double ratio) {
    return static_cast<int>(std::lround(length * ratio));
}

// `value` from the span [from, from + fromLength) onto [to, to + toLength).
int across(int value, int from, int fromLength, int to, int toLength) {
    // A zero or negative source length would divide by zero, so every value lands on the target's
    // start instead.
    if (fromLength <= 0) {
        return to;
    }
    // Floors rather than truncates, so offsets before `from` go down as well: value 150 on [100,
    // 300) onto [0, 100) gives floor(50 * 100 / 200) = 25, and value 99 gives -1 where truncation
    // would give 0.
    return to + static_cast<int>(
                    std::floor((value - from) * static_cast<double>(toLength) / fromLength));
}

// Orders by left edge, then by top edge among equal lefts; sizes play no part.
bool byPlace(QRect a, QRect b) {
    return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
}

// The place of `rect` among `rects` ordered by position.
template <typename Item, typename RectOf>
std::size_t rankOf(QRect rect, const std::vector<Item>& items, RectOf rectOf) {
    // Counts the items that sort strictly before `rect`, so items at the same place share a rank.
    return static_cast<std::size_t>(std::count_if(
        items.begin(), items.end(), [&](const Item& item) { return byPlace(rectOf(item), rect); }));
}

} // namespace

std::vector<ScreenMap::Screen> ScreenMap::current() {
    std::vector<Screen> screens;
    // primaryScreen() may be null; every screen is then added in Qt's own order.
    QScreen* primary = QGuiApplication::primaryScreen();
    auto add = [&screens](QScreen* screen) { screens.push_back(of(*screen)); };
    if (primary != nullptr) {
        add(primary);
    }
    // Skips the primary so that it appears once, at the front.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            add(screen);
        }
    }
    return screens;
}

ScreenMap::Screen ScreenMap::of(const QScreen& screen) {
    return {screen.name(), screen.geometry(), screen.availableGeometry(),
            screen.devicePixelRatio()};
}

QPoint ScreenMap::pointer() {
    return QCursor::pos();
}

void ScreenMap::followScreens(QObject& receiver, std::function<void()> changed) {
    auto* target = &receiver;
    const auto follow = [target, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, target, changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        follow(screen);
    }
    // A new screen gets its own geometry connection before `changed` runs, so later changes to it
    // are followed too.
    QObject::connect(qApp, &QGuiApplication::screenAdded, target,
                     [follow, changed](QScreen* screen) {
                         follow(screen);
                         changed();
                     });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, target, changed);
}

QRect ScreenMap::xRootRect(const Screen& screen) {
    // Only the size is scaled: a 1280x800 screen at (1280, 0) with ratio 2 becomes 2560x1600,
    // still at (1280, 0).
    return {screen.geometry.topLeft(), QSize(scaled(screen.geometry.width(), screen.ratio),
                                             scaled(screen.geometry.height(), screen.ratio))};
}

QRect ScreenMap::fromXRoot(QRect rect, const Screen& screen) {
    const QRect root = xRootRect(screen);
    const QRect& app = screen.geometry;
    // An empty root rectangle would leave nothing to divide by, so the result is empty.
    if (root.isEmpty()) {
        return {};
    }
    // (value - from) * toLength / fromLength, rounded up or down, in whole numbers.
    const auto onto = [](int value, int from, int fromLength, int to, int toLength, bool up) {
        // Works in 64-bit integers, so the product cannot overflow and the rounding is exact.
        // Integer division truncates toward zero, so the quotient is moved by one only where
        // truncation went the wrong way.
        const std::int64_t product = std::int64_t{value - from} * toLength;
        std::int64_t quotient = product / fromLength;
        const bool inexact = product % fromLength != 0;
        // Left and top round up, right and bottom round down, so only Qt pixels the rectangle
        // covers fully remain: with root width 2560 onto app width 1280, x from 1 to 5 gives left
        // 1 (0.5 up) and right 2 (2.5 down).
        if (inexact && up && product > 0) {
            ++quotient;
        } else if (inexact && !up && product < 0) {
            --quotient;
        }
        return to + static_cast<int>(quotient);
    };
    // Clipping to the screen first keeps the result inside the screen's geometry.
    const QRect within = rect.intersected(root);
    if (within.isEmpty()) {
        return {};
    }
    const int left = onto(within.x(), root.x(), root.width(), app.x(), app.width(), true);
    const int top = onto(within.y(), root.y(), root.height(), app.y(), app.height(), true);
    const int right =
        onto(within.x() + within.width(), root.x(), root.width(), app.x(), app.width(), false);
    const int bottom =
        onto(within.y() + within.height(), root.y(), root.height(), app.y(), app.height(), false);
    return {QPoint(left, top), QSize(right - left, bottom - top)};
}

std::vector<ScreenMap::Output> ScreenMap::xRoot(const std::vector<Screen>& screens) {
    std::vector<Output> outputs;
    for (const auto& screen : screens) {
        // The name carries over so that toApp() can pair each output with its screen.
        outputs.push_back({screen.name, xRootRect(screen)});
    }
    return outputs;
}

std::vector<ScreenMap::Screen> ScreenMap::withPanelOverhang(std::vector<Screen> screens,
                                                            int overhang) {
    for (auto& screen : screens) {
        const QRect whole = screen.geometry;
        QRect& free = screen.available;
        // Screens with no known free part are left as they are, and so is everything when the
        // overhang is not positive.
        if (overhang <= 0 || !free.isValid() || free.isEmpty()) {
            continue;
        }
        // Moves only the edges that lie inside the screen, where panels reserve room: a free top
        // of 32 on a screen whose top is 0 becomes 36 with an overhang of 4, while a free edge on
        // the screen's own edge stays put.
        free.setTop(free.top() > whole.top() ? free.top() + overhang : free.top());
        free.setBottom(free.bottom() < whole.bottom() ? free.bottom() - overhang : free.bottom());
        free.setLeft(free.left() > whole.left() ? free.left() + overhang : free.left());
        free.setRight(free.right() < whole.right() ? free.right() - overhang : free.right());
    }
    return screens;
}

ScreenMap::Output ScreenMap::devicePixels(const QString& name, QRect logical, double scale) {
    // Keeps the logical top-left and scales the size, as xRootRect() does for Qt's screens.
    return {name, QRect(logical.topLeft(),
                        QSize(scaled(logical.width(), scale), scaled(logical.height(), scale)))};
}

std::optional<QPoint> ScreenMap::toApp(QPoint point, const std::vector<Output>& outputs,
                                       const std::vector<Screen>& screens) {
    // Pairs by name first. Pairing by rank is tried only when both lists are the same length: the
    // output's rank among the outputs must equal the screen's rank among the screens.
    const auto screenOf = [&](const Output& output) -> const Screen* {
        for (const auto& screen : screens) {
            if (!output.name.isEmpty() && screen.name == output.name) {
                return &screen;
            }
        }
        if (outputs.size() != screens.size()) {
            return nullptr;
        }
        const std::size_t rank =
            rankOf(output.rect, outputs, [](const Output& o) { return o.rect; });
        for (const auto& screen : screens) {
            if (rankOf(screen.geometry, screens, [](const Screen& s) { return s.geometry; }) ==
                rank) {
                return &screen;
            }
        }
        return nullptr;
    };
    // Device pixels counted from each output's logical top-left overlap where a scaled output
    // lies beside another: of the outputs that hold the point, the one that puts it nearest an
    // edge of its screen, where the panels are.
    std::optional<QPoint> best;
    int bestDistance = 0;
    for (const auto& output : outputs) {
        // Outputs that do not hold the point, or that match no screen, are skipped.
        const Screen* screen = output.rect.contains(point) ? screenOf(output) : nullptr;
        if (screen == nullptr) {
            continue;
        }
        const QRect from = output.rect;
        const QRect to = screen->geometry;
        // Maps each axis through the output's span onto the screen's: x 3000 in an output at 2560
        // that is 3840 wide, onto a screen at 2560 that is 1920 wide, gives 2560 + floor(440 *
        // 1920 / 3840) = 2780.
        const QPoint mapped(across(point.x(), from.x(), from.width(), to.x(), to.width()),
                            across(point.y(), from.y(), from.height(), to.y(), to.height()));
        // The distance to the nearest screen edge. On a tie the earlier output wins, since only a
        // strictly smaller distance replaces the best.
        const int distance = std::min({mapped.x() - to.left(), to.right() - mapped.x(),
                                       mapped.y() - to.top(), to.bottom() - mapped.y()});
        if (!best || distance < bestDistance) {
            best = mapped;
            bestDistance = distance;
        }
    }
    return best;
}

// Qt's screens in the app's Screen type, the primary first.
std::vector<Screen> qtScreens() {
    return ScreenMap::current();
}

} // namespace meterly::ui
