/*
 * Animates the dot with a coarse QBasicTimer that runs only while the widget is shown. On each
 * tick the time since it was shown goes through opacityAt, and the dot repaints only when the new
 * opacity falls on a different 8-bit alpha step. Hiding stops the timer and returns to full
 * opacity, so the next show starts the breath again from its top.
 */
#include "ui/widgets/PulsingDot.hpp"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>
#include <numbers>

namespace meterly::ui {
namespace {

constexpr double fullOpacity = 1.0;
constexpr double faintOpacity = 0.35;

// The opacity as it is drawn: one of 256 alpha steps.
int alphaStep(double opacity) {
    // For example, the faint 0.35 gives lround(89.25) = 89.
    return static_cast<int>(std::lround(opacity * 255));
}

} // namespace

PulsingDot::PulsingDot(double diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    // The side is rounded up (a diameter of 7.5 gives 8) so the circle's edge is not clipped.
    const int side = static_cast<int>(std::ceil(diameter_));
    setFixedSize(side, side);
}

double PulsingDot::opacityAt(std::chrono::milliseconds elapsed) {
    // An ease-in-out swing from full to faint and back is half a cosine wave each way.
    const double phase =
        static_cast<double>(elapsed.count() % period.count()) / static_cast<double>(period.count());
    const double middle = (fullOpacity + faintOpacity) / 2;
    const double swing = (fullOpacity - faintOpacity) / 2;
    return middle + swing * std::cos(2 * std::numbers::pi * phase);
}

void PulsingDot::setColour(const QColor& colour) {
    if (colour_ == colour) {
        return;
    }
    colour_ = colour;
    update();
}

void PulsingDot::advance(std::chrono::milliseconds elapsed) {
    const double next = opacityAt(elapsed);
    // The comparison uses alpha steps, not raw doubles: near full and faint the cosine flattens,
    // so ticks there often change nothing drawn and skip the repaint.
    const bool changed = alphaStep(next) != alphaStep(opacity_);
    opacity_ = next;
    if (changed) {
        update();
    }
}

QSize PulsingDot::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter_));
    return {side, side};
}

void PulsingDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show while the timer runs keeps since_, so the breath does not jump back to its
    // start.
    if (!frames_.isActive()) {
        since_.start();
        frames_.start(static_cast<int>(frameInterval.count()), Qt::CoarseTimer, this);
    }
}

void PulsingDot::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // No work while nobody sees it; it starts again from full opacity.
    frames_.stop();
    // There is no repaint here because the dot is hidden; the next show paints it at full opacity.
    opacity_ = fullOpacity;
}

void PulsingDot::timerEvent(QTimerEvent* event) {
    if (event->timerId() != frames_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    advance(std::chrono::milliseconds(since_.elapsed()));
}

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(opacity_);
    painter.setBrush(colour_);
    const double radius = diameter_ / 2;
    painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), radius, radius);
}

} // namespace meterly::ui
