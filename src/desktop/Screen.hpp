#pragma once

#include <QRect>
#include <QString>
#include <vector>

namespace meterly::ui {

// A screen of the app as the desktop seam tells it, in Qt's coordinates: the one screen type the
// app's windows are placed by.
struct Screen {
    QString name;
    QRect geometry;
    // The part panels leave free (an invalid or empty one when unknown: the panels reserve
    // nothing).
    QRect available;
    // Device pixels per Qt pixel.
    double ratio = 1;
};

// The app's screens as Qt tells them, the primary first, each with the free part the X work area
// gives (none of what a particular desktop adds: DesktopSession::screens() has that).
std::vector<Screen> qtScreens();

} // namespace meterly::ui
