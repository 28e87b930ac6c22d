// The room sway's bars leave on each output, from its IPC answer, as the screens' free parts.
#include "ui/platform/SwayWorkAreas.hpp"

#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

TEST(SwayWorkAreasTest, TheVisibleWorkspacesRectanglesBecomeTheScreensFreeParts) {
    const QByteArray answer = R"([
        {"num": 1, "name": "1", "visible": true, "focused": true, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 0, "width": 1280, "height": 770}},
        {"num": 2, "name": "2", "visible": false, "focused": false, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}},
        {"num": 3, "name": "3", "visible": true, "focused": false, "output": "HEADLESS-2",
         "rect": {"x": 1280, "y": 60, "width": 1280, "height": 1540}}
    ])";
    const auto areas = SwayWorkAreas::parse(answer);
    ASSERT_EQ(areas.size(), 2U);
    EXPECT_EQ(areas[0], (SwayWorkAreas::Area{"HEADLESS-1", QRect(0, 0, 1280, 770), true}));
    EXPECT_EQ(areas[1], (SwayWorkAreas::Area{"HEADLESS-2", QRect(1280, 60, 1280, 1540)}));
    EXPECT_TRUE(SwayWorkAreas::parse("not json").empty());
    EXPECT_TRUE(SwayWorkAreas::parse(R"({"error": "no"})").empty());

    // Matched to the screens by place (XWayland names its outputs XWAYLAND0...), in Qt's
    // coordinates: the second screen is scaled by 2 there, from its top-left.
    const std::vector<ScreenMap::Screen> screens = {
        {"XWAYLAND0", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1},
        {"XWAYLAND1", QRect(1280, 0, 640, 800), QRect(), 2}};
    const auto free = SwayWorkAreas::withAreas(screens, areas);
    EXPECT_EQ(free[0].available, QRect(0, 0, 1280, 770));
    EXPECT_EQ(free[1].available, QRect(1280, 30, 640, 770));
    // The screen of the focused workspace comes first (the tray's corner is taken there),
    // whatever the screens' own order.
    auto onTheSecond = areas;
    onTheSecond[0].focused = false;
    onTheSecond[1].focused = true;
    const auto second = SwayWorkAreas::withAreas(screens, onTheSecond);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[0].name, "XWAYLAND1");
    EXPECT_EQ(second[0].available, QRect(1280, 30, 640, 770));
    EXPECT_EQ(second[1].name, "XWAYLAND0");
    const std::vector<ScreenMap::Screen> reversed = {screens[1], screens[0]};
    EXPECT_EQ(SwayWorkAreas::withAreas(reversed, areas)[0].name, "XWAYLAND0");
    EXPECT_TRUE(SwayWorkAreas(QString{}).areas().empty()) << "no socket, nothing read";

    // The IPC request: the magic, an empty payload, GET_WORKSPACES.
    const QByteArray request = SwayWorkAreas::workspacesRequest();
    EXPECT_EQ(request.size(), 14);
    EXPECT_TRUE(request.startsWith("i3-ipc"));
}

} // namespace
} // namespace meterly::ui
