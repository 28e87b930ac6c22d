/*
 * The row for today's five-hour windows: a title with a count on its right, the slot strip below
 * them, and a caption under the strip. The widgets are built once here. setContent refills the
 * texts, the caption and the strip's slots. restyle sets fonts and colours, first at construction
 * and again through ThemeWatch on each theme change.
 */
#include "ui/popover/SessionGateRow.hpp"

#include "ui/popover/SessionSlotStrip.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace meterly::ui {

SessionGateRow::SessionGateRow(QWidget* parent)
    : QWidget(parent), title_(PlainText::label(this)), count_(PlainText::label(this)),
      strip_(new SessionSlotStrip(this)), caption_(PlainText::label(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // The header layout gets no parent of its own; adding it to the column hands it over, and the
    // column belongs to this widget.
    auto* header = new QHBoxLayout();
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(count_, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(strip_);
    // One line at the desktop's usual sizes; a larger font wraps it rather than cut it.
    caption_->setWordWrap(true);
    column->addWidget(caption_);
    title_->setText(QStringLiteral("Today's windows"));
    setAccessibleName(QStringLiteral("Today's five-hour windows"));
    ThemeWatch::follow(this, [this] { restyle(); });
    restyle();
}

void SessionGateRow::setContent(const SessionGateContent& content) {
    content_ = content;
    count_->setText(content.countText);
    caption_->setText(content.caption);
    // The caption doubles as the accessible description, so assistive technologies read out the
    // same sentence the row shows.
    setAccessibleDescription(content.caption);
    strip_->setSlots(content.sessionSlots);
}

void SessionGateRow::restyle() {
    const Palette palette = Palette::current();
    Typography::style(title_, Typography::system(12, QFont::Medium), palette.primary);
    // Only the count uses monospaced digits, so its width stays steady as its numbers change.
    Typography::style(count_, Typography::monospacedDigits(Typography::system(12, QFont::DemiBold)),
                      palette.secondary);
    Typography::style(caption_, Typography::caption(), palette.secondary);
}

} // namespace meterly::ui
