#pragma once

#include "ui/popover/PopoverPlacement.hpp"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace meterly::ui {

class OutsideClickCatcher;
class PopoverView;

// The frameless popup that holds the popover, opened next to the tray icon when the tray tells
// where it is, else next to the pointer, where PopoverPlacement puts it: on the screen that holds
// the icon, clear of the icon's panel, never taller than the room there (the rows scroll
// instead). When its content grows or shrinks while it is open, the edge next to the icon stays
// put. It closes on a click elsewhere, and on Escape.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(PopoverView* view);
    ~PopoverWindow() override;

    PopoverView* view() const { return view_; }

    // Shows the popup for a click on the tray icon (or hides it when that click was the one that
    // just closed it), on `screen` when the click told it, else on screenOf's.
    void toggle(std::optional<QRect> icon, const std::optional<Screen>& screen = std::nullopt);
    // Closes the popover for a reason that no click on the icon follows (Escape, the icon's own
    // click, a click the catchers took, a window of the app opened from it).
    void dismiss();
    // The desktop's activation token for the next opening (the click's), so that the window
    // manager gives the popover the focus; empty for none.
    void setActivationToken(QString token) { activationToken_ = std::move(token); }
    // Opens the popup next to `icon`, or next to the pointer when the icon's place is unknown.
    void showAt(std::optional<QRect> icon, const std::optional<Screen>& screen = std::nullopt);

    // Called when the popup is about to open, before it is sized and placed: the content for
    // this opening is set here.
    std::function<void()> onOpening;
    // The screen that holds an anchor (else the primary), with the part its panels leave free,
    // as the desktop tells it; none when there is no screen. Nothing opens until it is set.
    std::function<std::optional<Screen>(QRect anchor)> screenOf;
    // Where the pointer is, where it can be read at once: the anchor when the icon's place is
    // unknown.
    std::function<std::optional<QPoint>()> pointer;
    // The clock that times the first moments after opening (tests set their own).
    std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now;
    // How long after opening a loss of focus is taken for the panel finishing the click (when
    // the popover closes on focus loss).
    static constexpr std::chrono::milliseconds settleTime{400};
    // How long after a loss of focus closed the popover a click on the icon is taken for the
    // press that took the focus away. The host's call comes after the press, as late as a busy
    // panel sends it; only a loss of focus arms this, so a click after any other close opens.
    static constexpr std::chrono::milliseconds clickAfterFocusLoss{1500};

    // On XWayland a pointer grab sees no clicks on the session's other clients and a popup gets
    // no keyboard: there the popover is a frameless tool window, kept out of taskbars and
    // pagers, that takes the keyboard and closes on Escape and when it loses focus. Called
    // before the first opening.
    // With `placesItself`, the popover also bypasses a window manager that would not leave it
    // where it is put (wlroots' XWayland centres managed windows); it is then a normal window,
    // which such a compositor gives the keyboard, and holds the keyboard while open: that
    // manager puts the X focus back where it was whenever a window it did not map takes it.
    void setClosesOnFocusLoss(bool closes, bool placesItself = false);
    bool closesOnFocusLoss() const { return closesOnFocusLoss_; }
    // Where the window manager takes the X focus back as soon as the popover takes it (wlroots'
    // XWayland, from a window that bypasses it, about every tenth of a second), a loss of focus
    // says nothing of a click elsewhere: with `ignores` the popover stays open through it, and
    // Escape, a click the catchers take and the icon's own click close it. Called before the
    // first opening.
    void setIgnoresFocusLoss(bool ignores);
    // Where the compositor takes clicks on its own surfaces without moving the focus (GNOME
    // Shell's top bar and bare desktop), a clear window around the open popover catches them
    // and closes it. Called before the first opening.
    void setCatchesClicksOutside(bool catches);
    // The catchers while the popover is open with them, one per screen; none otherwise.
    std::vector<OutsideClickCatcher*> outsideClickCatchers() const;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Lays out the content now, the innermost layouts first, so that the size is that of the
    // content just set.
    void settleLayout();
    void place();
    void coverOutside();
    // Takes the keyboard for the open popover (see setClosesOnFocusLoss).
    void holdKeyboard(int attempt);

    static constexpr int keyboardAttempts = 40;
    static constexpr std::chrono::milliseconds keyboardRetry{25};

    PopoverView* view_;
    // When the popover last closed by losing the focus, until a click on the icon is taken
    // for that loss's press or the popover opens again.
    std::optional<std::chrono::steady_clock::time_point> lostFocusAt_;
    bool closing_ = false;
    std::optional<QRect> anchor_;
    PopoverPlacement::Screen screen_;
    bool closesOnFocusLoss_ = false;
    bool grabsKeyboard_ = false;
    bool ignoresFocusLoss_ = false;
    std::optional<std::chrono::steady_clock::time_point> shownAt_;
    QString activationToken_;
    bool catchesClicksOutside_ = false;
    std::vector<std::unique_ptr<OutsideClickCatcher>> catchers_;
};

} // namespace meterly::ui
