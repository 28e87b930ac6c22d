#pragma once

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
};

} // namespace meterly::ui
