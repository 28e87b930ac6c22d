// Where the popover goes for an anchor on a screen: plain rectangles in, a frame out.
#include "ui/popover/PopoverPlacement.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.width() << "x" << rect.height() << "+" << rect.x() << "+" << rect.y();
}
QT_END_NAMESPACE

namespace meterly::ui {
namespace {

using Side = PopoverPlacement::Side;
constexpr int gap = PopoverPlacement::gap;
constexpr int margin = PopoverPlacement::margin;

struct Case {
    const char* name;
    QRect screen;
    QRect available;
    // The panel the anchor stands on (what the popover must never cover).
    QRect panel;
    QRect anchor;
    int wantedHeight;
    Side side;
    QRect frame;
};

const QRect hd(0, 0, 1280, 720);
// The right-hand one of two monitors side by side (X11 reports no reserved room with several).
const QRect right(1280, 0, 1366, 768);

const Case cases[] = {
    // A bottom panel 32 high that reserves its room: the popover ends where the room does.
    {"bottom panel, reserved", hd, QRect(0, 0, 1280, 688), QRect(0, 688, 1280, 32),
     QRect(1250, 692, 24, 24), 747, Side::above, QRect(1040, margin, 240, 688 - margin)},
    // The same panel reserving nothing: the icon, 4 from the screen's edge, puts the panel's top
    // 4 above itself.
    {"bottom panel, not reserved", hd, hd, QRect(0, 688, 1280, 32), QRect(1250, 692, 24, 24), 747,
     Side::above, QRect(1040, margin, 240, 688 - gap - margin)},
    // Short content: as tall as it is, its bottom edge where the tall one's was.
    {"bottom panel, short content", hd, hd, QRect(0, 688, 1280, 32), QRect(1250, 692, 24, 24), 300,
     Side::above, QRect(1040, 688 - gap - 300, 240, 300)},
    // The host's click point in the middle of the ring stands in for the icon.
    {"bottom panel, click point", hd, hd, QRect(0, 688, 1280, 32), QRect(1262, 704, 1, 1), 300,
     Side::above, QRect(1040, 704 - 15 - gap - 300, 240, 300)},
    {"top panel, reserved", hd, QRect(0, 32, 1280, 688), QRect(0, 0, 1280, 32),
     QRect(600, 4, 24, 24), 747, Side::below, QRect(491, 32, 240, 720 - 32 - margin)},
    {"top panel, not reserved", hd, hd, QRect(0, 0, 1280, 32), QRect(600, 4, 24, 24), 400,
     Side::below, QRect(491, 32 + gap, 240, 400)},
    {"top panel, left end", hd, hd, QRect(0, 0, 1280, 32), QRect(2, 4, 24, 24), 400, Side::below,
     QRect(0, 32 + gap, 240, 400)},
    // A left panel 40 wide that reserves its room; the popover level with the icon as far as
    // the room allows.
    {"left panel, reserved", hd, QRect(40, 0, 1240, 720), QRect(0, 0, 40, 720),
     QRect(8, 300, 24, 24), 747, Side::right, QRect(40, margin, 240, 720 - 2 * margin)},
    {"right panel, not reserved, lower half", hd, hd, QRect(1248, 0, 32, 720),
     QRect(1252, 500, 24, 24), 300, Side::left, QRect(1248 - gap - 240, 524 - 300, 240, 300)},
    // A bottom panel on the right-hand monitor, icon at its left end: the popover stays on that
    // monitor and off its panel.
    {"two monitors, bottom panel", right, right, QRect(1280, 736, 1366, 32),
     QRect(1284, 740, 24, 24), 934, Side::above, QRect(1280, margin, 240, 736 - gap - margin)},
    // A click in the middle of the screen's lower half, on no panel.
    {"floating point", hd, hd, QRect(), QRect(600, 500, 1, 1), 747, Side::above,
     QRect(480, margin, 240, 500 - gap - margin)},
    // A reserved room that lies off the screen tells nothing.
    {"nonsense free area", hd, QRect(5000, 0, 10, 10), QRect(0, 688, 1280, 32),
     QRect(1250, 692, 24, 24), 300, Side::above, QRect(1040, 688 - gap - 300, 240, 300)},
};

TEST(PopoverPlacementTest, PlacesThePopoverBesideItsAnchorOnScreenAndClearOfThePanel) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PopoverPlacement::Screen screen{{}, c.screen, c.available};
        EXPECT_EQ(PopoverPlacement::side(c.anchor, screen), c.side);
        const QRect frame = PopoverPlacement::frame(QSize(240, c.wantedHeight), c.anchor, screen);
        EXPECT_EQ(frame, c.frame);
        EXPECT_TRUE(c.screen.contains(frame));
        EXPECT_FALSE(frame.intersects(c.panel));
        EXPECT_FALSE(frame.intersects(c.anchor));
        EXPECT_LE(frame.height(), c.wantedHeight);
        EXPECT_TRUE(PopoverPlacement::room(c.anchor, screen).contains(frame));
    }
}

TEST(PopoverPlacementTest, ContentThatGrowsKeepsTheEdgeNextToTheAnchor) {
    struct Edge {
        QRect anchor;
        Side side;
    };
    const PopoverPlacement::Screen screen{{}, hd, hd};
    for (const auto& e :
         {Edge{QRect(1250, 692, 24, 24), Side::above}, Edge{QRect(1250, 4, 24, 24), Side::below},
          Edge{QRect(4, 100, 24, 24), Side::right}, Edge{QRect(1252, 600, 24, 24), Side::left}}) {
        SCOPED_TRACE(static_cast<int>(e.side));
        const QRect small = PopoverPlacement::frame(QSize(240, 200), e.anchor, screen);
        for (int height : {260, 500, 2000}) {
            const QRect grown = PopoverPlacement::frame(QSize(240, height), e.anchor, screen);
            switch (e.side) {
            case Side::above:
                EXPECT_EQ(grown.bottom(), small.bottom());
                break;
            case Side::below:
                EXPECT_EQ(grown.top(), small.top());
                break;
            case Side::right:
                EXPECT_EQ(grown.left(), small.left());
                break;
            case Side::left:
                EXPECT_EQ(grown.right(), small.right());
                break;
            }
            EXPECT_TRUE(hd.contains(grown));
        }
    }
}

} // namespace
} // namespace meterly::ui
