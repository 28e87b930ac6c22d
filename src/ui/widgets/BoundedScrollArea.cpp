#include "ui/widgets/BoundedScrollArea.hpp"

#include <QEvent>
#include <QScrollBar>
#include <algorithm>

namespace meterly::ui {

BoundedScrollArea::BoundedScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Tab goes to the content's controls, and the area scrolls to show the one that has it.
    setFocusPolicy(Qt::NoFocus);
    setWidget(content);
}

void BoundedScrollArea::setBound(const QSize& bound) {
    if (bound != bound_) {
        bound_ = bound;
        updateGeometry();
    }
}

QSize BoundedScrollArea::contentSize() const {
    const QWidget* content = widget();
    if (content == nullptr) {
        return {};
    }
    QSize wanted = content->sizeHint()
                       .expandedTo(content->minimumSizeHint())
                       .expandedTo(content->minimumSize())
                       .boundedTo(content->maximumSize());
    if (content->hasHeightForWidth()) {
        wanted.setHeight(std::max(content->heightForWidth(wanted.width()), wanted.height()));
    }
    return wanted;
}

QSize BoundedScrollArea::sizeHint() const {
    const QSize wanted = contentSize();
    QSize shown = wanted.boundedTo(bound_);
    // Content that can be made smaller than it asks (one that scrolls inside) is; past the least
    // it takes, a scroll bar takes its room beside it, as far as the bound lets it.
    QSize least;
    if (const QWidget* content = widget()) {
        least = content->minimumSizeHint().expandedTo(content->minimumSize());
        if (content->hasHeightForWidth()) {
            least.setHeight(std::max(least.height(), content->heightForWidth(shown.width())));
        }
    }
    if (shown.height() < least.height()) {
        shown.rwidth() += verticalScrollBar()->sizeHint().width();
    }
    if (shown.width() < least.width()) {
        shown.rheight() += horizontalScrollBar()->sizeHint().height();
    }
    return shown.boundedTo(bound_);
}

bool BoundedScrollArea::viewportEvent(QEvent* event) {
    // The content asked for another size: so does the area.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::viewportEvent(event);
}

} // namespace meterly::ui
