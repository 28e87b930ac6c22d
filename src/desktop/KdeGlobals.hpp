#pragma once

#include "core/Environment.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace meterly::ui {

// The one setting of KDE's shared configuration (kdeglobals) that the tray needs: whether X apps
// "apply scaling themselves" ([KScreen] XwaylandClientsScale). Plasma's tray multiplies the point
// it passes with a click by the output's scale whenever that is not set to false, whatever KWin
// does with XWayland (Plasma 5.27's KWin takes its own setting from kwinrc).
class KdeGlobals {
public:
    KdeGlobals() = delete;

    // The value in one kdeglobals file's text; none when the file does not set it.
    static std::optional<bool> xwaylandClientsScale(std::string_view text);
    // The value that Plasma reads: the user's file ($XDG_CONFIG_HOME, else ~/.config) over the
    // system's ($XDG_CONFIG_DIRS, else /etc/xdg); none when no file sets it. Reads files: call it
    // off the main thread.
    static std::optional<bool> readXwaylandClientsScale(const core::EnvironmentLookup& environment);
};

} // namespace meterly::ui
