#pragma once

#include "desktop/Screen.hpp"

#include <QPoint>
#include <QRect>
#include <QString>

class QObject;
class QScreen;
#include <functional>
#include <optional>
#include <vector>

namespace meterly::ui {

// The monitors as the app's screens measure them (Qt's coordinates, scaled by each screen's
// ratio) and as others do (the X root's pixels, a compositor's outputs), and points taken from
// the one into the other. Qt keeps each screen's top-left where the X root has it and scales
// only its size, so two scaled screens side by side leave a gap or overlap in Qt's coordinates
// that the X root does not have: a point is mapped by the monitor that holds it.
class ScreenMap {
public:
    ScreenMap() = delete;

    using Screen = ui::Screen;
    // A monitor as another party measures it.
    struct Output {
        QString name;
        QRect rect;
    };

    // The app's screens now, the primary first.
    static std::vector<Screen> current();
    // One of them, as Qt (and the X work area) tell it.
    static Screen of(const QScreen& screen);
    // Where the pointer is, as the display server last told the app: on XWayland where it last
    // was over one of the app's own windows (see DesktopProfile::pointerReadable).
    static QPoint pointer();
    // Calls `changed` whenever a screen comes, goes or changes its geometry, for as long as
    // `receiver` lives.
    static void followScreens(QObject& receiver, std::function<void()> changed);

    // The X root's rectangle of `screen`.
    static QRect xRootRect(const Screen& screen);
    // The part of `screen` that `rect` (in the X root's pixels, within the screen's) covers, in
    // Qt's coordinates: Qt pixels only partly covered are left out.
    static QRect fromXRoot(QRect rect, const Screen& screen);
    // The screens as the X root measures them.
    static std::vector<Output> xRoot(const std::vector<Screen>& screens);
    // A compositor's output given by its logical rectangle and scale, in its device pixels
    // (counted from its logical top-left, as Qt on Wayland counts them).
    static Output devicePixels(const QString& name, QRect logical, double scale);

    // `screens` with the free part of each drawn in by `overhang` pixels along every edge where
    // panels reserve room: panels drawn that far beyond the room they reserve.
    static std::vector<Screen> withPanelOverhang(std::vector<Screen> screens, int overhang);

    // `point`, measured as `outputs` measure the monitors, in the app's coordinates: through the
    // output that holds it and the app's screen of that output (of the same name, else the one
    // in the same place when both are ordered by position); where outputs overlap, the one that
    // puts it nearest a screen edge. None when no output holds it or its screen is not known.
    static std::optional<QPoint> toApp(QPoint point, const std::vector<Output>& outputs,
                                       const std::vector<Screen>& screens);
};

} // namespace meterly::ui
