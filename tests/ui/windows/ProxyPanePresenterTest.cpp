/*
 * Tests ProxyPanePresenter::present, which turns an Input (setup state, the optional diagnostics
 * read, flags for running work and copied items, hourly request history) and a TextFormatter into
 * the pane's content: which blocks show, the verdict and its dot colour, the detail rows and the
 * buttons' states. Each test starts from a configured setup with the diagnostics of a working
 * proxy, changes one thing and checks what the content says. A fixed clock and a formatter held to
 * UTC keep relative times such as "2 minutes ago" the same on every machine.
 */
#include "ui/settings/ProxyPanePresenter.hpp"

#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using State = state::SetupModel::State;
using Row = ProxyPaneContent::Row;
using Rows = std::vector<Row>;

// A fixed instant for input.now, so that lastTraffic = now - 120 always reads as "2 minutes ago".
constexpr core::Date now = 1'800'000'000;

// Answers TZ with UTC and nothing for any other variable, so the formatter never depends on the
// machine's time zone or environment.
core::EnvironmentLookup utc() {
    return [](std::string_view name) -> std::optional<std::string> {
        if (name == "TZ") {
            return "UTC";
        }
        return std::nullopt;
    };
}

// The diagnostics of a proxy that works: a loopback base URL whose port matches `port`, the agent
// loaded and answering, no backup and the production environment, which together hide the
// Environment and Backup rows.
state::ProxyDiagnostics working() {
    state::ProxyDiagnostics found;
    found.baseURL = "http://127.0.0.1:8787";
    found.port = 8787;
    found.agentLoaded = true;
    found.answering = true;
    found.settingsPath = "/home/u/.claude/settings.json";
    found.backupPath = "/home/u/.claude/settings.json.meterly-backup";
    found.backupExists = false;
    found.agentDefinitionPath = "/home/u/.config/systemd/user/com.meterly.proxy.service";
    found.agentLabel = "com.meterly.proxy";
    found.environmentName = "production";
    return found;
}

// `read` false leaves input.diagnostics empty, which stands for the first read not having
// finished: the spinner shows and the details do not. The flow shows for notConfigured and
// working, the divider only when the flow and the details both show, the restart note only when
// configured with a restart asked for, and Disconnect only when configured.
TEST(ProxyPanePresenterTest, BlocksFollowTheSetupStateAndTheFirstRead) {
    struct Case {
        std::string name;
        State setup;
        bool restart;
        bool read;
        bool flow, divider, note, spinner, details, disconnect;
    };
    const Case cases[] = {
        {"not configured, before the read", State::notConfigured(), false, false, true, false,
         false, true, false, false},
        {"not configured, read", State::notConfigured(), false, true, true, true, false, false,
         true, false},
        {"working", State::working(), false, true, true, true, false, false, true, false},
        {"configured with note", State::configured(8787), true, true, false, false, true, false,
         true, true},
        {"configured", State::configured(8787), false, true, false, false, false, false, true,
         true},
        {"configured, before the read", State::configured(8787), false, false, false, false, false,
         true, false, true},
    };
    state::TextFormatter texts(utc());
    for (const auto& c : cases) {
        ProxyPanePresenter::Input input;
        input.setup = c.setup;
        input.needsSessionRestart = c.restart;
        // Set only for cases where the read has finished; otherwise the optional stays empty.
        if (c.read) {
            input.diagnostics = working();
        }
        auto content = ProxyPanePresenter::present(input, texts);
        EXPECT_EQ(content.showsSetupFlow, c.flow) << c.name;
        EXPECT_EQ(content.showsDividerAfterFlow, c.divider) << c.name;
        EXPECT_EQ(content.showsRestartNote, c.note) << c.name;
        EXPECT_EQ(content.showsSpinner, c.spinner) << c.name;
        EXPECT_EQ(content.showsDiagnostics, c.details) << c.name;
        EXPECT_EQ(content.showsDisconnect, c.disconnect) << c.name;
    }
}

