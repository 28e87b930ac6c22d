#pragma once

class QWidget;

namespace meterly::ui {

// Hints to the X window manager that Qt's window flags do not carry.
class X11WindowHints {
public:
    X11WindowHints() = delete;

    // Marks the (not yet shown) window as one that taskbars, docks and pagers leave out
    // (_NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER). Does nothing outside X11.
    static void keepOutOfTaskbars(QWidget& window);
};

} // namespace meterly::ui
