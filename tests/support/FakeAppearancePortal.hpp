#pragma once

#include "support/ChildProcess.hpp"

#include <string>

namespace meterly::testing {

// The desktop portal's appearance settings (python3-dbus) on the given bus: publishes
// org.freedesktop.appearance color-scheme (0 no preference, 1 prefer dark, 2 prefer light) as
// GNOME 42+, Plasma 5.24+ and xdg-desktop-portal-gtk do. It owns the portal's name before the
// constructor returns. `version1` offers only Read, as portals before version 2 do.
class FakeAppearancePortal {
public:
    FakeAppearancePortal(const std::string& busAddress, unsigned scheme, bool version1 = false);
    ~FakeAppearancePortal();
    FakeAppearancePortal(const FakeAppearancePortal&) = delete;
    FakeAppearancePortal& operator=(const FakeAppearancePortal&) = delete;

    // The user picks another style in the desktop's settings: the portal signals the change.
    void set(unsigned scheme);

private:
    std::string busAddress_;
    ChildProcess server_;
};

} // namespace meterly::testing
