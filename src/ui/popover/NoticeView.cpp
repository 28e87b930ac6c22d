/*
 * A notice with a bold title over secondary text that wraps. notConnected adds a "Set up" button
 * that calls the handler it was given. ThemeWatch re-runs restyle whenever the theme changes. The
 * factory calls restyle again because the constructor's call ran before the button existed.
 */
#include "ui/popover/NoticeView.hpp"

#include "ui/popover/PopoverPresenter.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/PlainText.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace meterly::ui {

NoticeView::NoticeView(QWidget* parent)
    : QWidget(parent), title_(PlainText::label(this)), text_(PlainText::label(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title_);
    column->addWidget(text_);
    // It never truncates: it wraps onto as many lines as it needs.
    text_->setWordWrap(true);
    ThemeWatch::follow(this, [this] { restyle(); });
    restyle();
}

NoticeView* NoticeView::notConnected(std::function<void()> setUp, QWidget* parent) {
    auto* view = new NoticeView(parent);
    view->setContent(
        {QString::fromUtf8(PopoverPresenter::notConnectedTitle),
         QStringLiteral("Claude Code isn't sending its traffic through Meterly yet.")});
    view->action_ = new TextButton(QStringLiteral("Set up"), view);
    view->actionHandler_ = std::move(setUp);
    // The button joins the column below the text.
    view->layout()->addWidget(view->action_);
    connect(view->action_, &TextButton::clicked, view, [view] {
        // The handler may be an empty function, and calling one would throw, so the click is then
        // ignored.
        if (view->actionHandler_) {
            view->actionHandler_();
        }
    });
    view->restyle();
    return view;
}

void NoticeView::setContent(const NoticeContent& content) {
    // Only the text changes. Styling does not depend on the content, so no restyle is needed.
    content_ = content;
    title_->setText(content.title);
    text_->setText(content.text);
}

void NoticeView::restyle() {
    const Palette palette = Palette::current();
    Typography::style(title_, Typography::system(12, QFont::Medium), palette.primary);
    Typography::style(text_, Typography::caption(), palette.secondary);
    // Only notices created with an action have a button to style.
    if (action_ != nullptr) {
        action_->setFont(Typography::caption());
        // The second colour is the same blue lightened by a factor of 120.
        action_->setColours(palette.blue, palette.blue.lighter(120));
    }
}

} // namespace meterly::ui
