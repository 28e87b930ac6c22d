// Each monitor's free part as the X window manager tells it one by one, in the app's coordinates:
// Qt counts every screen whole once there are two monitors.
#include "desktop/X11WorkAreas.hpp"

#include "desktop/WindowScreen.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

using Screen = ScreenMap::Screen;

// As Qt tells a screen with several monitors: whole.
Screen whole(const char* name, QRect geometry, double ratio) {
    // Available is set equal to geometry, as Qt reports screens on a multi-monitor X desktop, so
    // any change in a result's available area comes from withAreas alone.
    return {name, geometry, geometry, ratio};
}

// Expected holds each screen's available area in Qt's screen order, not in the order the areas are
// told, as the second case shows.
TEST(X11WorkAreasTest, EachMonitorsAreaInTheAppsCoordinates) {
    struct Case {
        std::string name;
        std::vector<Screen> screens;
        std::vector<QRect> areas;
        std::vector<QRect> expected;
    };
    // At scale 2 the first area's numbers are all halved, 64 to 32 and 2560 by 1536 to 1280 by
    // 768; the second keeps its x of 2560 while its size halves to 960 by 540. An area that
    // matches no screen, or straddles two at x 1500, leaves each screen's available area as it
    // was.
    const std::vector<Case> cases = {
        {"GNOME, two monitors at scale 1, the top bar on the first",
         {whole("XWAYLAND0", {0, 0, 1600, 1080}, 1), whole("XWAYLAND1", {1600, 0, 1600, 1080}, 1)},
         {{0, 32, 1600, 1048}, {1600, 0, 1600, 1080}},
         {{0, 32, 1600, 1048}, {1600, 0, 1600, 1080}}},
        {"listed in another order than Qt's screens",
         {whole("XWAYLAND1", {1600, 0, 1600, 1080}, 1), whole("XWAYLAND0", {0, 0, 1600, 1080}, 1)},
         {{0, 32, 1600, 1048}, {1600, 0, 1600, 1040}},
         {{1600, 0, 1600, 1040}, {0, 32, 1600, 1048}}},
        {"scale 2: the root in device pixels, a monitor beside at 1",
         {whole("XWAYLAND0", {0, 0, 1280, 800}, 2), whole("XWAYLAND1", {2560, 0, 960, 540}, 2)},
         {{0, 64, 2560, 1536}, {2560, 0, 1920, 1080}},
         {{0, 32, 1280, 768}, {2560, 0, 960, 540}}},
        {"scale 1.25: a part-covered row or column is left out",
         {whole("XWAYLAND0", {0, 0, 1536, 864}, 1.25)},
         {{3, 32, 1917, 1005}},
         // 3 / 1.25 = 2.4: from column 3; 32 / 1.25 = 25.6: from row 26; 1037 / 1.25 = 829.6:
         // up to row 829.
         {{3, 26, 1533, 803}}},
        {"an area of a monitor Qt does not know, one across two monitors",
         {whole("XWAYLAND0", {0, 0, 1600, 1080}, 1), {"XWAYLAND1", {1600, 0, 1600, 1080}, {}, 1}},
         {{3200, 32, 1600, 1048}, {1500, 0, 400, 1000}},
         {{0, 0, 1600, 1080}, {}}},
        {"none told: Qt's stay",
         {whole("XWAYLAND0", {0, 0, 1600, 1080}, 1)},
         {},
         {{0, 0, 1600, 1080}}},
    };
    // SCOPED_TRACE adds the case's name to any failure inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto screens = X11WorkAreas::withAreas(c.screens, c.areas);
        // This is an assertion, not an expectation, because the loop below indexes both the
        // screens from Qt and the expected areas by the result's size.
        ASSERT_EQ(screens.size(), c.expected.size());
        for (std::size_t at = 0; at < screens.size(); ++at) {
            // withAreas must keep each screen's name and geometry and its place in the list; only
            // available may differ.
            EXPECT_EQ(screens[at].name, c.screens[at].name);
            EXPECT_EQ(screens[at].geometry, c.screens[at].geometry);
            EXPECT_EQ(screens[at].available, c.expected[at]) << "screen " << at;
        }
    }
}

// With both screens whole, only the 32-row cut that the X areas give the second-listed screen
// tells which one holds the top bar.
TEST(X11WorkAreasTest, TheTopBarsScreenIsChosenOnceItsAreaIsKnown) {
    // Qt lists the larger monitor first; the top bar is on the other one.
    const std::vector<Screen> screens = {whole("XWAYLAND1", {1280, 0, 1920, 1080}, 1),
                                         whole("XWAYLAND0", {0, 0, 1280, 800}, 1)};
    DesktopProfile profile;
    // With the pointer unreadable, the choice cannot follow the pointer and must rest on the
    // screens passed in.
    profile.pointerReadable = false;
    const auto chosen = WindowScreen::choose(
        X11WorkAreas::withAreas(screens, {{0, 32, 1280, 768}, {1280, 0, 1920, 1080}}), profile,
        std::nullopt, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "XWAYLAND0");
    EXPECT_EQ(WindowScreen::freeArea(*chosen), QRect(0, 32, 1280, 768));
}

// Each group of four 32-bit values is read as x, y, width and height; one bad group or a partial
// group makes the whole result empty.
TEST(X11WorkAreasTest, ThePropertyIsReadAsWholeRectanglesOrNotAtAll) {
    // This is the largest int, held as an unsigned property value.
    constexpr std::uint32_t most = std::numeric_limits<int>::max();
    struct Case {
        std::string name;
        std::vector<std::uint32_t> values;
        std::vector<QRect> expected;
    };
    // Seven values leave a partial group. Starting at most minus 10 with a width of 11, the right
    // edge is one past the largest int. 0xFFFFFFF0 lies above the largest int.
    const std::vector<Case> cases = {
        {"two monitors",
         {0, 32, 1600, 1048, 1600, 0, 1600, 1080},
         {{0, 32, 1600, 1048}, {1600, 0, 1600, 1080}}},
        {"empty", {}, {}},
        {"a value short", {0, 32, 1600, 1048, 1600, 0, 1600}, {}},
        {"an empty rectangle among them", {0, 32, 1600, 1048, 1600, 0, 0, 1080}, {}},
        {"past the largest coordinate", {most - 10, 0, 11, 1080}, {}},
        {"a negative coordinate", {0xFFFFFFF0u, 0, 100, 100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X11WorkAreas::parse(c.values), c.expected);
    }
}

} // namespace
} // namespace meterly::ui
