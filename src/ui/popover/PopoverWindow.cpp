#include "ui/popover/PopoverWindow.hpp"

#include "desktop/X11WindowHints.hpp"
#include "ui/popover/OutsideClickCatcher.hpp"
#include "ui/popover/PopoverView.hpp"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace meterly::ui {
namespace {

// Qt's screen for the one the desktop gave: by its name, else (a desktop that names no
// screens) the one that holds the popup's place.
QScreen* qtScreenFor(const Screen& given, QRect frame) {
    const auto screens = QGuiApplication::screens();
    if (!given.name.isEmpty()) {
        for (QScreen* screen : screens) {
            if (screen->name() == given.name) {
                return screen;
            }
        }
    }
    for (QScreen* screen : screens) {
        if (screen->geometry().contains(frame.center())) {
            return screen;
        }
    }
    return nullptr;
}

} // namespace

PopoverWindow::PopoverWindow(PopoverView* view)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), view_(view) {
    setWindowTitle(QStringLiteral("Meterly"));
    setObjectName(QStringLiteral("meterly.popover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_->setParent(this);
    layout->addWidget(view_);
    connect(view_, &PopoverView::layoutChanged, this, [this] {
        if (isVisible()) {
            place();
        }
    });
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::toggle(std::optional<QRect> icon, const std::optional<Screen>& screen) {
    // The press on the icon that took the focus away, and so closed the popup, arrives here
    // as a click after it.
    if (!isVisible() && lostFocusAt_) {
        const bool thatPress = now() - *lostFocusAt_ < clickAfterFocusLoss;
        lostFocusAt_.reset();
        if (thatPress) {
            return;
        }
    }
    if (isVisible()) {
        dismiss();
        return;
    }
    showAt(icon, screen);
}

void PopoverWindow::dismiss() {
    closing_ = true;
    hide();
    closing_ = false;
}

void PopoverWindow::showAt(std::optional<QRect> icon, const std::optional<Screen>& told) {
    std::optional<QRect> anchor = icon;
    if (!anchor && pointer) {
        if (const auto at = pointer()) {
            anchor = QRect(*at, QSize(1, 1));
        }
    }
    std::optional<Screen> screen = told;
    if (!screen && anchor && screenOf) {
        screen = screenOf(*anchor);
    }
    if (!screen) {
        qWarning().noquote() << QStringLiteral(
            "Meterly: the popover has no place to open (no icon, pointer or screen known)");
        return;
    }
    // This opening's content first, so that the popup is sized and placed for it.
    view_->resetViewState();
    lostFocusAt_.reset();
    if (onOpening) {
        onOpening();
    }
    settleLayout();

    anchor_ = anchor;
    screen_ = *screen;
    place();
    if (!activationToken_.isEmpty()) {
        X11WindowHints::setStartupId(*this, activationToken_.toUtf8());
        activationToken_.clear();
    }
    show();
    shownAt_ = now();
    raise();
    coverOutside();
    activateWindow();
    if (grabsKeyboard_) {
        holdKeyboard(0);
    }
    view_->takeFocus();
}

void PopoverWindow::holdKeyboard(int attempt) {
    if (!isVisible()) {
        return;
    }
    // The X server takes the grab only once the window is on screen, which the compositor
    // decides in its own time: asked again for a while until it holds.
    grabKeyboard();
    const bool held = windowHandle() != nullptr && windowHandle()->setKeyboardGrabEnabled(true);
    if (held) {
        return;
    }
    if (attempt < keyboardAttempts) {
        QTimer::singleShot(keyboardRetry, this, [this, attempt] { holdKeyboard(attempt + 1); });
    }
}

void PopoverWindow::settleLayout() {
    ensurePolished();
    // A hidden window's layouts are not laid out by their posted requests; each one, from the
    // innermost out, passes its new size up to the one around it.
    const auto widgets = findChildren<QWidget*>();
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
        if (QLayout* inner = (*it)->layout()) {
            inner->activate();
        }
    }
    layout()->activate();
}

void PopoverWindow::place() {
    if (!anchor_) {
        return;
    }
    const QRect frame = PopoverPlacement::frame(view_->sizeHint(), *anchor_, screen_);
    if (!isVisible()) {
        // A hidden window is mapped through the scale of the screen it was last on (Qt 6.8
        // shows it there at that size, then moves it): it goes onto its screen first, so that
        // it appears at its size and place at once.
        QScreen* target = qtScreenFor(screen_, frame);
        if (target != nullptr && screen() != target) {
            setScreen(target);
        }
    }
    if (frame.size() != size()) {
        setFixedSize(frame.size());
    }
    if (frame.topLeft() != pos()) {
        move(frame.topLeft());
    }
    if (isVisible()) {
        coverOutside();
    }
}

void PopoverWindow::coverOutside() {
    if (!catchesClicksOutside_) {
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    while (catchers_.size() < static_cast<std::size_t>(screens.size())) {
        auto catcher = std::make_unique<OutsideClickCatcher>();
        catcher->onClick = [this] { dismiss(); };
        catchers_.push_back(std::move(catcher));
    }
    for (std::size_t i = 0; i < catchers_.size(); ++i) {
        if (i < static_cast<std::size_t>(screens.size())) {
            catchers_[i]->cover(screens[static_cast<qsizetype>(i)], geometry());
        } else {
            catchers_[i]->hide();
        }
    }
}

void PopoverWindow::setCatchesClicksOutside(bool catches) {
    catchesClicksOutside_ = catches;
    if (!catches) {
        catchers_.clear();
    }
}

std::vector<OutsideClickCatcher*> PopoverWindow::outsideClickCatchers() const {
    std::vector<OutsideClickCatcher*> shown;
    for (const auto& catcher : catchers_) {
        if (catcher->isVisible()) {
            shown.push_back(catcher.get());
        }
    }
    return shown;
}

void PopoverWindow::setClosesOnFocusLoss(bool closes, bool placesItself) {
    closesOnFocusLoss_ = closes;
    grabsKeyboard_ = closes && placesItself;
    const Qt::WindowFlags focused =
        placesItself ? Qt::Window | Qt::X11BypassWindowManagerHint : Qt::Tool;
    setWindowFlags(closes ? focused | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          : Qt::Popup | Qt::FramelessWindowHint);
    if (closes) {
        X11WindowHints::keepOutOfTaskbars(*this);
    }
}

void PopoverWindow::setIgnoresFocusLoss(bool ignores) {
    ignoresFocusLoss_ = ignores;
}

bool PopoverWindow::event(QEvent* event) {
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
    if (escape && isVisible()) {
        dismiss();
        return true;
    }
    if (closesOnFocusLoss_ && isVisible()) {
        // Where the window manager takes the focus back at once, a loss of it tells nothing.
        const bool deactivated = event->type() == QEvent::WindowDeactivate && !ignoresFocusLoss_;
        if (deactivated && shownAt_ && now() - *shownAt_ < settleTime) {
            // The panel that passed the click may still hold the focus for a moment (GNOME
            // Shell's grab while it finishes with the button): not a click elsewhere.
            activateWindow();
            return true;
        }
        if (deactivated) {
            hide();
            return true;
        }
    }
    // New content asks for another size: the popup takes it (as far as the room allows) and
    // moves so that the edge next to the icon stays where it was.
    const bool handled = QWidget::event(event);
    if (isVisible() &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        place();
    }
    return handled;
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    if (grabsKeyboard_) {
        releaseKeyboard();
    }
    // Any close not asked for here is a loss of focus: a press elsewhere, maybe on the icon
    // (a popup closed by the press outside it included).
    if (!closing_) {
        lostFocusAt_ = now();
    }
    anchor_.reset();
    for (const auto& catcher : catchers_) {
        catcher->hide();
    }
    QWidget::hideEvent(event);
}

} // namespace meterly::ui
