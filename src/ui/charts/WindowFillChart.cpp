/*
 * Builds the window-fill chart: a plot, below it an axis row with the start and end labels held
 * apart by a stretch, then a caption row with the title and headline on one baseline, then a
 * wrapping note. setContent hands the same content to the plot and the labels. restyle takes fonts
 * and colours from the current palette. The headline's colour depends on the content, so
 * setContent restyles after storing it.
 */
#include "ui/charts/WindowFillChart.hpp"

#include "ui/charts/WindowFillPlot.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace meterly::ui {

WindowFillChart::WindowFillChart(QWidget* parent)
    : QWidget(parent), plot_(new WindowFillPlot(this)), axisStart_(PlainText::label(this)),
      axisEnd_(PlainText::label(this)), title_(PlainText::label(this)),
      headline_(PlainText::label(this)), note_(PlainText::label(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(plot_);

    auto* axis = new QHBoxLayout();
    axis->setSpacing(0);
    axis->addWidget(axisStart_);
    // The stretch takes the spare width, so the end label sits at the right edge whatever the
    // label lengths.
    axis->addStretch(1);
    axis->addWidget(axisEnd_);
    column->addLayout(axis);

    auto* caption = new QHBoxLayout();
    caption->setSpacing(0);
    caption->addWidget(title_, 0, Qt::AlignBaseline);
    caption->addStretch(1);
    caption->addWidget(headline_, 0, Qt::AlignBaseline);
    column->addLayout(caption);
    column->addWidget(note_);

    title_->setText(QStringLiteral("Window fill"));
    note_->setWordWrap(true);
    setAccessibleName(QStringLiteral("Fill of recent five-hour windows"));
    restyle();
    // Hidden until setContent receives content that carries a note.
    note_->hide();
}

void WindowFillChart::setContent(const WindowFillChartContent& content) {
    // Equal content changes nothing, so the labels are not set again and no restyle runs.
    if (content_ == content) {
        return;
    }
    content_ = content;
    plot_->setContent(content);
    axisStart_->setText(content.axisStart);
    axisEnd_->setText(content.axisEnd);
    headline_->setText(content.headline);
    note_->setText(content.note.value_or(QString()));
    // Visibility follows whether a note exists, not its text, so an empty note still keeps the
    // label shown.
    note_->setVisible(content.note.has_value());
    setAccessibleDescription(content.headline);
    // headlineIsSecondary may have changed, and only restyle applies the headline's colour.
    restyle();
}

void WindowFillChart::restyle() {
    const Palette palette = Palette::current();
    Typography::style(axisStart_, Typography::caption2(), palette.tertiary);
    Typography::style(axisEnd_, Typography::caption2(), palette.tertiary);
    Typography::style(title_, Typography::caption(), palette.secondary);
    Typography::style(headline_, Typography::monospacedDigits(Typography::caption()),
                      content_.headlineIsSecondary ? palette.secondary : palette.primary);
    Typography::style(note_, Typography::caption2(), palette.tertiary);
}

} // namespace meterly::ui
