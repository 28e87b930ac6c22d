/*
 * Turns one snapshot of the proxy's diagnostics and the setup state into a plain ProxyPaneContent
 * that a pane can draw: which sections show, a verdict with its dot colour, rows of facts and
 * copyable paths, and four action buttons. present is the entry point, and it uses lastTrafficText
 * and repairPort as helpers. Nothing is kept between calls, so each result comes only from the
 * Input and the formatter.
 */
#include "ui/settings/ProxyPanePresenter.hpp"

#include "config/InstallEnvironment.hpp"

namespace meterly::ui {

using Kind = state::SetupModel::State::Kind;
using Row = ProxyPaneContent::Row;
using Verdict = state::ProxyDiagnostics::Verdict;

std::string ProxyPanePresenter::lastTrafficText(std::optional<core::Date> lastTraffic,
                                                core::Date now, const state::TextFormatter& texts) {
    // With no recorded request the text is fixed; otherwise the formatter words the time relative
    // to now.
    if (!lastTraffic) {
        return "none since the proxy started";
    }
    return texts.relative(*lastTraffic, now);
}

std::optional<std::uint16_t>
ProxyPanePresenter::repairPort(const state::ProxyDiagnostics& diagnostics) {
    // Repair is offered only when the settings point at the proxy and the agent is loaded, but the
    // installed executable is gone. The port returned is the one the diagnostics report.
    if (diagnostics.pointsAtProxy() && diagnostics.agentLoaded &&
        !diagnostics.installedExecutableExists) {
        return diagnostics.port;
    }
    return std::nullopt;
}

ProxyPaneContent ProxyPanePresenter::present(const Input& input,
                                             const state::TextFormatter& texts) {
    ProxyPaneContent content;
    const bool configured = input.setup.kind == Kind::configured;
    content.showsSetupFlow = !configured;
    content.showsDividerAfterFlow = !configured && input.diagnostics.has_value();
    content.showsRestartNote = configured && input.needsSessionRestart;
    content.showsDisconnect = configured;
    // While the diagnostics are still being read, the spinner shows and the early return leaves
    // rows, verdict and buttons at their defaults.
    content.showsSpinner = !input.diagnostics;
    content.showsDiagnostics = input.diagnostics.has_value();
    if (!input.diagnostics) {
        return content;
    }
    const auto& found = *input.diagnostics;
    content.verdictIsWorking = found.verdict() == Verdict::working;
    content.dotColour = content.verdictIsWorking ? ColourRole::green : ColourRole::orange;
    content.verdict = found.summary();
    // A series that is present but empty hides the chart, just as a missing one does.
    content.showsChart = input.requestsByHour && !input.requestsByHour->empty();

    const auto fact = [&](std::string label, std::string value) {
        content.rows.push_back({Row::Kind::fact, std::move(label), std::move(value), {}});
    };
    // Only the row whose value equals input.copiedPath reads "Copied", so exactly the path copied
    // last changes its label.
    const auto path = [&](std::string label, const std::string& value) {
        content.rows.push_back({Row::Kind::path, std::move(label), value,
                                input.copiedPath == value ? "Copied" : "Copy"});
    };
    // Another base URL (a gateway) is not the proxy's address: the setup flow above shows it.
    fact("Address", found.proxyBaseURL().value_or("not set"));
    fact("Agent", found.agentLabel + " — " + std::string(found.agentStateText()));
    fact("Health check", found.answering ? "answering" : "no answer");
    fact("Last request", lastTrafficText(found.lastTraffic, input.now, texts));
    // The Environment row appears only outside the production install, where it is worth pointing
    // out.
    if (found.environmentName != config::InstallEnvironment::production().name) {
        fact("Environment", found.environmentName);
    }
    // The spacer row separates the facts above it from the copyable paths below it.
    content.rows.push_back({Row::Kind::spacer, {}, {}, {}});
    path("Settings file", found.settingsPath);
    if (found.backupExists) {
        path("Backup", found.backupPath);
    }
    path("Service unit", found.agentDefinitionPath);

    // Each button is disabled while its own operation runs, and Restart also needs a loaded agent.
    // The last field is true for three of the buttons and, for Repair, comes from repairPort.
    content.recheck = {"Re-check", !input.refreshing, true};
    content.restart = {"Restart proxy", found.agentLoaded && !input.restarting, true};
    content.repair = {"Repair", !input.repairing, repairPort(found).has_value()};
    content.copy = {input.copied ? "Copied" : "Copy diagnostics", true, true};
    return content;
}

} // namespace meterly::ui
