#include "ui/popover/OutsideClickCatcher.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace meterly::ui {

OutsideClickCatcher::OutsideClickCatcher()
    : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::Tool) {
    setObjectName(QStringLiteral("meterly.popover.outside"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

QRect OutsideClickCatcher::coveringRect(QRect desktop) {
    // One row short of the whole: a window the size of a monitor counts as full-screen there.
    return desktop.adjusted(0, 0, 0, -1);
}

void OutsideClickCatcher::cover(QRect desktop, QRect hole) {
    const QRect rect = coveringRect(desktop);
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
    if (onPress) {
        onPress();
    }
}

void OutsideClickCatcher::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
}

} // namespace meterly::ui
