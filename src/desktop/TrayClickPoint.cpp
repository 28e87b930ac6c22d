#include "desktop/TrayClickPoint.hpp"

namespace meterly::ui {

TrayClickPoint::Reading
TrayClickPoint::toApp(QPoint point, DesktopProfile::PointUnits units,
                      const std::function<std::vector<ScreenMap::Output>()>& compositorOutputs,
                      const std::vector<ScreenMap::Screen>& screens, int gtkScale) {
    using Units = DesktopProfile::PointUnits;
    Reading reading{std::nullopt, QStringLiteral("nothing")};
    // (0, 0) is what hosts pass when they know no point.
    if (units == Units::none || point.isNull()) {
        return reading;
    }
    if (units == Units::gtkLogicalPixels) {
        reading.through = QStringLiteral("the X root, in GTK's scale %1").arg(gtkScale);
        reading.point = ScreenMap::toApp(point * gtkScale, ScreenMap::xRoot(screens), screens);
        return reading;
    }
    // XWayland's root is the compositor's logical layout when the compositor scales it.
    const bool xRoot = units == Units::xRoot || units == Units::outputLogicalPixels;
    std::vector<ScreenMap::Output> outputs;
    if (!xRoot && compositorOutputs) {
        outputs = compositorOutputs();
        reading.through = QStringLiteral("the compositor's monitors");
    }
    // The X root's points, and those of a compositor that has not told its monitors yet where
    // the X root stands in for them.
    if (xRoot || (outputs.empty() && DesktopProfile::xRootStandsInFor(units))) {
        outputs = ScreenMap::xRoot(screens);
        reading.through = units == Units::outputLogicalPixels
                              ? QStringLiteral("the X root, scaled by the compositor")
                              : QStringLiteral("the X root");
    }
    reading.point = ScreenMap::toApp(point, outputs, screens);
    return reading;
}

} // namespace meterly::ui
