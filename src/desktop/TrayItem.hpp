#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/HostPoint.hpp"
#include "desktop/Screen.hpp"

#include <QDBusConnection>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {

class DesktopSeam;

// The app's item in the desktop's tray, whichever kind the desktop's tray takes: it shows the
// images it is given and the reading's lines (in its menu and tooltip, where the host shows
// them), and tells what a click on it told. Which kind of item, how it docks and how a click
// is read are the desktop's business; the caller decides what to show and where the popover
// goes.
class TrayItem {
public:
    struct Options {
        // What the desktop's hosts pass and whether the pointer can be read.
        DesktopProfile desktop;
        // What a click asks the desktop: the screens, where it lands, the pointer. With none,
        // no click has a place.
        DesktopSeam* seam = nullptr;
        // Gives the desktop shell's major version to its callback once known (0 when no shell
        // answers); none: 0.
        std::function<void(std::function<void(int major)>)> shellMajor;
    };

    // The item for the tray hosts on `bus` (the app's session bus; one not connected knows no
    // StatusNotifierItem host) and of the X display `display` (none outside X).
    static std::unique_ptr<TrayItem> make(QDBusConnection bus, std::optional<std::string> display,
                                          Options options);

    virtual ~TrayItem() = default;

    // Shows the item (or starts waiting for a tray host).
    virtual void show() = 0;
    // Whether a tray host is there to show the item; none until that is known.
    virtual std::optional<bool> available() const = 0;

    // The item's picture at the sizes trays draw.
    virtual void setImages(const std::vector<QImage>& images) = 0;
    // The reading in a few lines: the item's menu shows them above its "Open Meterly", and its
    // tooltip under the app's name.
    virtual void setReading(const QStringList& lines) = 0;

    // What one click on the item told.
    struct Activation {
        enum class From {
            // An X tray's icon: `icon` where the tray told where it put it.
            xembedIcon,
            // A host's click with the point it passed.
            hostClick,
            // The item's menu's "Open Meterly": no point comes with it.
            menuChoice,
        };
        From from = From::xembedIcon;
        std::optional<QRect> icon;
        // The app's screens when the click came (none when they were not needed or known).
        std::vector<Screen> screens;
        // A host's click: the point as the host passed it, and as read on the screens.
        QPoint passed;
        HostPoint point;
        // The pointer, where it could be read (for a menu's choice: once found).
        std::optional<QPoint> pointer;
        // The tray host's process name; empty when it is not known.
        QString host;
        // The activation token the host gave for this click (empty where none came): it lets the
        // popover take the focus where the compositor asks for one.
        QString token;
    };
    std::function<void(const Activation& activation)> onActivated;
    // A tray host appeared or went away.
    std::function<void(bool available)> onAvailabilityChanged;
};

} // namespace meterly::ui
