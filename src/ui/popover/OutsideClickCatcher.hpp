#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

namespace meterly::ui {

// A clear window over the whole desktop but the popover's own rectangle, above everything the
// compositor draws itself (a top bar, the bare desktop), that tells of any press on it. Where a
// compositor's own surfaces take a click without moving the focus (GNOME Shell), an XWayland
// window sees nothing of that click; this catches it instead, as a popup menu's grab would.
// The press is taken, not passed on: a click elsewhere closes the popover and does nothing else.
class OutsideClickCatcher : public QWidget {
    Q_OBJECT
public:
    OutsideClickCatcher();

    // Shows the catcher over `desktop` with a hole at `hole`, through which the popover below
    // takes its own clicks; called again when either moves.
    void cover(QRect desktop, QRect hole);

    // The geometry that covers `desktop` without being taken for a full-screen window (which
    // would hide the desktop's top bar and panels).
    static QRect coveringRect(QRect desktop);

    // A press anywhere on the catcher.
    std::function<void()> onPress;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace meterly::ui
