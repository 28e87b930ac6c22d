/*
 * Shows a destructive action with its confirmation in the same place: a bezel-less button that
 * asks, and a panel holding the question with Cancel and Disconnect. setConfirming chooses which
 * of the two is visible. The ask button sets it to true, Cancel sets it to false, and Disconnect
 * sets it to false before calling the model's disconnect. restyle applies fonts and colours from
 * the current palette, and ThemeWatch calls it again on each theme change. PlainButton is a local
 * button class that paints nothing but a focus ring, so its child labels supply all of its look.
 */
#include "ui/setup/DisconnectButton.hpp"

#include "state/SetupModel.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace meterly::ui {
namespace {

// A plain button: its content alone, no bezel; pressed by a click, Space or Return. A real
// button to assistive technologies (a push button with a press action); a rounded frame marks
// it while it has the keyboard focus.
class PlainButton : public QAbstractButton {
public:
    PlainButton(std::function<void()> pressed, QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        // Tab focus alone means a mouse click does not give it focus, so the ring appears for
        // keyboard users only.
        setFocusPolicy(Qt::TabFocus);
        connect(this, &QAbstractButton::clicked, this, std::move(pressed));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Without focus there is nothing to paint; the labels inside draw the content.
        if (!hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ring is a one-pixel stroke in the palette's red over a fill of the same red at 10%
        // opacity. The half-pixel inset keeps the stroke inside the widget's rectangle.
        QColor ring = Palette::current().red;
        painter.setPen(QPen(ring, 1));
        ring.setAlphaF(0.1F);
        painter.setBrush(ring);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return and Enter press the button here. Other keys, Space among them, go to the base
        // class, which presses on Space.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

} // namespace

// The ask button's callback captures this and switches to the question.
DisconnectButton::DisconnectButton(state::SetupModel& model, QWidget* parent)
    : QWidget(parent), model_(model), ask_(new PlainButton([this] { setConfirming(true); }, this)),
      askTitle_(PlainText::label()), askText_(PlainText::label()), confirm_(new QWidget(this)),
      question_(PlainText::label(confirm_)), questionText_(PlainText::label(confirm_)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), confirm_)),
      disconnect_(new QPushButton(QStringLiteral("Disconnect"), confirm_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    // The plain button: two lines of text, no bezel.
    ask_->setAccessibleName(QStringLiteral("Disconnect Claude Code"));
    // The accessible description repeats the visible caption, so a screen reader hears the same
    // explanation.
    ask_->setAccessibleDescription(QString::fromUtf8(explanation));
    auto* askColumn = new QVBoxLayout(ask_);
    // Room for the focus frame.
    askColumn->setContentsMargins(3, 2, 3, 2);
    askColumn->setSpacing(2);
    askTitle_->setText(QStringLiteral("Disconnect Claude Code"));
    askText_->setText(QString::fromUtf8(explanation));
    askText_->setWordWrap(true);
    for (auto* label : {askTitle_, askText_}) {
        // Clicks pass through the labels to the PlainButton underneath, so the whole two-line area
        // is clickable.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        askColumn->addWidget(label);
    }
    column->addWidget(ask_);

    auto* confirmColumn = new QVBoxLayout(confirm_);
    confirmColumn->setContentsMargins(0, 0, 0, 0);
    confirmColumn->setSpacing(5);
    question_->setText(QStringLiteral("Disconnect Claude Code from Meterly?"));
    questionText_->setText(QString::fromUtf8(explanation));
    questionText_->setWordWrap(true);
    question_->setWordWrap(true);
    confirmColumn->addWidget(question_);
    confirmColumn->addWidget(questionText_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(cancel_);
    buttons->addWidget(disconnect_);
    buttons->addStretch(1);
    confirmColumn->addLayout(buttons);
    column->addWidget(confirm_);

    for (auto* button : {cancel_, disconnect_}) {
        // Neither button may become the window's default, or a Return pressed elsewhere could
        // trigger Disconnect.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cancel_, &QPushButton::clicked, this, [this] { setConfirming(false); });
    connect(disconnect_, &QPushButton::clicked, this, [this] {
        // The question is hidden before the model is told, so the panel is already closed when the
        // model reacts.
        setConfirming(false);
        model_.disconnect();
    });
    ThemeWatch::follow(this, [this] { restyle(); });
    restyle();
    // The widget starts in the asking state, whatever confirming_ was initialised to.
    setConfirming(false);
}

void DisconnectButton::setConfirming(bool confirming) {
    confirming_ = confirming;
    ask_->setVisible(!confirming);
    confirm_->setVisible(confirming);
}

void DisconnectButton::restyle() {
    const Palette colours = Palette::current();
    const QFont callout = Typography::system(12, QFont::DemiBold);
    Typography::style(askTitle_, callout, colours.redText);
    Typography::style(askText_, Typography::caption2(), colours.tertiary);
    Typography::style(question_, callout, colours.primary);
    Typography::style(questionText_, Typography::caption(), colours.secondary);
    for (auto* button : {cancel_, disconnect_}) {
        button->setFont(Typography::caption());
    }
    // The Disconnect fill is built from the current red on each restyle, so it follows theme
    // changes.
    disconnect_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 5px; padding: 3px 10px; }")
            .arg(colours.red.name()));
}

} // namespace meterly::ui
