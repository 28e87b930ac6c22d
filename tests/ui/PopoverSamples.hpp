/*
 * Builds sample popover contents for the view tests. busyAfternoon fills every section in the
 * windows form, updateOffer builds an update banner, and tallest starts from busyAfternoon and
 * adds that banner, warnings on both windows, a third model and a folder path for each project.
 * Each function returns a new value, so a test can change its copy without affecting any other
 * test.
 */
#pragma once

#include "ui/popover/PopoverContent.hpp"

namespace meterly::ui::samples {

// A popover as a user sees it mid-afternoon: live, both windows, today's windows, the fill chart
// and the history.
inline PopoverContent busyAfternoon() {
    // Every optional section (session gate, fill chart, history) is given a value here, so a test
    // that checks hiding resets them one at a time.
    PopoverContent content;
    content.header.status = {"live", LiveStatusContent::Dot::green,
                             "Claude Code traffic is reaching the proxy right now."};
    content.header.modelLine = "opus-4-1-20250805 · 2 min";
    content.limits.form = LimitsContent::Form::windows;
    // The view tests read the first entry as the five-hour row and the second as the week row.
    // Erasing the first moves the week entry into the five-hour row.
    content.limits.windows = {
        {"5 hours", 0.57, "57%", RingGauge::Tone::green, false, "resets in 2:41:09", "5:30 PM"},
        {"Week", 0.31, "31%", RingGauge::Tone::orange, true, "resets in 2d 4h", "Tue 9:00 AM"},
    };
    // One slot of each kind. Only the active slot has a fill, 0.57, the same share as the
    // five-hour window.
    content.sessionGate = SessionGateContent{"2/4",
                                             "next window not before 5:30 PM",
                                             {{SessionGateContent::Slot::Kind::spent, 0},
                                              {SessionGateContent::Slot::Kind::active, 0.57},
                                              {SessionGateContent::Slot::Kind::available, 0},
                                              {SessionGateContent::Slot::Kind::outOfReach, 0}}};
    WindowFillChartContent chart;
    // Four bars, the last flagged as still open. The view tests cut this to one bar to show that a
    // single window draws no chart.
    chart.bars = {{0.82, false, "02:00 — 41K tokens, 82% of the window"},
                  {0.15, false, "07:00 — 7K tokens, 15% of the window"},
                  {0.64, false, "08:00 — 32K tokens, 64% of the window"},
                  {0.43, true, "12:30 — 21K tokens, 43% of the window (still open)"}};
    chart.averageLine = 0.54;
    chart.axisStart = "02:00";
    chart.axisEnd = "now";
    chart.headline = "avg 54% used";
    chart.note = "1 window barely used — opened, then idle";
    content.windowFill = chart;
    HistoryContent history;
    history.models = {{"claude-opus-4-1", "1.3M"}, {"claude-sonnet-4", "412K"}};
    history.windows = {{"5 hours", "214K"}, {"Today", "388K"}, {"Week", "1.7M"}};
    // No folder paths yet, so no project can be revealed; tallest() adds them. The name with an
    // ampersand and angle brackets comes back unchanged as a button's accessible name in the
    // keyboard test.
    history.projects = {{"meterly", std::nullopt, "201K"},
                        {"R&D <notes>", std::nullopt, "96K"},
                        {"website", std::nullopt, "12K"}};
    content.history = history;
    content.versionFooter = "v1.0.7";
    return content;
}

// Carries notes and a notes link and leaves the stage as it is, which the banner test shows as the
// idle area with both the update and notes buttons.
inline UpdateBannerContent updateOffer() {
    UpdateBannerContent banner;
    banner.title = "Version 1.1.0 is available";
    banner.notes = "Faster history scans, a clearer week row, and fixes for the tray on "
                   "panels that restart.";
    banner.hasNotesURL = true;
    banner.busyText = "Installing…";
    return banner;
}

// The tallest popover a busy user gets: an update offer, both "may run out" warnings, today's
// windows, the fill chart, three models and three projects whose folders can be revealed.
inline PopoverContent tallest() {
    auto content = busyAfternoon();
    content.banner = updateOffer();
    // With a warning on both windows, the keyboard order has two "Hide this warning" stops.
    for (auto& window : content.limits.windows) {
        window.showsRunwayWarning = true;
    }
    content.history->models.push_back({"claude-haiku-4", "96K"});
    // With a path, each project becomes one more Tab stop. Pressing Return on the last one hands
    // its path to revealFolder.
    content.history->projects = {{"meterly", QString("/home/user/src/meterly"), "201K"},
                                 {"R&D <notes>", QString("/home/user/notes"), "96K"},
                                 {"website", QString("/home/user/src/website"), "12K"}};
    return content;
}

} // namespace meterly::ui::samples
