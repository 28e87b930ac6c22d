#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/HostPoint.hpp"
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

    using Reading = HostPoint;

    // `point` in `units`; `compositorOutputs` gives the compositor's monitors in the units its
    // host's points come in (none where it has not told them yet), `gtkScale` GTK's window
    // scale on X.
    static Reading toApp(QPoint point, DesktopProfile::PointUnits units,
                         const std::function<std::vector<ScreenMap::Output>()>& compositorOutputs,
                         const std::vector<ScreenMap::Screen>& screens, int gtkScale = 1);
};

} // namespace meterly::ui
