#pragma once

#include <QMargins>
#include <optional>
#include <string>

class QByteArray;
class QWidget;

namespace meterly::ui {

// Hints to the X window manager that Qt's window flags do not carry.
class X11WindowHints {
public:
    X11WindowHints() = delete;

    // Marks the (not yet shown) window as one that taskbars, docks and pagers leave out
    // (_NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER). Does nothing outside X11.
    static void keepOutOfTaskbars(QWidget& window);

    // Names the startup (activation) the window's next mapping belongs to (_NET_STARTUP_ID): a
    // window manager that keeps windows from taking the focus uninvited gives it to a window
    // shown for a click it knows of. Does nothing outside X11.
    static void setStartupId(QWidget& window, const QByteArray& id);

    // The name the X window manager gives itself (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK
    // window); empty outside X11 or without a window manager.
    static std::string windowManagerName();

    // The frame the window manager has put round the shown `window`, title bar and borders,
    // once it is done. Where the window manager tells each window's frame (_NET_FRAME_EXTENTS)
    // that is once it has told this window's and Qt measures the same: until then, Qt measures
    // whatever stands round the window, and mutter first puts it into a frame at the screen's
    // corner that is smaller than the window, then into one that counts its invisible borders
    // in. Elsewhere (no X11, a window manager that does not tell), Qt's measure once it
    // surrounds the window. None before that, and without a frame.
    static std::optional<QMargins> settledFrame(const QWidget& window);
};

} // namespace meterly::ui
