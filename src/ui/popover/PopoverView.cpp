/*
 * Shows a PopoverContent as a fixed-width column: a header, a scrolling middle holding every
 * possible row (made once and shown or hidden), and a footer with Settings and the version.
 * setContent fills and toggles the rows, then rebuilds the tab order; equal content is skipped.
 * The middle scrolls in a ContentScroll whose own bars are off, while a separate QScrollBar drawn
 * over the right margin mirrors its range and value both ways. Button presses go out through the
 * PopoverActions callbacks, each skipped when empty, and layout requests are passed on as
 * layoutChanged.
 */
#include "ui/popover/PopoverView.hpp"

#include "ui/charts/WindowFillChart.hpp"
#include "ui/popover/HistorySection.hpp"
#include "ui/popover/NoticeView.hpp"
#include "ui/popover/PopoverHeader.hpp"
#include "ui/popover/PopoverPresenter.hpp"
#include "ui/popover/SessionGateRow.hpp"
#include "ui/popover/UsageCreditsRow.hpp"
#include "ui/popover/WindowRow.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/update/UpdateBanner.hpp"
#include "ui/widgets/Divider.hpp"
#include "ui/widgets/PlainText.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <functional>
#include <vector>

namespace meterly::ui {
namespace {

// An empty std::function is skipped rather than called, which would throw std::bad_function_call.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

// A scroll area as tall as its content would like to be (so that the popover's size hint is
// the whole content's), and as short as its window makes it. It tells its layout each time the
// content changes size.
class ContentScroll : public QScrollArea {
public:
    explicit ContentScroll(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The popover draws its own bar over the right-hand margin, which leaves the rows their
        // full width.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Fixed across, expanding down: the column may give it any height, and overflow scrolls.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // The rows' buttons take the focus, not the area around them.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
    }

    void setContent(QWidget* content) {
        setWidget(content);
        // Not resizable, so the content keeps its own fixed-size height and scrolls instead of
        // being squeezed into the viewport.
        setWidgetResizable(false);
        // Transparent, on the popover's own panel.
        content->setAutoFillBackground(false);
    }

    QSize sizeHint() const override {
        // The height is the content's full hint, so the popover's size hint asks for room for
        // every row.
        return {width(), widget() != nullptr ? widget()->sizeHint().height() : 0};
    }
    // A zero minimum lets the window shrink the area to any height.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    // QScrollArea filters its widget's events; the base filter runs first and its result is kept,
    // then any size change of the content makes the layout ask sizeHint again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool handled = QScrollArea::eventFilter(watched, event);
        if (watched == widget() &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            updateGeometry();
        }
        return handled;
    }
};

} // namespace

