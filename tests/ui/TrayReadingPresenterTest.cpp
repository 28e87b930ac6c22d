// The lines the tray item's menu and tooltip carry, from the popover's own header and limits.
#include "ui/popover/TrayReadingPresenter.hpp"

#include "ui/popover/PopoverModelPresenter.hpp"
#include "ui/popover/PopoverPresenter.hpp"

#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace meterly::ui {
namespace {

using state::LiveStatus;

// Without a model line, the expected lines end with the status word.
HeaderContent header(LiveStatus status, std::optional<QString> modelLine = std::nullopt) {
    return {PopoverModelPresenter::liveStatus(status), std::move(modelLine)};
}

// The warns flag is passed for both of windowRow's last two parameters. The lines show what is
// left, 100 less the utilization: 0.426 gives 57% and 0.70 gives 30%.
WindowRowContent row(const char* title, double utilization, const std::string& countdown,
                     const std::string& clock, bool warns = false, const char* status = "allowed") {
    return PopoverPresenter::windowRow(QString::fromUtf8(title),
                                       core::LimitWindow{status, utilization, 1'800'000'000},
                                       countdown, clock, warns, warns);
}

LimitsContent windows(std::vector<WindowRowContent> rows) {
    LimitsContent limits;
    limits.form = LimitsContent::Form::windows;
    limits.windows = std::move(rows);
    return limits;
}

// With no poll failure the limits read "Waiting for data"; with one, as the 3 below, "Proxy status
// unreadable".
LimitsContent waiting(std::optional<std::int64_t> pollFailure) {
    LimitsContent limits;
    limits.form = LimitsContent::Form::waiting;
    limits.waiting = PopoverPresenter::waitingForData(pollFailure);
    return limits;
}

struct ReadingCase {
    const char* name;
    HeaderContent header;
    LimitsContent limits;
    QStringList lines;
};

// The expected order is one line per window row, giving its clock time rather than its countdown,
// then that row's warning if it warns, then the status word, then the model line. A rejected
// window whose countdown reads "resetting…" shows that in place of its clock.
TEST(TrayReadingPresenter, SaysWhatThePopoverSaysWithTheResetByTheClock) {
    LimitsContent notConnected;
    notConnected.form = LimitsContent::Form::notConnected;
    const ReadingCase cases[] = {
        {"both limits",
         header(LiveStatus::live, QStringLiteral("opus-4-1 · 2m ago")),
         windows({row("5 hours", 0.426, "1:02:03", "4:05 PM"),
                  row("Week", 0.70, "2d 3h", "Tue 9:00 AM")}),
         {QStringLiteral("5 hours: 57% left, resets 4:05 PM"),
          QStringLiteral("Week: 30% left, resets Tue 9:00 AM"), "live",
          QStringLiteral("opus-4-1 · 2m ago")}},
        {"a warning under its own limit",
         header(LiveStatus::live),
         windows({row("5 hours", 0.90, "0:40:00", "4:05 PM", true),
                  row("Week", 0.20, "6d 1h", "Mon 9:00 AM")}),
         {QStringLiteral("5 hours: 10% left, resets 4:05 PM"), "may run out before it resets",
          QStringLiteral("Week: 80% left, resets Mon 9:00 AM"), "live"}},
        {"an exhausted week past its reset",
         header(LiveStatus::live),
         windows({row("Week", 0.10, "resetting…", "4:05 PM", false, "rejected")}),
         {QStringLiteral("Week: 90% left, resetting…"), "live"}},
        {"a stale reading keeps its figures and says quiet",
         header(LiveStatus::quiet),
         windows({row("5 hours", 0.5, "3:00:00", "7:00 PM")}),
         {QStringLiteral("5 hours: 50% left, resets 7:00 PM"), "quiet"}},
        {"no reading yet",
         header(LiveStatus::quiet),
         waiting(std::nullopt),
         {"Waiting for data", "quiet"}},
        {"status unreadable",
         header(LiveStatus::silent),
         waiting(3),
         {"Proxy status unreadable", "silent"}},
        {"not connected", header(LiveStatus::quiet), notConnected, {"Not connected", "quiet"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrayReadingPresenter::lines(c.header, c.limits), c.lines) << c.name;
    }
}

// Only the clock time reaches the lines, so any countdown, even one about to end, yields the same
// lines as another.
TEST(TrayReadingPresenter, TheCountdownsSecondsChangeNoLine) {
    const auto at = [](const std::string& countdown) {
        return TrayReadingPresenter::lines(header(LiveStatus::live),
                                           windows({row("5 hours", 0.426, countdown, "4:05 PM"),
                                                    row("Week", 0.7, "2d 3h", "Tue 9:00 AM")}));
    };
    EXPECT_EQ(at("1:02:03"), at("1:02:02"));
    EXPECT_EQ(at("1:02:03"), at("0:00:01"));
}

} // namespace
} // namespace meterly::ui
