/*
 * Formats the models' values into the popover's contents and texts: limit-window rows, the waiting
 * notice, the header's model line, the version footer, the history lists, the session-gate slots,
 * download progress, link checks and the screen-reader summary. Every function is static and keeps
 * no state, so its result follows from its arguments, plus the compiled-in version and the given
 * formatter. PopoverModelPresenter calls windowRow, waitingForData, modelLine, sessionGate and
 * versionFooter while building content; announcement reads a finished PopoverContent.
 */
#include "ui/popover/PopoverPresenter.hpp"

#include "config/AppVersion.hpp"
#include "ui/tray/RingGauge.hpp"
#include "ui/widgets/Share.hpp"

#include <QStringList>
#include <QUrl>
#include <cctype>
#include <cmath>

namespace meterly::ui {
namespace {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

WindowRowContent PopoverPresenter::windowRow(const QString& title, const core::LimitWindow& window,
                                             const std::string& countdown,
                                             const std::string& resetClock, bool hasRunway,
                                             bool showsRunwayWarning) {
    // Remaining share is one minus utilization, passed through clampedShare. For utilization 0.374
    // it is 0.626, so roundedHalfAway gets 62.6 for the percent text.
    const double remaining = clampedShare(1 - window.utilization);
    // Exhaustion comes from isAllowed, not from the share, so the tone can show exhausted while
    // some share is still left.
    const bool exhausted = !window.isAllowed();
    WindowRowContent row;
    row.title = title;
    row.remaining = remaining;
    row.percentText = QStringLiteral("%1%").arg(roundedHalfAway(remaining * 100));
    row.tone = RingGauge::tone(remaining, exhausted);
    // The warning needs both a forecast and its switch; either one alone hides it.
    row.showsRunwayWarning = hasRunway && showsRunwayWarning;
    row.resetsIn = QStringLiteral("resets in ") + text(countdown);
    row.resetClock = text(resetClock);
    return row;
}

NoticeContent PopoverPresenter::waitingForData(std::optional<std::int64_t> pollFailure) {
    // Any recorded failure value, zero included, switches to the unreadable-endpoint notice; only
    // its absence means waiting.
    if (!pollFailure) {
        return {QStringLiteral("Waiting for data"),
                QStringLiteral("Limits appear after Claude Code makes its next request.")};
    }
    return {QStringLiteral("Proxy status unreadable"),
            QStringLiteral("The app can't read the proxy's status endpoint. Claude Code may be "
                           "unaffected — check Settings → Proxy.")};
}

std::optional<QString>
PopoverPresenter::modelLine(const std::optional<std::string>& latestModel,
                            const std::optional<std::string>& lastActiveText) {
    if (!latestModel) {
        return std::nullopt;
    }
    std::string_view name = *latestModel;
    // Only a leading "claude-" is cut, all seven characters of it: "claude-sonnet-4" becomes
    // "sonnet-4", and a bare "claude-" becomes empty.
    if (name.starts_with("claude-")) {
        name.remove_prefix(7);
    }
    QString line = text(name);
    // With both texts the line reads "<name> · <lastActiveText>".
    if (lastActiveText) {
        line += QStringLiteral(" · ") + text(*lastActiveText);
    }
    return line;
}

QString PopoverPresenter::versionFooter(const std::optional<std::string>& currentVersion) {
    return QStringLiteral("v") +
           text(currentVersion ? std::string_view(*currentVersion) : config::AppVersion::bundled);
}

QString PopoverPresenter::modelDisplayName(std::string_view model) {
    // A hyphen followed by six to eight digits, at the very end.
    std::size_t digits = 0;
    // Counts trailing digits but stops at nine, so a longer run fails the six-to-eight test below.
    while (digits < model.size() && digits <= 8 &&
           std::isdigit(static_cast<unsigned char>(model[model.size() - 1 - digits])) != 0) {
        ++digits;
    }
    // digits < size makes sure a character exists before the digits: "model-12345678" gives
    // "model", while "model-1234" and an all-digit name come back unchanged.
    if (digits >= 6 && digits <= 8 && digits < model.size() &&
        model[model.size() - 1 - digits] == '-') {
        return text(model.substr(0, model.size() - 1 - digits));
    }
    return text(model);
}

HistoryContent PopoverPresenter::history(const history::UsageHistoryReport& report,
                                         const TokenText& compactTokens,
                                         const IsDirectory& isDirectory) {
    HistoryContent content;
    for (const auto& model : report.modelsThisWeek) {
        content.models.push_back(
            {modelDisplayName(model.model), text(compactTokens(model.usage.totalTokens()))});
    }
    // The three totals always show, in this order, even when a window's tokens are zero.
    const std::pair<const char*, const history::WindowUsage*> windows[] = {
        {"5 hours", &report.lastFiveHours},
        {"Today", &report.today},
        {"Week", &report.lastSevenDays},
    };
    for (const auto& [label, window] : windows) {
        content.windows.push_back(
            {QString::fromLatin1(label), text(compactTokens(window->usage.totalTokens()))});
    }
    for (const auto& project : report.topProjectsToday) {
        HistoryContent::Project line;
        line.displayName = text(project.displayName);
        // isDirectory is asked only for a non-empty path; otherwise the project still shows but
        // offers nothing to reveal.
        if (project.projectPath && !project.projectPath->empty() &&
            isDirectory(*project.projectPath)) {
            line.revealablePath = text(*project.projectPath);
        }
        line.tokens = text(compactTokens(project.usage.totalTokens()));
        content.projects.push_back(std::move(line));
    }
    return content;
}

std::string PopoverPresenter::dayClock(core::Date date, core::Date now,
                                       const state::TextFormatter& formatter) {
    return formatter.clock(date, formatter.sameDay(date, now)
                                     ? state::ClockPattern::hourMinute
                                     : state::ClockPattern::weekdayHourMinute);
}

SessionGateContent PopoverPresenter::sessionGate(const state::SessionGate& gate, core::Date now,
                                                 const state::TextFormatter& formatter) {
    using Kind = SessionGateContent::Slot::Kind;
    SessionGateContent content;
    // The running window counts as available: two free slots plus an active one, with capacity
    // five, read "3/5".
    content.countText = QStringLiteral("%1/%2")
                            .arg(gate.availableCount() + (gate.isActive() ? 1 : 0))
                            .arg(gate.capacity);
    // With no active window the caption is either that none are left or when a window started at
    // the earliest start would reset, which is that start plus the window duration.
    if (!gate.activeResetAt) {
        if (gate.availableCount() == 0) {
            content.caption = QStringLiteral("no room for another window today");
        } else {
            content.caption =
                QStringLiteral("start now → resets ") +
                text(dayClock(gate.nextEarliestStart + state::SessionGateEstimator::windowDuration,
                              now, formatter));
        }
    } else {
        content.caption = QStringLiteral("next window not before ") +
                          text(dayClock(*gate.activeResetAt, now, formatter));
    }
    for (const auto& slot : gate.slots) {
        SessionGateContent::Slot block;
        // Any slot state other than Active, Available or Spent is shown as out of reach; only
        // Active carries a fill fraction.
        if (const auto* active = std::get_if<state::SessionSlot::Active>(&slot.state)) {
            block.kind = Kind::active;
            block.remaining = active->remainingFraction;
        } else if (std::holds_alternative<state::SessionSlot::Available>(slot.state)) {
            block.kind = Kind::available;
        } else if (std::holds_alternative<state::SessionSlot::Spent>(slot.state)) {
            block.kind = Kind::spent;
        } else {
            block.kind = Kind::outOfReach;
        }
        content.sessionSlots.push_back(block);
    }
    return content;
}

QString PopoverPresenter::downloadingText(double progress) {
    // Progress 0.999 gives "Downloading 99%", since trunc never rounds up; NaN or infinite
    // progress shows 0%.
    const double percent = std::isfinite(progress) ? std::trunc(progress * 100) : 0;
    return QStringLiteral("Downloading %1%").arg(static_cast<qint64>(percent));
}

bool PopoverPresenter::isWebURL(const QString& url) {
    const QString scheme = QUrl(url).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString PopoverPresenter::announcement(const PopoverContent& content) {
    // The status label comes first, then the notice title or one entry per window, e.g. "<status>;
    // 5 hours 63% left, resets in <countdown>; Week …".
    QStringList parts{content.header.status.label};
    switch (content.limits.form) {
    case LimitsContent::Form::notConnected:
        parts << QString::fromUtf8(notConnectedTitle);
        break;
    case LimitsContent::Form::waiting:
        parts << content.limits.waiting.title;
        break;
    case LimitsContent::Form::windows:
        for (const auto& window : content.limits.windows) {
            parts << QStringLiteral("%1 %2 left, %3")
                         .arg(window.title, window.percentText, window.resetsIn);
        }
        break;
    }
    // Empty texts are removed so a missing label or title leaves no empty "; ;" slot.
    parts.removeAll(QString());
    return parts.join(QStringLiteral("; "));
}

} // namespace meterly::ui