// Row order with the working baseline: four facts, a spacer, then the path rows; the Environment
// and Backup rows are left out, and an unset lastTraffic reads "none since the proxy started".
TEST(ProxyPanePresenterTest, DetailsRows) {
    state::TextFormatter texts(utc());
    ProxyPanePresenter::Input input;
    input.setup = State::configured(8787);
    input.now = now;
    input.diagnostics = working();
    auto content = ProxyPanePresenter::present(input, texts);
    EXPECT_TRUE(content.verdictIsWorking);
    EXPECT_EQ(content.dotColour, ColourRole::green);
    EXPECT_EQ(content.verdict, "Claude Code is going through Meterly.");
    EXPECT_EQ(content.rows,
              (Rows{{Row::Kind::fact, "Address", "http://127.0.0.1:8787", ""},
                    {Row::Kind::fact, "Agent", "com.meterly.proxy — loaded", ""},
                    {Row::Kind::fact, "Health check", "answering", ""},
                    {Row::Kind::fact, "Last request", "none since the proxy started", ""},
                    {Row::Kind::spacer, "", "", ""},
                    {Row::Kind::path, "Settings file", "/home/u/.claude/settings.json", "Copy"},
                    {Row::Kind::path, "Service unit",
                     "/home/u/.config/systemd/user/com.meterly.proxy.service", "Copy"}}));

    // A development copy, a backup, nothing configured, a copied path, a last request.
    auto& found = *input.diagnostics;
    found.baseURL.reset();
    found.port.reset();
    found.agentLoaded = false;
    found.answering = false;
    found.environmentName = "development";
    found.backupExists = true;
    found.lastTraffic = now - 120;
    // Marks the Backup path as the copied one; only the row whose path equals copiedPath gets
    // "Copied".
    input.copiedPath = found.backupPath;
    content = ProxyPanePresenter::present(input, texts);
    EXPECT_FALSE(content.verdictIsWorking);
    EXPECT_EQ(content.dotColour, ColourRole::orange);
    EXPECT_EQ(content.verdict, "Claude Code is not pointed at Meterly.");
    // No base URL gives "not set", and the verdict and orange dot follow from it.
    EXPECT_EQ(content.rows[0].value, "not set");
    EXPECT_EQ(content.rows[1].value, "com.meterly.proxy — not loaded");
    EXPECT_EQ(content.rows[2].value, "no answer");
    EXPECT_EQ(content.rows[3].value, "2 minutes ago");
    // A non-production environment adds a fifth fact at index 4, which pushes the spacer to 5,
    // Settings file to 6 and the newly present Backup row to 7.
    EXPECT_EQ(content.rows[4], (Row{Row::Kind::fact, "Environment", "development", ""}));
    EXPECT_EQ(content.rows[7], (Row{Row::Kind::path, "Backup", found.backupPath, "Copied"}));
    // The Settings file row keeps "Copy", since its path is not the copied one.
    EXPECT_EQ(content.rows[6].copyTitle, "Copy");

    // Claude Code pointed at a gateway: not the proxy's address, and no sentence that says
    // Claude Code points at the proxy.
    found = working();
    // A base URL that is not the proxy's, with no port: the Address row still says "not set" and
    // the conflict state brings the setup flow back.
    found.baseURL = "https://gateway.example.com";
    found.port.reset();
    found.agentLoaded = false;
    found.answering = false;
    input.setup = State::conflict("https://gateway.example.com", false);
    content = ProxyPanePresenter::present(input, texts);
    EXPECT_EQ(content.verdict, "Claude Code is not pointed at Meterly.");
    EXPECT_EQ(content.rows[0], (Row{Row::Kind::fact, "Address", "not set", ""}));
    EXPECT_TRUE(content.showsSetupFlow);
}

// Each case applies its change to the configured, working baseline. From the cases: Repair shows
// only when the executable is missing while the port, a loopback base URL and a loaded agent are
// all present; Restart is off while restarting or with the agent not loaded; Re-check is off while
// refreshing.
TEST(ProxyPanePresenterTest, ButtonsAndChart) {
    state::TextFormatter texts(utc());
    struct Case {
        std::string name;
        std::function<void(ProxyPanePresenter::Input&)> change;
        bool recheck, restart, repairShown, chart;
        std::string copy;
    };
    // Twenty-four hourly buckets with zero counts: a quiet day still shows the chart, while an
    // empty list does not.
    const std::vector<history::RequestBucket> empty24(24, history::RequestBucket{now, 0, 0});
    const Case cases[] = {
        {"plain", [](auto&) {}, true, true, false, false, "Copy diagnostics"},
        {"refreshing", [](auto& in) { in.refreshing = true; }, false, true, false, false,
         "Copy diagnostics"},
        {"restarting", [](auto& in) { in.restarting = true; }, true, false, false, false,
         "Copy diagnostics"},
        {"agent not loaded", [](auto& in) { in.diagnostics->agentLoaded = false; }, true, false,
         false, false, "Copy diagnostics"},
        {"binary missing",
         [](auto& in) {
             in.diagnostics->installedExecutablePath = "/gone/meterly";
             in.diagnostics->installedExecutableExists = false;
         },
         true, true, true, false, "Copy diagnostics"},
        {"binary missing, no port",
         [](auto& in) {
             in.diagnostics->installedExecutableExists = false;
             in.diagnostics->port.reset();
         },
         true, true, false, false, "Copy diagnostics"},
        {"binary missing, a gateway on a port",
         [](auto& in) {
             in.diagnostics->installedExecutableExists = false;
             in.diagnostics->baseURL = "https://gateway.example.com:8787";
         },
         true, true, false, false, "Copy diagnostics"},
        {"binary missing, agent gone",
         [](auto& in) {
             in.diagnostics->installedExecutableExists = false;
             in.diagnostics->agentLoaded = false;
         },
         true, false, false, false, "Copy diagnostics"},
        {"copied", [](auto& in) { in.copied = true; }, true, true, false, false, "Copied"},
        {"empty history list",
         [](auto& in) { in.requestsByHour = std::vector<history::RequestBucket>(); }, true, true,
         false, false, "Copy diagnostics"},
        {"quiet history", [&](auto& in) { in.requestsByHour = empty24; }, true, true, false, true,
         "Copy diagnostics"},
    };
    // Fresh input per case, so no change carries over into the next case.
    for (const auto& c : cases) {
        ProxyPanePresenter::Input input;
        input.setup = State::configured(8787);
        input.diagnostics = working();
        c.change(input);
        auto content = ProxyPanePresenter::present(input, texts);
        EXPECT_EQ(content.recheck.enabled, c.recheck) << c.name;
        EXPECT_EQ(content.restart.enabled, c.restart) << c.name;
        EXPECT_EQ(content.repair.shown, c.repairShown) << c.name;
        EXPECT_EQ(content.showsChart, c.chart) << c.name;
        EXPECT_EQ(content.copy.title, c.copy) << c.name;
    }
}

} // namespace
} // namespace meterly::ui
