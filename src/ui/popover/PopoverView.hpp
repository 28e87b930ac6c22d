#pragma once

#include "ui/popover/PopoverActions.hpp"
#include "ui/popover/PopoverContent.hpp"

#include <QWidget>

class QLabel;
class QScrollArea;
class QScrollBar;

namespace meterly::ui {

class Divider;
class HistorySection;
class NoticeView;
class PopoverHeader;
class SessionGateRow;
class TextButton;
class UpdateBanner;
class UsageCreditsRow;
class WindowFillChart;
class WindowRow;

// The popover's content: header, update banner, limits, today's windows, the window-fill chart,
// the history, "Open Claude" and the footer, 240 points wide. Every row is made once; new content
// shows, hides and updates them, so a hover or a pressed button survives the one-second tick.
//
// Its size hint is the whole content's height. Given less, the header (status and Quit) and the
// footer (Settings and the version) stay put and the rows between them scroll: with the wheel,
// Page Up and Page Down, Home and End, the arrows, by moving the keyboard focus to a row's
// button, and with a thin scroll bar in the right-hand margin that shows only while there is
// something to scroll. Escape closes the popover's window.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 240;
    static constexpr int padding = 14;
    static constexpr int spacing = 14;
    // The scroll bar's width and its distance from the right-hand edge, inside the padding.
    static constexpr int scrollBarWidth = 6;
    static constexpr int scrollBarInset = 4;

    explicit PopoverView(PopoverActions actions, QWidget* parent = nullptr);
    ~PopoverView() override;

    void setContent(const PopoverContent& content);
    const PopoverContent& content() const { return content_; }
    // What a freshly shown popover starts with (the "not installed" line hidden, the rows
    // scrolled to the top).
    void resetViewState();
    // Takes the keyboard focus for the popover as it opens and tells assistive technologies,
    // which read out its name and what it shows. Tab then moves to its first button.
    void takeFocus();

    // The rows between the header and the footer, and the bar that scrolls them.
    QScrollArea* scrollArea() const { return scroll_; }
    QScrollBar* scrollBar() const { return bar_; }

    PopoverHeader* header() const { return header_; }
    UpdateBanner* banner() const { return banner_; }
    NoticeView* notConnected() const { return notConnected_; }
    NoticeView* waiting() const { return waiting_; }
    WindowRow* fiveHourRow() const { return windowRows_[0]; }
    WindowRow* sevenDayRow() const { return windowRows_[1]; }
    WindowRow* windowRow(std::size_t index) const { return windowRows_[index]; }
    SessionGateRow* sessionGate() const { return sessionGate_; }
    WindowFillChart* windowFill() const { return windowFill_; }
    HistorySection* history() const { return history_; }
    UsageCreditsRow* credits() const { return credits_; }
    TextButton* settingsButton() const { return settings_; }
    QLabel* versionFooter() const { return version_; }

Q_SIGNALS:
    // The content's height may have changed (rows shown, hidden, wrapped anew): the window
    // around it sizes itself again.
    void layoutChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    // The scroll bar over the right-hand margin, following the scroll area's own (hidden) one.
    void placeScrollBar();
    // Puts the buttons in the Tab order in which they stand, top to bottom.
    void orderFocus();
    // Brings a row's button that took the focus into view.
    void followFocus(QWidget* focused);

    PopoverActions actions_;
    PopoverContent content_;
    bool filled_ = false;
    PopoverHeader* header_;
    QScrollArea* scroll_;
    QWidget* middle_;
    QScrollBar* bar_;
    UpdateBanner* banner_;
    NoticeView* notConnected_;
    NoticeView* waiting_;
    WindowRow* windowRows_[2];
    SessionGateRow* sessionGate_;
    WindowFillChart* windowFill_;
    Divider* historyDivider_;
    HistorySection* history_;
    Divider* footerDivider_;
    UsageCreditsRow* credits_;
    QWidget* footer_ = nullptr;
    TextButton* settings_;
    QLabel* version_;
    QMetaObject::Connection focusWatch_;
};

} // namespace meterly::ui
