#include "ui/popover/TrayReadingPresenter.hpp"

#include "ui/popover/PopoverPresenter.hpp"

namespace meterly::ui {

QStringList TrayReadingPresenter::lines(const HeaderContent& header, const LimitsContent& limits) {
    QStringList lines;
    switch (limits.form) {
    case LimitsContent::Form::notConnected:
        lines << QString::fromUtf8(PopoverPresenter::notConnectedTitle);
        break;
    case LimitsContent::Form::waiting:
        lines << limits.waiting.title;
        break;
    case LimitsContent::Form::windows:
        for (const auto& window : limits.windows) {
            lines << QStringLiteral("%1: %2 left, %3 (%4)")
                         .arg(window.title, window.percentText, window.resetsIn, window.resetClock);
            if (window.showsRunwayWarning) {
                lines << QString::fromUtf8(PopoverPresenter::runwayWarningText);
            }
        }
        break;
    }
    lines << header.status.label;
    if (header.modelLine) {
        lines << *header.modelLine;
    }
    lines.removeAll(QString());
    return lines;
}

} // namespace meterly::ui
