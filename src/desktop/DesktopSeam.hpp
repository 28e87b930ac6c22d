#pragma once

#include "desktop/HostPoint.hpp"
#include "desktop/Screen.hpp"

#include <QPoint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {

// What the rest of the app asks the desktop, wherever the answer depends on which desktop this
// is: the screens and the part of each that panels leave free, where a tray host's click lands,
// where the pointer is. DesktopSession answers on a real desktop; tests give their own.
class DesktopSeam {
public:
    virtual ~DesktopSeam() = default;

    // The app's screens, the primary first, each with the part that panels leave free.
    virtual std::vector<Screen> screens() = 0;

    // What one click on the tray item tells, read at once.
    struct TrayClick {
        std::vector<Screen> screens;
        // The point the host passed, taken as that host measures it.
        HostPoint point;
        // The pointer, where it can be read at once.
        std::optional<QPoint> pointer;
    };
    // A click the tray host `host` (its /proc/<pid>/comm) reported at `point`.
    virtual TrayClick trayClick(QPoint point, const std::string& host) = 0;

    // Where the pointer is, where it can be read at once (plain X11); none elsewhere.
    virtual std::optional<QPoint> pointer() const = 0;
    // Gives where the pointer is to `done` (none when it cannot be found): at once where it can
    // be read, else once it is found.
    virtual void findPointer(std::function<void(std::optional<QPoint>)> done) = 0;
};

} // namespace meterly::ui
