/*
 * One limit window's row: the title and the percent left on one line, a dot bar for the remaining
 * fraction, a runway warning with a ✕ button that shows only when the content asks, and the
 * countdown beside the reset clock. The widgets are built once. setContent refills them and
 * restyles, because the percent and the bar take their colour from the content's tone. The ✕ runs
 * whatever action setHideWarningAction last set.
 */
#include "ui/popover/WindowRow.hpp"

#include "ui/charts/DotBar.hpp"
#include "ui/popover/PopoverPresenter.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace meterly::ui {

WindowRow::WindowRow(QWidget* parent)
    : QWidget(parent), title_(PlainText::label(this)), percent_(PlainText::label(this)),
      dotBar_(new DotBar(DotBarLayout(4, 2.4, 2), this)), warning_(new QWidget(this)),
      warningText_(PlainText::label(warning_)),
      hideWarning_(new TextButton(QStringLiteral("✕"), warning_)),
      resetsIn_(PlainText::label(this)), resetClock_(PlainText::label(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto* header = new QHBoxLayout();
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(percent_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(dotBar_);

    // The warning's text and its button share their own widget, so one setVisible shows or hides
    // the whole line.
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningText_->setWordWrap(true);
    warningRow->addWidget(warningText_, 1, Qt::AlignVCenter);
    warningRow->addWidget(hideWarning_, 0, Qt::AlignVCenter);
    warningText_->setText(QString::fromUtf8(PopoverPresenter::runwayWarningText));
    PlainText::setToolTip(hideWarning_, QStringLiteral("Hide this warning"));
    hideWarning_->setAccessibleName(QStringLiteral("Hide this warning"));
    // hideAction_ is read at click time, so an action set after construction takes effect, and a
    // click with none set does nothing.
    connect(hideWarning_, &TextButton::clicked, this, [this] {
        if (hideAction_) {
            hideAction_();
        }
    });
    column->addWidget(warning_);
    // Hidden until a content with showsRunwayWarning arrives.
    warning_->hide();

    auto* reset = new QHBoxLayout();
    reset->addWidget(resetsIn_, 0, Qt::AlignVCenter);
    reset->addStretch(1);
    reset->addWidget(resetClock_, 0, Qt::AlignVCenter);
    column->addLayout(reset);
    ThemeWatch::follow(this, [this] { restyle(); });
    restyle();
}

void WindowRow::setHideWarningAction(std::function<void()> hide) {
    hideAction_ = std::move(hide);
}

void WindowRow::setContent(const WindowRowContent& content) {
    // An unchanged content skips the relabelling and restyling. The empty-title test still lets
    // the first call through when its content equals the default content_, since the labels start
    // empty.
    if (content_ == content && !title_->text().isEmpty()) {
        return;
    }
    content_ = content;
    title_->setText(content.title);
    percent_->setText(content.percentText);
    dotBar_->setFraction(content.remaining);
    warning_->setVisible(content.showsRunwayWarning);
    resetsIn_->setText(content.resetsIn);
    resetClock_->setText(content.resetClock);
    // restyle reads content_.tone, so it must run after content_ is assigned above; otherwise the
    // tone colour would lag one update behind.
    restyle();
}

void WindowRow::restyle() {
    const Palette palette = Palette::current();
    // The tone comes from the stored content, so a theme change recolours the percent and the bar
    // with the current tone too.
    const QColor tone = RingGauge::toneColour(content_.tone, palette);
    Typography::style(title_, Typography::system(12, QFont::Medium), palette.primary);
    Typography::style(percent_,
                      Typography::monospacedDigits(Typography::system(12, QFont::DemiBold)), tone);
    dotBar_->setColor(tone);
    Typography::style(warningText_, Typography::caption(), palette.orangeText);
    QFont mark = Typography::system(9, QFont::DemiBold);
    hideWarning_->setFont(mark);
    // The ✕ uses orange at 70% opacity as its first colour and full orange as its second, in step
    // with the warning text's orange.
    hideWarning_->setColours(Palette::withOpacity(palette.orange, 0.7), palette.orange);
    const QFont caption = Typography::monospacedDigits(Typography::caption());
    Typography::style(resetsIn_, caption, palette.secondary);
    Typography::style(resetClock_, caption, palette.secondary);
}

} // namespace meterly::ui
