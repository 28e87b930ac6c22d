/*
 * Draws a title-only button whose colour fades between a normal and a hovered colour. Entering and
 * leaving start a 120 ms OutCubic QVariantAnimation from the colour now shown, and each step
 * stores shown_ and repaints. setColours stops any fade and jumps to the colour for the present
 * hover state. The size follows the title's width plus the focus inset. With an elide mode set,
 * the button may shrink to three ellipsis widths and paintEvent cuts the title to fit.
 */
#include "ui/widgets/TextButton.hpp"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

namespace meterly::ui {

TextButton::TextButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent), title_(title), fade_(new QVariantAnimation(this)) {
    fade_->setDuration(120);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation interpolates between the two QColor values, so each step yields an in-between
    // colour.
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.value<QColor>();
        update();
    });
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover, true);
}

void TextButton::setTitle(const QString& title) {
    if (title_ == title) {
        return;
    }
    title_ = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

void TextButton::setColours(const QColor& normal, const QColor& hovered) {
    normal_ = normal;
    hovered_ = hovered;
    fade_->stop();
    // shown_ is set at once, so a fade stopped halfway does not leave an old colour drawn.
    shown_ = currentColour();
    update();
}

QColor TextButton::currentColour() const {
    return hovering_ ? hovered_ : normal_;
}

void TextButton::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    // With eliding, layouts may squeeze the width down to minimumSizeHint; without it, the width
    // stays fixed at the title's.
    setSizePolicy(mode == Qt::ElideNone ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QSize TextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // For example, a 50 px wide title gives 50 + 2 * (1 + 1) = 54 px, and the height gains 2 px.
    return {metrics.horizontalAdvance(title_) + 2 * (1 + focusInset),
            metrics.height() + 2 * focusInset};
}

QSize TextButton::minimumSizeHint() const {
    if (elide_ == Qt::ElideNone) {
        return sizeHint();
    }
    const QFontMetrics metrics(font());
    // The least width leaves room for three ellipsis characters plus the same insets.
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3 + 2 * (1 + focusInset),
            metrics.height() + 2 * focusInset};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // shown_ is invalid until setColours or a fade sets it, so the colour for the hover state is
    // used.
    QColor colour = shown_.isValid() ? shown_ : currentColour();
    if (isDown()) {
        // While pressed the title is drawn at 70% of its alpha; an opaque colour drops to 0.7.
        colour.setAlphaF(colour.alphaF() * 0.7F);
    }
    // The text is inset 2 px on the left and 1 px on the other sides, matching the room sizeHint
    // adds.
    const QRect text = rect().adjusted(1 + focusInset, focusInset, -focusInset, -focusInset);
    const QFontMetrics metrics(font());
    const QString shown =
        elide_ == Qt::ElideNone ? title_ : metrics.elidedText(title_, elide_, text.width());
    if (hasFocus()) {
        // Around the title itself, however wide the button was laid out.
        QRectF mark(rect());
        // The mark is clamped to the shown title's width plus 4 px, so on a stretched button it
        // still hugs the text.
        mark.setWidth(std::min(mark.width(), static_cast<qreal>(metrics.horizontalAdvance(shown) +
                                                                2 * (1 + focusInset))));
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = colour;
        fill.setAlphaF(0.14F);
        QColor ring = colour;
        ring.setAlphaF(0.9F);
        painter.setPen(QPen(ring, 1));
        painter.setBrush(fill);
        // The half-pixel inset puts the 1 px ring on pixel centres so it draws crisp.
        painter.drawRoundedRect(mark.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void TextButton::keyPressEvent(QKeyEvent* event) {
    // KeypadModifier is masked out because the keypad's Enter carries it. Keys with any other
    // modifier, and Space, go to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TextButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    fade_->stop();
    // The fade starts from the colour on screen, so reversing halfway through a fade does not
    // jump.
    fade_->setStartValue(shown_.isValid() ? shown_ : normal_);
    fade_->setEndValue(hovered_);
    fade_->start();
    QAbstractButton::enterEvent(event);
}

void TextButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    fade_->stop();
    fade_->setStartValue(shown_.isValid() ? shown_ : hovered_);
    fade_->setEndValue(normal_);
    fade_->start();
    QAbstractButton::leaveEvent(event);
}

} // namespace meterly::ui
