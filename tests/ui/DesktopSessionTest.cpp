// The Qt platform the app asks for, by the session it starts in.
#include "desktop/DesktopSession.hpp"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {
namespace {

TEST(DesktopSessionTest, XWaylandInAWaylandSessionThatHasItUnlessThePlatformWasChosen) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> platform;
    };
    const std::vector<Case> cases = {
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb"},
        // No XWayland: Qt's own choice (a Wayland client).
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, std::nullopt},
        // The user's choice stands.
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         std::nullopt},
        // X11 needs no choosing.
        {{{"DISPLAY", ":0"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto environment = c.environment;
        const core::EnvironmentLookup lookup =
            [environment](std::string_view name) -> std::optional<std::string> {
            const auto found = environment.find(std::string(name));
            return found == environment.end() ? std::nullopt
                                              : std::optional<std::string>(found->second);
        };
        EXPECT_EQ(DesktopSession::qtPlatformFor(lookup), c.platform) << c.environment.size();
    }
}

} // namespace
} // namespace meterly::ui
