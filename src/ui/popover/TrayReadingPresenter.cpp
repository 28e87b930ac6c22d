#include "ui/popover/TrayReadingPresenter.hpp"

#include "ui/popover/PopoverPresenter.hpp"

namespace meterly::ui {
namespace {

// The countdown once the reset time has passed.
const QString resettingText = QStringLiteral("resetting\u2026");

} // namespace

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
            // When it resets by the clock, not the countdown: a line that changed every second
            // would keep an open menu busy (GNOME Shell's loses its keyboard focus each time).
            if (window.resetsIn.endsWith(resettingText)) {
                lines << QStringLiteral("%1: %2 left, %3")
                             .arg(window.title, window.percentText, resettingText);
            } else {
                lines << QStringLiteral("%1: %2 left, resets %3")
                             .arg(window.title, window.percentText, window.resetClock);
            }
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
