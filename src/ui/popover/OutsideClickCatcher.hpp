#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

class QScreen;

namespace meterly::ui {

// A clear window over one screen but the popover's own rectangle, above everything the
// compositor draws itself (a top bar, the bare desktop), that tells of any click on it. Where a
// compositor's own surfaces take a click without moving the focus (GNOME Shell), an XWayland
// window sees nothing of that click; this catches it instead, as a popup menu's grab would.
// The click is taken, not passed on: a click elsewhere closes the popover and does nothing else.
class OutsideClickCatcher : public QWidget {
    Q_OBJECT
public:
    OutsideClickCatcher();

    // Shows the catcher over `screen` (but its last row: a window the size of a monitor counts
    // as full-screen, which hides the desktop's top bar and panels) with a hole at `hole`,
    // through which the popover below takes its own clicks; called again when either moves.
    // One window per screen: a window across screens of different scales is placed with one
    // screen's scale, and its hole lands elsewhere.
    void cover(QScreen* screen, QRect hole);

    // A click anywhere on the catcher, told once the button is up (the catcher is hidden then).
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace meterly::ui
