// The real meterly executable in xfce4-panel's tray at the top of the screen, at 100 %, 125 % and
// 200 % (Xfce's window scaling 2 with Xft.dpi 192, as Appearance sets them): one click on the
// ring opens the popover beside it.
#include "TrayAppRun.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"
#include "support/XfcePanel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace meterly::testing {
namespace {

using namespace std::chrono_literals;

// One screen setup per run: the root window size in device pixels, the Xft.dpi and window scaling
// given to the panel, and the ratio that turns the app's logical sizes into device pixels; `name`
// goes into the test name and screenshot file.
struct Scale {
    std::string name;
    int width;
    int height;
    int dpi;
    int windowScalingFactor;
    // Device pixels per logical one, as the app scales its windows (Xft.dpi / 96).
    double ratio;
};

// Only the parameter is shared; each run builds its own desktop, panel, status server and app, so
// runs share no state.
class XfcePopoverTest : public ::testing::TestWithParam<Scale> {};

// The ring's green (80 % left) within `area` of a screenshot: its bounding box.
std::optional<VirtualDesktop::Window> ringIn(const VirtualDesktop& desktop,
                                             const VirtualDesktop::Window& area,
                                             const std::filesystem::path& png) {
    // A fresh screenshot each call, so polling through eventually sees the current screen, not an
    // old file.
    desktop.screenshot(png);
    const auto pixels = desktop.pixels(png, area.x, area.y, area.width, area.height);
    // Bounds start inverted so the first green pixel sets all four; they remain inverted only when
    // nothing matched, which the count check below turns into nullopt.
    int left = area.width;
    int right = -1;
    int top = area.height;
    int bottom = -1;
    int green = 0;
    for (int row = 0; row < area.height; ++row) {
        for (int column = 0; column < area.width; ++column) {
            // Pixels come row by row over the area, so for a 100-pixel-wide area row 2, column 5
            // is index 205.
            const auto& pixel = pixels[static_cast<std::size_t>(row * area.width + column)];
            if (pixel.green > 150 && pixel.red < 120 && pixel.blue < 140) {
                ++green;
                left = std::min(left, column);
                right = std::max(right, column);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
    }
    // Under 10 green pixels is taken as no ring, so a few stray greenish pixels never yield a box.
    if (green < 10) {
        return std::nullopt;
    }
    // Bounds are inclusive and shifted back by the area's origin into root coordinates, e.g.
    // columns 40 to 59 give width 20 at area.x + 40.
    return VirtualDesktop::Window{"",           "ring",           area.x + left,
                                  area.y + top, right - left + 1, bottom - top + 1};
}

TEST_P(XfcePopoverTest, OneClickOpensThePopoverBesideTheIcon) {
    const Scale& scale = GetParam();
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none) || !XfcePanel::available()) {
        GTEST_SKIP() << "Xvfb, dbus-daemon, xdotool, ImageMagick or xfce4-panel with xfwm4 missing";
    }
    TempDir home("meterly-xfce-popover");
    StatusServer status;
    VirtualDesktop desktop(VirtualDesktop::Options{
        .tray = VirtualDesktop::Tray::none, .width = scale.width, .height = scale.height});
    XfcePanel panel(desktop, XfcePanel::Options{.position = "Top",
                                                .windowScalingFactor = scale.windowScalingFactor,
                                                .dpi = scale.dpi});
    panel.start();
    home.write(".claude/settings.json", R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:)" +
                                            std::to_string(status.port()) + R"("}})");
    const auto log = home.path() / "app.log";
    // The shell execs the app in place as $0 with stderr sent to the log ($1), so the child waited
    // on is the app itself and its log lines can be read back.
    ChildProcess app(
        {"/bin/sh", "-c", std::string("exec \"$0\" 2>\"$1\""), METERLY_EXECUTABLE, log.string()},
        trayAppEnvironment(desktop, home.path()));

    const auto bar = panel.window();
    ASSERT_TRUE(bar) << "no panel";
    std::optional<VirtualDesktop::Window> icon;
    // Retried because the ring appears only once the app has started and registered with the
    // panel's tray.
    ASSERT_TRUE(eventually([&] {
        icon = ringIn(desktop, *bar, home.path() / "panel.png");
        return icon.has_value();
    })) << "no ring in the panel";
    // The panel's tray is at its right end.
    EXPECT_GT(icon->x, scale.width / 2);

    desktop.click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    const auto popover = desktop.waitForWindow("^Meterly$", 10s);
    // Yields the last log line about the popover opening, or an empty string if none; it is
    // attached to failures to show where the app meant to place it.
    const auto placed = [&] {
        std::ifstream file(log);
        std::string line;
        std::string last;
        while (std::getline(file, line)) {
            if (line.find("the popover opens") != std::string::npos) {
                last = line;
            }
        }
        return last;
    };
    ASSERT_TRUE(popover) << "the popover did not open; " << placed();
    const auto png = home.path() / ("xfce-" + scale.name + "-popover.png");
    desktop.screenshot(png);
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        std::filesystem::copy_file(png, std::filesystem::path(folder) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    SCOPED_TRACE(placed());
    // Beside the icon: below the panel, its right edge near the icon's (it ends at the screen's
    // edge or a margin short of it), all in the X root's pixels.
    EXPECT_NEAR(popover->width, 240 * scale.ratio, 2);
    EXPECT_GE(popover->y, bar->y + bar->height);
    EXPECT_LE(popover->y, bar->y + bar->height + static_cast<int>(20 * scale.ratio));
    // Positive when the popover lies wholly left or wholly right of the icon, 0 when their spans
    // overlap; e.g. popover 1040 to 1280 and icon 1250 to 1270 gives max(-30, -230, 0) = 0.
    const int gap = std::max(
        {icon->x - (popover->x + popover->width), popover->x - (icon->x + icon->width), 0});
    EXPECT_LE(gap, static_cast<int>(16 * scale.ratio))
        << "popover x " << popover->x << "-" << popover->x + popover->width << ", icon x "
        << icon->x << "-" << icon->x + icon->width;
    EXPECT_LE(popover->x + popover->width, scale.width);

    // The app must exit with status 0 on SIGTERM, so a crash on shutdown fails the case too.
    app.kill(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

// In each case ratio equals dpi / 96: 96 gives 1, 120 gives 1.25, 192 gives 2.
INSTANTIATE_TEST_SUITE_P(Scales, XfcePopoverTest,
                         ::testing::Values(Scale{"x1", 1280, 800, 96, 1, 1},
                                           Scale{"125", 1366, 768, 120, 1, 1.25},
                                           Scale{"x2", 2560, 1600, 192, 2, 2}),
                         [](const ::testing::TestParamInfo<Scale>& given) {
                             // Test names end in Atx1, At125 and Atx2.
                             return "At" + given.param.name;
                         });

} // namespace
} // namespace meterly::testing
