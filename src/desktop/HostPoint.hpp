#pragma once

#include <QPoint>
#include <QString>
#include <optional>

namespace meterly::ui {

// A tray host's click point as the desktop seam read it, in the app's coordinates.
struct HostPoint {
    // The point on one of the app's screens; none when the host passed none (0,0) or its point
    // lies on no screen.
    std::optional<QPoint> point;
    // How it was taken, for the log: "nothing", "the X root", "the compositor's monitors", ...
    QString through;
};

} // namespace meterly::ui
