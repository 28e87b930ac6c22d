#pragma once

#include "ui/popover/PopoverContent.hpp"

#include <QStringList>

namespace meterly::ui {

// The reading as a few lines of plain text, for the tray item's menu and tooltip: what a
// desktop shows for a click or a hover where it shows the item's menu rather than the popover.
// The texts are the popover's own.
class TrayReadingPresenter {
public:
    TrayReadingPresenter() = delete;

    // Each limit window as "<title>: <percent> left, resets <clock>" (the popover's reset time,
    // "4:05 PM" or "Tue 4:05 PM"; "resetting…" once it has passed), each followed by its runway
    // warning when the popover shows it; or the notice's title that stands in their place. Then
    // the live status and the latest model's line. The lines change with the reading, not with
    // every second of the countdown.
    static QStringList lines(const HeaderContent& header, const LimitsContent& limits);
};

} // namespace meterly::ui
