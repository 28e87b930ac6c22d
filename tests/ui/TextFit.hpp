#pragma once

#include "ui/widgets/ElidedLabel.hpp"
#include "ui/widgets/LineLimitedLabel.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace meterly::ui::testing {

// What a laid-out window cuts or overlaps, one line per fault, empty when everything fits: a
// label narrower or lower than its text (a wrapping one lower than its lines; a label that cuts
// its text by design may be narrower, not lower), a button smaller than its title, a widget that
// reaches out of its parent (the rows inside a scroll area excepted), two widgets of one layout
// on top of each other.
inline std::vector<std::string> textThatDoesNotFit(const QWidget& root) {
    std::vector<std::string> faults;
    const auto name = [](const QWidget* widget) {
        std::string text = widget->metaObject()->className();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text += " \"" + label->text().toStdString() + "\"";
        } else if (const auto* painted = qobject_cast<const PaintedLabel*>(widget)) {
            text += " \"" + painted->text().toStdString() + "\"";
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text += " \"" + widget->accessibleName().toStdString() + button->text().toStdString() +
                    "\"";
        }
        return text;
    };
    const auto size = [](QSize s) {
        return std::to_string(s.width()) + "x" + std::to_string(s.height());
    };
    const auto fault = [&](const QWidget* widget, const std::string& what) {
        faults.push_back(name(widget) + ": " + what);
    };
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->isWindow()) {
            continue;
        }
        const QSize has = widget->size();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->wordWrap()) {
                if (has.height() < label->heightForWidth(has.width())) {
                    fault(widget, "wraps to " + std::to_string(label->heightForWidth(has.width())) +
                                      " high in " + size(has));
                }
            } else if (has.width() < label->sizeHint().width() ||
                       has.height() < label->sizeHint().height()) {
                fault(widget, "needs " + size(label->sizeHint()) + ", has " + size(has));
            }
        } else if (const auto* lines = qobject_cast<const LineLimitedLabel*>(widget)) {
            if (has.height() < lines->heightForWidth(has.width())) {
                fault(widget, "lines need " + std::to_string(lines->heightForWidth(has.width())) +
                                  " high, has " + size(has));
            }
        } else if (qobject_cast<const ElidedLabel*>(widget) != nullptr) {
            if (has.height() < widget->sizeHint().height()) {
                fault(widget, "needs " + std::to_string(widget->sizeHint().height()) +
                                  " high, has " + size(has));
            }
        } else if (qobject_cast<const QAbstractButton*>(widget) != nullptr) {
            // A title cut on purpose (a project's name) still needs its full height.
            const auto* text = qobject_cast<const TextButton*>(widget);
            const bool elides =
                text != nullptr && text->minimumSizeHint().width() < text->sizeHint().width();
            const QSize needs = widget->sizeHint();
            if ((!elides && has.width() < needs.width()) || has.height() < needs.height()) {
                fault(widget, "needs " + size(needs) + ", has " + size(has));
            }
        }
        // Inside its parent, unless it is the rows a scroll area moves behind its viewport.
        const QWidget* parent = widget->parentWidget();
        const bool scrolled =
            parent != nullptr && parent->parentWidget() != nullptr &&
            qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) != nullptr &&
            parent->objectName() == QLatin1String("qt_scrollarea_viewport");
        if (parent != nullptr && !scrolled && !parent->rect().contains(widget->geometry())) {
            fault(widget, "reaches out of its " + std::string(parent->metaObject()->className()) +
                              " (" + size(parent->size()) + ")");
        }
        // The widgets one layout places do not cover each other.
        if (const QLayout* layout = widget->layout()) {
            std::vector<const QWidget*> placed;
            const std::function<void(const QLayout*)> collect = [&](const QLayout* inner) {
                for (int i = 0; i < inner->count(); ++i) {
                    QLayoutItem* item = inner->itemAt(i);
                    if (item->layout() != nullptr) {
                        collect(item->layout());
                    } else if (item->widget() != nullptr && item->widget()->isVisibleTo(&root)) {
                        placed.push_back(item->widget());
                    }
                }
            };
            collect(layout);
            for (std::size_t i = 0; i < placed.size(); ++i) {
                for (std::size_t j = i + 1; j < placed.size(); ++j) {
                    if (placed[i]->geometry().intersects(placed[j]->geometry())) {
                        fault(placed[i], "overlaps " + name(placed[j]));
                    }
                }
            }
        }
    }
    return faults;
}

} // namespace meterly::ui::testing