PopoverView::PopoverView(PopoverActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), header_(new PopoverHeader(this)),
      scroll_(new ContentScroll(this)), middle_(new QWidget), bar_(new QScrollBar(this)),
      banner_(new UpdateBanner(middle_)),
      notConnected_(NoticeView::notConnected([this] { call(actions_.openSetup); }, middle_)),
      waiting_(new NoticeView(middle_)), windowRows_{new WindowRow(middle_),
                                                     new WindowRow(middle_)},
      sessionGate_(new SessionGateRow(middle_)), windowFill_(new WindowFillChart(middle_)),
      historyDivider_(new Divider(middle_)), history_(new HistorySection(middle_)),
      footerDivider_(new Divider(middle_)), credits_(new UsageCreditsRow(middle_)),
      settings_(new TextButton(QStringLiteral("Settings"), this)),
      version_(PlainText::label(this)) {
    setFixedWidth(popoverWidth);
    setAccessibleName(QStringLiteral("Meterly"));
    // Rows are inset by padding on both sides, while the column has no side margins, so the scroll
    // area spans the full width and the bar can sit over the right margin.
    const int rowWidth = popoverWidth - 2 * padding;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, padding, 0, padding);
    column->setSpacing(spacing);

    header_->setFixedWidth(rowWidth);
    header_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(header_, 0, Qt::AlignHCenter);

    // The rows between the header and the footer, which scroll when the popover is short.
    auto* rows = new QVBoxLayout(middle_);
    rows->setContentsMargins(padding, 0, padding, 0);
    rows->setSpacing(spacing);
    // Fixed size makes middle_ take its layout's hint, so its height changes as rows are shown or
    // hidden.
    rows->setSizeConstraint(QLayout::SetFixedSize);
    // This order is the visual order of the rows, and orderFocus later follows it for Tab.
    for (QWidget* item : std::initializer_list<QWidget*>{
             banner_, notConnected_, waiting_, windowRows_[0], windowRows_[1], sessionGate_,
             windowFill_, historyDivider_, history_, footerDivider_, credits_}) {
        item->setFixedWidth(rowWidth);
        rows->addWidget(item);
    }
    scroll_->setFixedWidth(popoverWidth);
    static_cast<ContentScroll*>(scroll_)->setContent(middle_);
    // Stretch 1 gives the scroll area whatever height is left between the header and the footer.
    column->addWidget(scroll_, 1);

    footer_ = new QWidget(this);
    auto* footerRow = footer_;
    footerRow->setFixedWidth(rowWidth);
    footerRow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* footer = new QHBoxLayout(footerRow);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addWidget(settings_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addWidget(version_, 0, Qt::AlignVCenter);
    column->addWidget(footerRow, 0, Qt::AlignHCenter);

    // The visible bar mirrors the scroll area's own.
    QScrollBar* inner = scroll_->verticalScrollBar();
    bar_->setOrientation(Qt::Vertical);
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->setAccessibleName(QStringLiteral("Scroll"));
    bar_->hide();
    // A range change re-places the bar and decides whether it shows. The value connections run
    // both ways without looping, since setValue emits only when the value changes.
    connect(inner, &QScrollBar::rangeChanged, this, [this] { placeScrollBar(); });
    connect(inner, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
    connect(bar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // The connection is kept so the destructor can cut it before the children go.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget*, QWidget* now) { followFocus(now); });

    header_->setQuitAction([this] { call(actions_.quit); });
    windowRows_[0]->setHideWarningAction([this] {
        if (actions_.hideRunwayWarning) {
            actions_.hideRunwayWarning(PopoverActions::Window::fiveHour);
        }
    });
    windowRows_[1]->setHideWarningAction([this] {
        if (actions_.hideRunwayWarning) {
            actions_.hideRunwayWarning(PopoverActions::Window::sevenDay);
        }
    });
    banner_->setActions(actions_.banner);
    // The credits row hands its completion callback on to openClaude, which reports back through
    // it.
    credits_->setOpenAction([this](std::function<void(bool)> done) {
        if (actions_.openClaude) {
            actions_.openClaude(std::move(done));
        }
    });
    history_->setRevealAction([this](const QString& path) {
        if (actions_.revealFolder) {
            actions_.revealFolder(path);
        }
    });
    connect(settings_, &TextButton::clicked, this, [this] { call(actions_.openSettings); });
    // Filling with the default content sets every row's visibility. filled_ is then cleared so the
    // first real setContent is applied even when it equals the default.
    setContent(content_);
    filled_ = false;
    // On a theme change the colours and fonts are set again and the panel repainted.
    ThemeWatch::follow(this, [this] {
        restyle();
        update();
    });
    restyle();
}

PopoverView::~PopoverView() {
    // The rows' focus moves as they go: nothing to follow any more.
    disconnect(focusWatch_);
}

void PopoverView::resetViewState() {
    credits_->reset();
    // Opening again starts at the top of the rows.
    scroll_->verticalScrollBar()->setValue(0);
}

void PopoverView::takeFocus() {
    setFocus(Qt::PopupFocusReason);
    // The Focus event lets assistive tools read the name and the description set from
    // announcement.
    QAccessibleEvent focused(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
}

void PopoverView::keyPressEvent(QKeyEvent* event) {
    // Scroll keys act on the inner bar; the visible bar follows through the value connection.
    QScrollBar* rows = scroll_->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Escape:
        // The popover's window closes itself on it (a close asked for, which no click on the
        // icon follows).
        event->ignore();
        return;
    case Qt::Key_PageDown:
        rows->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_PageUp:
        rows->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_Home:
        rows->triggerAction(QAbstractSlider::SliderToMinimum);
        break;
    case Qt::Key_End:
        rows->triggerAction(QAbstractSlider::SliderToMaximum);
        break;
    case Qt::Key_Down:
        rows->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Up:
        rows->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    default:
        // Other keys go to QWidget, which leaves them unaccepted so they reach the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool PopoverView::event(QEvent* event) {
    // The base handles the event first, so the layout has run before listeners hear of the change.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        Q_EMIT layoutChanged();
    }
    return handled;
}

void PopoverView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeScrollBar();
}

void PopoverView::placeScrollBar() {
    const QScrollBar* inner = scroll_->verticalScrollBar();
    bar_->setRange(inner->minimum(), inner->maximum());
    // The page step is the viewport's height, so a page moves by one screenful of rows.
    bar_->setPageStep(scroll_->viewport()->height());
    bar_->setSingleStep(inner->singleStep());
    bar_->setValue(inner->value());
    const QRect area = scroll_->geometry();
    // Inset from the right edge over the margin, spanning the scroll area's height.
    bar_->setGeometry(width() - scrollBarInset - scrollBarWidth, area.top(), scrollBarWidth,
                      area.height());
    // Hidden when everything fits, that is when the range is empty.
    bar_->setVisible(inner->maximum() > inner->minimum());
    // Kept above the scroll area it overlaps.
    bar_->raise();
}

void PopoverView::followFocus(QWidget* focused) {
    // Only focus moving inside the scrolling rows scrolls, keeping a spacing-sized margin around
    // the widget; header and footer focus never does.
    if (focused != nullptr && middle_->isAncestorOf(focused)) {
        scroll_->ensureWidgetVisible(focused, 0, spacing);
    }
}

void PopoverView::setContent(const PopoverContent& content) {
    // Equal content costs no relayout or re-announcement.
    if (filled_ && content_ == content) {
        return;
    }
    filled_ = true;
    content_ = content;
    header_->setContent(content.header);

    banner_->setVisible(content.banner.has_value());
    if (content.banner) {
        banner_->setContent(*content.banner);
    }

    using Form = LimitsContent::Form;
    notConnected_->setVisible(content.limits.form == Form::notConnected);
    waiting_->setVisible(content.limits.form == Form::waiting);
    if (content.limits.form == Form::waiting) {
        waiting_->setContent(content.limits.waiting);
    }
    // At most two window rows exist: further windows are not shown, and fewer hide the rows left
    // over.
    for (std::size_t i = 0; i < 2; ++i) {
        const bool shown =
            content.limits.form == Form::windows && i < content.limits.windows.size();
        windowRows_[i]->setVisible(shown);
        if (shown) {
            windowRows_[i]->setContent(content.limits.windows[i]);
        }
    }

    sessionGate_->setVisible(content.sessionGate.has_value());
    if (content.sessionGate) {
        sessionGate_->setContent(*content.sessionGate);
    }
    // The chart needs at least two bars, as the presenter also requires two windows.
    const bool chart = content.windowFill && content.windowFill->bars.size() >= 2;
    windowFill_->setVisible(chart);
    if (chart) {
        windowFill_->setContent(*content.windowFill);
    }
    // The divider shows and hides with the history section above it.
    historyDivider_->setVisible(content.history.has_value());
    history_->setVisible(content.history.has_value());
    if (content.history) {
        history_->setContent(*content.history);
    }
    version_->setText(content.versionFooter);
    setAccessibleDescription(PopoverPresenter::announcement(content));
    // The scroll area's hint follows the new content, which then feeds the window's size.
    scroll_->updateGeometry();
    // Filling rows may have made new buttons, so the Tab chain is rebuilt each time.
    orderFocus();
}

void PopoverView::orderFocus() {
    // Tab follows the rows from top to bottom, whenever each row's buttons were made.
    std::vector<QWidget*> stops;
    // Depth-first: each widget comes before its children, and the children come in children()
    // order.
    const std::function<void(QWidget*)> collect = [&](QWidget* widget) {
        if ((widget->focusPolicy() & Qt::TabFocus) != 0) {
            stops.push_back(widget);
        }
        for (QObject* child : widget->children()) {
            if (child->isWidgetType()) {
                collect(static_cast<QWidget*>(child));
            }
        }
    };
    for (QWidget* section : std::initializer_list<QWidget*>{header_, middle_, footer_}) {
        collect(section);
    }
    // Links consecutive stops; with fewer than two nothing changes.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        setTabOrder(stops[i - 1], stops[i]);
    }
}

void PopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The children are transparent, so this fill is the panel's only background.
    painter.fillRect(rect(), Palette::current().panel);
}

void PopoverView::restyle() {
    const Palette palette = Palette::current();
    settings_->setFont(Typography::caption2());
    settings_->setColours(palette.blue, palette.blue.lighter(120));
    Typography::style(version_, Typography::caption2(), palette.tertiary);
    // The thumb is the secondary colour at 55% opacity. The radius is half the width, rounding its
    // ends, and zero-height add and sub lines remove the arrow buttons.
    const QColor thumb = Palette::withOpacity(palette.secondary, 0.55);
    bar_->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: transparent; "
                                       "width: %1px; margin: 0; border: none; } "
                                       "QScrollBar::handle:vertical { background: %2; "
                                       "border-radius: %3px; min-height: 24px; } "
                                       "QScrollBar::add-line:vertical, "
                                       "QScrollBar::sub-line:vertical { height: 0; border: none; "
                                       "background: none; } "
                                       "QScrollBar::add-page:vertical, "
                                       "QScrollBar::sub-page:vertical { background: none; }")
                            .arg(scrollBarWidth)
                            .arg(thumb.name(QColor::HexArgb))
                            .arg(scrollBarWidth / 2));
}

} // namespace meterly::ui
