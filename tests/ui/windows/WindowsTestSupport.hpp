#pragma once

#include "../ModelFakes.hpp"
#include "config/PortSelector.hpp"
#include "config/ProcessRunner.hpp"
#include "config/ProxyInstaller.hpp"
#include "config/SystemdUserBackend.hpp"
#include "core/Environment.hpp"
#include "state/BlockingWorker.hpp"
#include "state/LoginItem.hpp"
#include "state/NotificationPreferences.hpp"
#include "state/SettingsRoute.hpp"
#include "state/SetupModel.hpp"
#include "state/UsageNotifier.hpp"
#include "state/UsageViewModel.hpp"
#include "support/AppVersionUnderTest.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/MemoryPreferences.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTimeExecutor.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/update/UpdateStateOffer.hpp"
#include "update/UpdateBackend.hpp"
#include "update/UpdateDownloading.hpp"
#include "update/UpdateState.hpp"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QPalette>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace meterly::ui::testing {

// Runs the event loop until `done` holds or `limitMs` passes; says whether it holds.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 10'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// A dark desktop's palette, as a dark GTK or Plasma theme gives Qt.
inline QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, QColor(48, 48, 50));
    palette.setColor(QPalette::Text, QColor(235, 235, 235));
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Mid, QColor(70, 70, 72));
    palette.setColor(QPalette::Light, QColor(80, 80, 82));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    return palette;
}

inline core::EnvironmentLookup noVariables() {
    return [](std::string_view) { return std::optional<std::string>(); };
}

// A setup model over Claude Code's settings in a temporary home that installs and removes only
// the settings entry (no agent is started or stopped), on a port that is free.
struct SetupFixture {
    meterly::testing::TempDir home;
    state::VirtualTimeExecutor main;
    state::BlockingWorker worker{main};
    std::uint16_t port = 0;
    bool answering = true;
    std::unique_ptr<state::SetupModel> model;

    explicit SetupFixture(bool withInstaller = true) {
        meterly::testing::ReservedPort free;
        port = free.port();
        free.release();
        state::SetupModel::Options options;
        options.scanFrom = port;
        // The proxy answers on whatever port the settings name.
        options.portProbe = [this](std::uint16_t) { return answering; };
        auto backend = std::make_shared<config::SystemdUserBackend>(
            std::make_shared<config::PosixProcessRunner>(), noVariables(),
            (home.path() / "no-systemctl").string());
        state::SetupModel::MakeInstaller make;
        if (withInstaller) {
            make = [this, backend](std::uint16_t p) {
                return std::optional(
                    config::ProxyInstaller::standard("/opt/Meterly.app/Contents/MacOS/meterly", p,
                                                     home.path(), noVariables(), backend));
            };
        } else {
            make = [](std::uint16_t) { return std::optional<config::ProxyInstaller>(); };
        }
        // Files the test writes count as written long ago: no wait for another writer.
        config::ClaudeSettingsFile settings(
            settingsPath(), {[] { return core::systemNow() + 60; }, [](core::Seconds) {}});
        model = std::make_unique<state::SetupModel>(worker, std::move(settings), std::move(make),
                                                    false, std::move(options));
    }

    std::filesystem::path settingsPath() const { return home.path() / ".claude/settings.json"; }
    void writeSettings(const std::string& contents) {
        home.write(".claude/settings.json", contents);
    }
    void writeBaseURL(const std::string& baseURL) {
        writeSettings(R"({"env": {"ANTHROPIC_BASE_URL": ")" + baseURL + R"("}})");
    }
    // Reads the settings and waits until the reading has come back.
    void refreshNow() {
        model->refresh();
        settle();
    }
    // Runs the main executor until the worker is idle and its outcomes have run.
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            while (worker.pending() > 0 && std::chrono::steady_clock::now() < deadline) {
                main.runUntil([this] { return worker.pending() == 0; },
                              std::chrono::milliseconds(5));
            }
            main.runReady();
        } while (worker.pending() > 0 && std::chrono::steady_clock::now() < deadline);
        return worker.pending() == 0;
    }
};

// The usage view model over preferences in memory, with no source started.
struct UsageFixture {
    explicit UsageFixture(state::MainExecutor& main)
        : notifier(std::make_shared<QuietNotifier>()),
          model(main, defaults, std::make_shared<state::NotificationPreferences>(defaults),
                notifier, nullptr) {}
    state::MemoryPreferences defaults;
    std::shared_ptr<QuietNotifier> notifier;
    state::UsageViewModel model;
};

