/*
 * Builds the widgets for every screen once in the constructor, then refresh asks
 * SetupFlowPresenter for the content of the model's current state and shows, hides and retitles
 * those widgets to match, running again on each change the model signals. Clicks and the Return,
 * Enter and Escape shortcuts both end in trigger, which turns an action into one model call or the
 * dismiss callback. content_ is the state shared by refresh, the shortcut handling, focus
 * placement, showDefault and restyle, so all of them read the screen refresh last stored. Focus
 * and the button drawn as the default are recomputed after each refresh and whenever the
 * application's focus moves.
 */
#include "ui/setup/SetupFlowView.hpp"

#include "state/SetupModel.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"
#include "ui/widgets/Spinner.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace meterly::ui {

using Content = SetupFlowContent;

namespace {

// A plain-text label that wraps, for texts whose length depends on the screen: the headline, the
// value, the body and the bullet texts.
QLabel* wrapping(QWidget* parent) {
    auto* label = PlainText::label(parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The initialisers make the busy row's widgets on busy_ and the screen's widgets on screen_, so
// hiding either container hides its whole group; this relies on busy_ and screen_ being declared
// before the widgets made on them.
SetupFlowView::SetupFlowView(state::SetupModel& model, std::function<void()> dismiss,
                             QWidget* parent)
    : QWidget(parent), model_(model), dismiss_(std::move(dismiss)), busy_(new QWidget(this)),
      spinner_(Spinner::create(busy_)), busyText_(PlainText::label(busy_)),
      screen_(new QWidget(this)), headline_(wrapping(screen_)), value_(wrapping(screen_)),
      body_(wrapping(screen_)), disconnect_(new DisconnectButton(model, screen_)),
      leadingDismiss_(new QPushButton(screen_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* busyRow = new QHBoxLayout(busy_);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(8);
    // The spinner keeps its own width and the busy text (stretch 1) takes the rest of the row.
    busyRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    busyRow->addWidget(busyText_, 1, Qt::AlignVCenter);
    column->addWidget(busy_);

    auto* rows = new QVBoxLayout(screen_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(headline_);
    // The other base URL or the failure message: verbatim, selectable, on the text background.
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    rows->addWidget(value_);
    rows->addWidget(body_);
    // The bullets stand in the screen's own column, so that their wrapped lines get the height
    // they need.
    auto* bulletColumn = new QVBoxLayout;
    bulletColumn->setSpacing(6);
    // Three bullet rows are made once; refresh shows as many of them as content_.bullets holds,
    // and a bullet past the third has no row to appear in.
    for (int i = 0; i < 3; ++i) {
        auto* bullet = new QHBoxLayout;
        bullet->setSpacing(6);
        auto* mark = PlainText::label(screen_);
        mark->setText(QStringLiteral("•"));
        auto* text = wrapping(screen_);
        // Top-aligned so the mark stays beside the first line when the text wraps onto several.
        bullet->addWidget(mark, 0, Qt::AlignTop);
        bullet->addWidget(text, 1);
        bulletColumn->addLayout(bullet);
        bulletMarks_.push_back(mark);
        bulletTexts_.push_back(text);
    }
    rows->addLayout(bulletColumn);

    // Empty until refresh moves disconnect_ into it, which happens on screens with two or more
    // trailing buttons.
    disconnectRow_ = new QVBoxLayout;
    disconnectRow_->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(disconnectRow_);
    auto* buttonRow = new QHBoxLayout;
    buttonRow_ = buttonRow;
    buttonRow->setSpacing(8);
    // Shown alone on its side of the row, the disconnect control takes the room left.
    buttonRow->addWidget(disconnect_, 1);
    buttonRow->addWidget(leadingDismiss_, 0, Qt::AlignBottom);
    // The stretch separates the leading dismiss from the trailing buttons added after it.
    buttonRow->addStretch(0);
    // Only a starting title: refresh sets the title the content gives whenever it shows this
    // button.
    leadingDismiss_->setText(QStringLiteral("Leave it alone"));
    connect(leadingDismiss_, &QPushButton::clicked, this, [this] { trigger(Action::dismiss); });
    // One hidden button per action, made up front, so buttons_ holds every action and at() finds
    // each; their order here is their left-to-right order when several are shown.
    for (auto action : {Action::dismiss, Action::reuse, Action::replace, Action::setUp,
                        Action::tryAgain, Action::repair, Action::done, Action::acknowledge}) {
        auto* button = new QPushButton(screen_);
        buttons_[action] = button;
        buttonRow->addWidget(button, 0, Qt::AlignBottom);
        connect(button, &QPushButton::clicked, this, [this, action] { trigger(action); });
    }
    for (auto* button : findChildren<QPushButton*>()) {
        // A focused button answers Return itself (also where the flow's keys are off).
        button->setAutoDefault(true);
        button->setDefault(false);
    }
    // Qt draws a focused button as the default; the flow draws the screen's default button so
    // while no button has the focus.
    connect(qApp, &QApplication::focusChanged, this, [this] { showDefault(); });
    rows->addLayout(buttonRow);
    column->addWidget(screen_);

    // WindowShortcut lets a key act anywhere in the window around the view; each key is kept in
    // keys_ so refresh can turn it on only where a button answers it.
    const auto shortcut = [this](QKeySequence keys, Content::Shortcut which) {
        auto* key = new QShortcut(keys, this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this, which] { pressShortcut(which); });
        keys_.emplace_back(which, key);
    };
    // Both Return and the keypad's Enter press the default action.
    shortcut(QKeySequence(Qt::Key_Return), Content::Shortcut::defaultAction);
    shortcut(QKeySequence(Qt::Key_Enter), Content::Shortcut::defaultAction);
    shortcut(QKeySequence(Qt::Key_Escape), Content::Shortcut::cancelAction);

    modelChanged_ = model_.changed().connect([this] { refresh(); });
    ThemeWatch::follow(this, [this] { restyle(); });
    // restyle runs again at the end of refresh, once content_ holds the first screen's bold
    // headline, boxed value and colours.
    restyle();
    refresh();
}

// Only the dismiss action has a leading widget, so any other action asked for as leading gives
// nullptr.
QPushButton* SetupFlowView::button(Action action, bool leading) const {
    if (leading) {
        return action == Action::dismiss ? leadingDismiss_ : nullptr;
    }
    return buttons_.at(action);
}

void SetupFlowView::refresh() {
    // canDismiss is whether a dismiss callback was given: the setup window passes one, the
    // embedded pane does not.
    auto next = SetupFlowPresenter::present(
        model_.state(), model_.needsSessionRestart(), static_cast<bool>(dismiss_),
        SetupFlowPresenter::shownSettingsPath(model_.settings().url()));
    // Stored before anything else, since placeFocus, showDefault, restyle and the key checks below
    // all read content_.
    content_ = std::move(next);
    const bool isBusy = content_.screen == Content::Screen::busy;
    busy_->setVisible(isBusy);
    screen_->setVisible(!isBusy);
    busyText_->setText(QString::fromStdString(content_.busyText));

    headline_->setVisible(!content_.headline.empty());
    headline_->setText(QString::fromStdString(content_.headlineMark + content_.headline));
    value_->setVisible(content_.showsValue);
    value_->setText(QString::fromStdString(content_.selectableValue));
    body_->setVisible(!content_.body.empty());
    body_->setText(QString::fromStdString(content_.body));
    // With two bullets, rows 0 and 1 show them and row 2 is hidden and emptied.
    for (std::size_t i = 0; i < bulletTexts_.size(); ++i) {
        bulletTexts_[i]->setVisible(i < content_.bullets.size());
        bulletMarks_[i]->setVisible(i < content_.bullets.size());
        bulletTexts_[i]->setText(
            i < content_.bullets.size() ? QString::fromStdString(content_.bullets[i]) : QString());
    }
    // Two or more trailing buttons move the disconnect control onto its own row; one or none put
    // it back at the start of the button row.
    const bool ownRow = content_.trailingButtons.size() >= 2;
    // Moved only when its place differs from the one wanted; it is taken out of both layouts
    // first, then put back in one, at index 0 with stretch 1 in the button row so it again takes
    // the room left.
    if (ownRow != (disconnectRow_->indexOf(disconnect_) >= 0)) {
        buttonRow_->removeWidget(disconnect_);
        disconnectRow_->removeWidget(disconnect_);
        if (ownRow) {
            disconnectRow_->addWidget(disconnect_);
        } else {
            buttonRow_->insertWidget(0, disconnect_, 1);
        }
    }
    disconnect_->setVisible(content_.showsDisconnect);
    // Each time the control is hidden it is also set not confirming, so it is never left
    // confirming out of sight.
    if (!content_.showsDisconnect) {
        disconnect_->setConfirming(false);
    }

    // Every button is hidden first and only those the content lists are shown again; a leading
    // entry other than dismiss has no widget and is passed over.
    leadingDismiss_->setVisible(false);
    for (auto& [action, button] : buttons_) {
        button->setVisible(false);
    }
    for (const auto& shown : content_.leadingButtons) {
        if (shown.action == Action::dismiss) {
            leadingDismiss_->setText(QString::fromStdString(shown.title));
            leadingDismiss_->setVisible(true);
        }
    }
    for (const auto& shown : content_.trailingButtons) {
        auto* button = buttons_.at(shown.action);
        button->setText(QString::fromStdString(shown.title));
        button->setVisible(true);
    }
    // A key is live only while buttonFor finds a button for it; Escape on a screen with no cancel
    // button, for example, stays with the window around the view.
    for (auto& [which, key] : keys_) {
        key->setEnabled(SetupFlowPresenter::buttonFor(content_, which) != nullptr);
    }
    // Focus is placed before showDefault so the button drawn as the default matches a newly
    // focused one.
    placeFocus();
    showDefault();
    restyle();
    // The enclosing window is resized to fit the new screen only while it is shown and is not the
    // view itself.
    if (QWidget* top = window(); top != nullptr && top->isVisible() && top != this) {
        top->adjustSize();
    }
}

// The widget in buttons_ for the content's Return button; nullptr when the screen has none.
QPushButton* SetupFlowView::defaultButton() const {
    const auto* answering =
        SetupFlowPresenter::buttonFor(content_, Content::Shortcut::defaultAction);
    return answering == nullptr ? nullptr : buttons_.at(answering->action);
}

void SetupFlowView::showDefault() {
    // A button focused in another window is ignored, so this view draws its own default instead.
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    if (focused != nullptr && focused->window() != window()) {
        focused = nullptr;
    }
    QPushButton* drawn = focused != nullptr ? focused : defaultButton();
    // At most one button is drawn as the default: the focused one, else the screen's default, else
    // none.
    for (auto* button : findChildren<QPushButton*>()) {
        button->setDefault(button == drawn);
    }
}

void SetupFlowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every opening starts on the screen's default button: the window made round the view
    // takes the focus to the first button in the Tab order ("Not now") when it is first shown.
    focusedFor_.reset();
    placeFocus();
}

void SetupFlowView::placeFocus() {
    // Only the setup window's own screens: the settings window keeps its focus where it is.
    if (!dismiss_ || content_.screen == Content::Screen::busy || focusedFor_ == model_.state()) {
        return;
    }
    // Recorded even when no button takes the focus, so the clearing below happens once per state.
    focusedFor_ = model_.state();
    if (QPushButton* button = defaultButton()) {
        button->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = screen_->focusWidget(); focused != nullptr) {
        // No button answers Return here: none holds the focus as if it did.
        focused->clearFocus();
    }
}

bool SetupFlowView::pressShortcut(Content::Shortcut shortcut) {
    // A view with a parent answers no key while it is hidden; one without a parent still does.
    if (!isVisible() && parentWidget() != nullptr) {
        return false;
    }
    if (shortcut == Content::Shortcut::defaultAction) {
        // Return presses the button the user has moved the focus to.
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (focused != nullptr && focused->window() == window() && focused->isVisible() &&
            focused->isEnabled()) {
            focused->click();
            return true;
        }
    }
    const auto* answering = SetupFlowPresenter::buttonFor(content_, shortcut);
    // Returning false tells the caller that nothing on this screen answers the key.
    if (answering == nullptr) {
        return false;
    }
    trigger(answering->action);
    return true;
}

void SetupFlowView::trigger(Action action) {
    switch (action) {
    // Dismiss and done call back only when a dismiss callback was given, since the embedded pane
    // has none.
    case Action::dismiss:
        if (dismiss_) {
            dismiss_();
        }
        return;
    case Action::setUp:
        model_.setUp();
        return;
    case Action::done:
        // The restart note is acknowledged before the window is dismissed.
        model_.acknowledgeSessionRestart();
        if (dismiss_) {
            dismiss_();
        }
        return;
    case Action::acknowledge:
        model_.acknowledgeSessionRestart();
        return;
    case Action::reuse:
        // true reuses the other base URL, false replaces it.
        model_.resolveConflict(true);
        return;
    case Action::replace:
        model_.resolveConflict(false);
        return;
    case Action::tryAgain:
        model_.retry();
        return;
    case Action::repair:
        model_.repairConnection();
        return;
    }
}

void SetupFlowView::restyle() {
    // The palette is read afresh on every call, so a theme change reported by ThemeWatch and each
    // new screen both get the colours now in force.
    const Palette colours = Palette::current();
    const QFont caption = Typography::caption();
    Typography::style(busyText_, caption, colours.secondary);
    QFont headlineFont = caption;
    if (content_.headlineIsBold) {
        headlineFont.setWeight(QFont::DemiBold);
    }
    Typography::style(headline_, headlineFont, colours.text(content_.headlineColour));
    QFont valueFont = caption;
    // The family name alone may not resolve, so the Monospace style hint lets Qt fall back to a
    // fixed-width font.
    if (content_.valueIsBoxed) {
        valueFont.setFamily(QStringLiteral("monospace"));
        valueFont.setStyleHint(QFont::Monospace);
    }
    value_->setFont(valueFont);
    const QColor ink = colours.text(content_.valueColour);
    // A boxed value is drawn on the window's Base colour with 4px rounded corners and 6px padding;
    // HexArgb writes the ink as #AARRGGBB so its alpha survives.
    value_->setStyleSheet(
        content_.valueIsBoxed
            ? QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; "
                             "padding: 6px; }")
                  .arg(QGuiApplication::palette().color(QPalette::Base).name(),
                       ink.name(QColor::HexArgb))
            : QStringLiteral("QLabel { color: %1; }").arg(ink.name(QColor::HexArgb)));
    Typography::style(body_, caption, colours.text(content_.bodyColour));
    for (auto* label : bulletTexts_) {
        Typography::style(label, caption, colours.secondary);
    }
    for (auto* label : bulletMarks_) {
        Typography::style(label, caption, colours.secondary);
    }
}

} // namespace meterly::ui
