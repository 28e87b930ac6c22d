/*
 * Builds the whole PopoverContent from a usage view model and a setup state, reading both afresh
 * on each call and keeping nothing between calls. present asks header for the live-status dot and
 * model line and limits for one of three forms: not connected, waiting, or window rows. It then
 * adds the session gate and window-fill chart when the model has them. The banner and history
 * sections arrive ready-made from the caller; history is kept only while the model has a report.
 */
#include "ui/popover/PopoverModelPresenter.hpp"

#include "ui/charts/WindowFillChartPresenter.hpp"
#include "ui/popover/PopoverPresenter.hpp"

namespace meterly::ui {
namespace {

// Converts by the view's size rather than a terminator, so a view into a longer string yields only
// its own bytes.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

// Label and detail come from the state functions; the switch only picks the dot's colour, so a
// status not listed keeps the dot's default.
LiveStatusContent PopoverModelPresenter::liveStatus(state::LiveStatus status) {
    LiveStatusContent content;
    content.label = text(state::label(status));
    content.detail = text(state::detail(status));
    switch (status) {
    case state::LiveStatus::live:
        content.dot = LiveStatusContent::Dot::green;
        break;
    case state::LiveStatus::quiet:
        content.dot = LiveStatusContent::Dot::secondary;
        break;
    case state::LiveStatus::silent:
        content.dot = LiveStatusContent::Dot::orange;
        break;
    }
    return content;
}

LimitsContent PopoverModelPresenter::limits(const state::UsageViewModel& model,
                                            const state::SetupModel::State& setup) {
    using Kind = state::SetupModel::State::Kind;
    LimitsContent content;
    // The setup is tested before the snapshot, so a conflicting, failed or unconfigured setup
    // shows "not connected" even while a reading exists.
    if (setup.kind == Kind::conflict || setup.kind == Kind::failed ||
        setup.kind == Kind::notConfigured) {
        content.form = LimitsContent::Form::notConnected;
        return content;
    }
    const auto& snapshot = model.snapshot();
    if (!snapshot) {
        content.form = LimitsContent::Form::waiting;
        // The waiting notice's wording depends only on whether a poll failure is recorded.
        content.waiting = PopoverPresenter::waitingForData(model.pollFailure());
        return content;
    }
    content.form = LimitsContent::Form::windows;
    // Rows are pushed five-hour first, then week; an absent window adds no row, so the form is
    // windows with zero, one or two rows.
    if (snapshot->fiveHour) {
        content.windows.push_back(PopoverPresenter::windowRow(
            QStringLiteral("5 hours"), *snapshot->fiveHour,
            model.countdownText(*snapshot->fiveHour), model.resetClockText(*snapshot->fiveHour),
            model.fiveHourRunway().has_value(), model.showsFiveHourRunwayWarning()));
    }
    if (snapshot->sevenDay) {
        content.windows.push_back(PopoverPresenter::windowRow(
            QStringLiteral("Week"), *snapshot->sevenDay, model.countdownText(*snapshot->sevenDay),
            model.resetClockText(*snapshot->sevenDay), model.sevenDayRunway().has_value(),
            model.showsSevenDayRunwayWarning()));
    }
    return content;
}

HeaderContent PopoverModelPresenter::header(const state::UsageViewModel& model) {
    HeaderContent header;
    header.status = liveStatus(state::liveStatus(model));
    const auto& report = model.history();
    // Without a report the model is nullopt, and modelLine then returns nullopt, leaving the
    // header with no model line.
    header.modelLine = PopoverPresenter::modelLine(report ? report->latestModel : std::nullopt,
                                                   model.lastActiveText());
    return header;
}

PopoverContent PopoverModelPresenter::present(const state::UsageViewModel& model,
                                              const state::SetupModel::State& setup,
                                              std::optional<UpdateBannerContent> banner,
                                              const std::optional<std::string>& currentVersion,
                                              std::optional<HistoryContent> history) {
    PopoverContent content;
    content.header = header(model);
    content.banner = std::move(banner);
    content.limits = limits(model, setup);
    if (auto gate = model.sessionGate()) {
        content.sessionGate = PopoverPresenter::sessionGate(*gate, model.now(), model.texts());
    }
    // A chart needs at least two windows; with one or none windowFill stays empty.
    if (auto series = model.windowFill(); series && series->windows.size() >= 2) {
        content.windowFill = WindowFillChartPresenter::present(
            *series, &state::UsageViewModel::compactTokens, model.texts());
    }
    // A history section passed in while the model has no report is dropped rather than shown
    // stale.
    if (model.history()) {
        content.history = std::move(history);
    }
    content.versionFooter = PopoverPresenter::versionFooter(currentVersion);
    return content;
}

} // namespace meterly::ui
