#include "ui/popover/OutsideClickCatcher.hpp"

#include <QMouseEvent>
#include <QRegion>
#include <QScreen>

namespace meterly::ui {

OutsideClickCatcher::OutsideClickCatcher()
    : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::Tool) {
    setObjectName(QStringLiteral("meterly.popover.outside"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

void OutsideClickCatcher::cover(QScreen* screen, QRect hole) {
    if (this->screen() != screen) {
        setScreen(screen);
    }
    const QRect rect = screen->geometry().adjusted(0, 0, 0, -1);
    if (geometry() != rect) {
        setGeometry(rect);
    }
    setMask(QRegion(0, 0, rect.width(), rect.height()) - hole.translated(-rect.topLeft()));
    if (!isVisible()) {
        show();
    }
}

void OutsideClickCatcher::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void OutsideClickCatcher::mouseReleaseEvent(QMouseEvent* event) {
    // Gone only once the button is up: the compositor's pointer goes on to the next surface
    // cleanly then, as after any click.
    event->accept();
    hide();
    if (onClick) {
        onClick();
    }
}

} // namespace meterly::ui