// A feed that answers when the test says so.
class HeldFeed final : public update::UpdateBackend {
public:
    std::vector<Done> pending;
    void fetchLatest(Done done) override { pending.push_back(std::move(done)); }
    void answer(const std::string& version) {
        update::UpdateInfo info;
        info.latestVersion = version;
        info.downloadURL = "https://meterly.app/Meterly-" + version + ".tar.gz";
        take()(state::Outcome<update::UpdateInfo>::success(info));
    }
    void fail() {
        take()(state::Outcome<update::UpdateInfo>::failure(
            std::make_exception_ptr(std::runtime_error("offline"))));
    }

private:
    Done take() {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        return done;
    }
};

class NoDownloads final : public update::UpdateDownloading {
public:
    void download(const update::UpdateInfo&, Progress, Done) override {}
};

// The update state of the version under test over a feed the test answers, and the offer the views
// show.
struct HeldUpdates {
    explicit HeldUpdates(state::VirtualTimeExecutor& main)
        : updates(main, store, main.clock(), collaborators(answers)), offer(updates) {}
    HeldFeed* answers = nullptr;
    state::MemoryPreferences store;
    update::UpdateState updates;
    UpdateStateOffer offer;

private:
    static update::UpdateState::Collaborators collaborators(HeldFeed*& answers) {
        auto feed = std::make_unique<HeldFeed>();
        answers = feed.get();
        update::UpdateState::Collaborators parts;
        parts.backend = std::move(feed);
        parts.downloader = std::make_unique<NoDownloads>();
        parts.currentVersion = meterly::testing::appVersion;
        return parts;
    }
};

// Connects the fixture's settings to its port (with a backup) and returns what the diagnostics
// find then: the proxy loaded and answering there.
inline state::ProxyDiagnostics connectedDiagnostics(SetupFixture& setup) {
    setup.writeBaseURL(config::PortSelector::baseURL(setup.port));
    setup.home.write(".claude/settings.json.meterly-backup", "{}");
    state::ProxyDiagnostics found;
    found.baseURL = config::PortSelector::baseURL(setup.port);
    found.port = setup.port;
    found.agentLoaded = true;
    found.answering = true;
    found.settingsPath = setup.settingsPath().string();
    found.backupPath = setup.settingsPath().string() + ".meterly-backup";
    found.backupExists = true;
    found.agentDefinitionPath =
        (setup.home.path() / ".config/systemd/user/com.meterly.proxy.service").string();
    found.agentLabel = "com.meterly.proxy";
    found.environmentName = "production";
    return found;
}

// The settings window's services for the version under test, its diagnostics reading `found` (as it
// is when read) with the time of the last request, restart and repair done at once.
inline SettingsView::Services settingsServices(SetupFixture& setup,
                                               const state::ProxyDiagnostics& found) {
    SettingsView::Services services{
        std::make_shared<state::LoginItem>("/opt/Meterly.app/Contents/MacOS/meterly",
                                           setup.home.path(), noVariables()),
        {},
        [](const QString&) {},
        QString::fromStdString(meterly::testing::appVersion),
        [] { return std::optional<std::string>(meterly::testing::appVersion); },
        {}};
    services.diagnostics.read = [&found](std::optional<core::Date> last,
                                         state::DiagnosticsRefresh::ReadDone done) {
        auto copy = found;
        copy.lastTraffic = last;
        done(copy);
    };
    services.diagnostics.restartAgent = [](std::function<void()> done) { done(); };
    services.diagnostics.repair = [](std::uint16_t, std::function<void()> done) { done(); };
    return services;
}

// The settings window as a connected user meets it: an update on offer, the diagnostics read
// (with a backup of the settings), each pane one route change away.
struct SettingsScene {
    SetupFixture setup;
    UsageFixture usage{setup.main};
    HeldUpdates held{setup.main};
    state::SettingsRoute route;
    state::ProxyDiagnostics found;
    std::unique_ptr<SettingsView> view;

    SettingsScene() : found(connectedDiagnostics(setup)) {
        SettingsView::Services services = settingsServices(setup, found);
        services.updates.state = &held.updates;
        services.updates.offer = &held.offer;
        services.updates.texts = std::make_shared<state::TextFormatter>();
        services.updates.now = [this] { return setup.main.now(); };
        held.updates.checkNow();
        held.answers->answer("1.1.0");
        view = std::make_unique<SettingsView>(
            usage.model, *setup.model, route, setup.main, setup.worker,
            std::make_shared<state::TextFormatter>(), std::move(services));
    }

    // Shows `pane` and waits for the readings that showing it starts.
    void show(state::SettingsPane pane) {
        route.show(pane);
        view->show();
        setup.settle();
    }
    // Claude Code's settings without the proxy: the proxy pane embeds the setup flow.
    void disconnect() {
        std::filesystem::remove(setup.settingsPath());
        found.baseURL.reset();
        found.port.reset();
        found.answering = false;
        found.backupExists = false;
        setup.refreshNow();
    }
};

} // namespace meterly::ui::testing
