#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace meterly::ui {

// The desktop's XSETTINGS (the settings daemon's _XSETTINGS_SETTINGS property: xfsettingsd,
// gsd-xsettings, xsettingsd), as GTK reads them on X.
class X11Settings {
public:
    X11Settings() = delete;

    // The integer setting `name` in the property's bytes; none when it is not there or the
    // bytes are not a whole settings list.
    static std::optional<std::int32_t> integer(std::span<const std::uint8_t> settings,
                                               std::string_view name);
    // GTK's window scale on X (Gdk/WindowScalingFactor), read from the settings daemon now; 1
    // where none runs or it does not set one.
    static int windowScalingFactor();
};

} // namespace meterly::ui
