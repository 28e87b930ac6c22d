#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/ScreenMap.hpp"

#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace meterly::ui {

// A tray host's click point taken into the app's coordinates, by what the host measures it in.
class TrayClickPoint {
public:
    TrayClickPoint() = delete;

    struct Reading {
        // The point on one of the app's screens; none when the host passed none (0,0) or its
        // point lies on no screen.
        std::optional<QPoint> point;
        // How it was taken, for the log: "nothing", "the X root", "the compositor's monitors",
        // "the X root, scaled by the compositor".
        QString through;
    };

    // `point` in `units`; `compositorOutputs` gives the compositor's monitors in the units its
    // host's points come in (none where it has not told them yet), `gtkScale` GTK's window
    // scale on X.
    static Reading toApp(QPoint point, DesktopProfile::PointUnits units,
                         const std::function<std::vector<ScreenMap::Output>()>& compositorOutputs,
                         const std::vector<ScreenMap::Screen>& screens, int gtkScale = 1);
};

} // namespace meterly::ui
