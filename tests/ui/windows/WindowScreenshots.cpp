// With METERLY_SCREENSHOTS set to a folder, writes the setup window in each state that matters
// and the settings window's panes there, in light and dark.
#include "WindowsTestSupport.hpp"
#include "config/PortSelector.hpp"
#include "history/UsageHistoryStore.hpp"
#include "state/DefaultsFile.hpp"
#include "state/LoginItem.hpp"
#include "state/PreferencesSaveNotice.hpp"
#include "state/SettingsRoute.hpp"
#include "support/ScriptedUsageSource.hpp"
#include "ui/settings/NotificationsPane.hpp"
#include "ui/settings/SettingToggle.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/settings/ToggleSwitch.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/setup/SetupView.hpp"
#include "ui/update/UpdateStateOffer.hpp"
#include "update/UpdateState.hpp"

#include <QApplication>
#include <QPalette>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

// Transcript lines: some responses in most of the last 24 hours.
void writeTranscripts(const std::filesystem::path& root, core::Date now) {
    // Parent folders are created first because the stream does not create them; each line is one
    // assistant response with its timestamp and token counts.
    std::filesystem::create_directories(root / "-home-me-app");
    std::ofstream out(root / "-home-me-app" / "session.jsonl");
    int id = 0;
    for (int hour = 23; hour >= 0; --hour) {
        // Hour 0 gives (0*7+3)%11 = 3, plus 12 for the four latest hours, minus 9 on multiples of
        // 5, so 6. Hour 5 gives 38%11 - 9 = -4, and a count of zero or less writes nothing, so
        // hours 5, 10, 15 and 20 stay empty.
        const int count = (hour * 7 + 3) % 11 + (hour < 4 ? 12 : 0) - (hour % 5 == 0 ? 9 : 0);
        for (int k = 0; k < count; ++k) {
            // The largest count, 22 at hour 1, reaches back 21 minutes 30 seconds, so each
            // response stays inside its own hour.
            const auto when = now - hour * 3600.0 - k * 60.0 - 30;
            out << R"({"type":"assistant","timestamp":")" << state::internetDateTimeUTC(when)
                << R"(","sessionId":"s","cwd":"/home/me/app","message":{"id":"m)" << ++id
                << R"(","model":"claude-x","usage":{"input_tokens":10,"output_tokens":20}}})"
                << "\n";
        }
    }
}

// Skips unless METERLY_SCREENSHOTS names a folder, and puts back the palette recorded in SetUp,
// since the tests switch it for their dark passes.
class WindowScreenshots : public ::testing::Test {
protected:
    void SetUp() override {
        const char* folder = std::getenv("METERLY_SCREENSHOTS");
        if (folder == nullptr) {
            GTEST_SKIP() << "METERLY_SCREENSHOTS not set";
        }
        folder_ = folder;
        original_ = QApplication::palette();
    }
    void TearDown() override { QApplication::setPalette(original_); }

    void save(QWidget& widget, const std::string& name, bool dark) {
        widget.show();
        // At the size it asks for (a window of its own would cap it at part of the screen).
        widget.adjustSize();
        // Keeps at least the hinted height: a window laid out 500 pixels high that hints at 640
        // becomes 640, while a taller one keeps its height.
        widget.resize(widget.width(), std::max(widget.height(), widget.sizeHint().height()));
        // Lets layout and paint events run so the grab shows the resized widget.
        QApplication::processEvents();
        widget.grab().save(QString::fromStdString(
            (folder_ / (name + (dark ? "-dark.png" : "-light.png"))).string()));
    }

    std::filesystem::path folder_;
    QPalette original_;
};

TEST_F(WindowScreenshots, SetupWindow) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? testing::darkPalette() : original_);
        // A new fixture per pass, so no settings file or model state carries from the light pass
        // into the dark one.
        testing::SetupFixture setup;
        SetupView view(*setup.model);
        view.show();
        setup.settle();
        // Each following step rewrites Claude Code's settings, re-reads them and saves the
        // resulting state, so the order of the steps matters.
        save(view, "setup-connect", dark);
        setup.writeBaseURL("https://llm-gateway.corp.example.com/anthropic");
        setup.refreshNow();
        save(view, "setup-conflict", dark);
        setup.writeSettings("{\"env\": [}");
        setup.refreshNow();
        save(view, "setup-failed", dark);
        // JSON that Claude Code reads and Meterly could not write back as it stands.
        setup.writeSettings("{\"model\": \"opus\", \"model\": \"sonnet\"}");
        setup.refreshNow();
        save(view, "setup-failed-cannot-keep", dark);
        // With `answering` false the fixture's port probe reports nothing listening; it is turned
        // back on before connecting.
        setup.answering = false;
        setup.writeBaseURL("http://127.0.0.1:8787");
        setup.refreshNow();
        save(view, "setup-not-answering", dark);
        setup.answering = true;
        // No settings file, then setUp; the first save comes before settle runs the worker's
        // outcomes on the main executor, the second after.
        std::filesystem::remove(setup.settingsPath());
        setup.refreshNow();
        setup.model->setUp();
        save(view, "setup-working", dark);
        ASSERT_TRUE(setup.settle());
        save(view, "setup-connected", dark);
        // Saved right after the click, without settling.
        QTest::mouseClick(view.flow()->disconnectButton()->askButton(), Qt::LeftButton);
        save(view, "setup-disconnect", dark);
    }
}

TEST_F(WindowScreenshots, SettingsWindow) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? testing::darkPalette() : original_);
        testing::SetupFixture setup;
        testing::UsageFixture usage(setup.main);
        // Transcripts sit under projects in the temporary home, which the history store is also
        // given.
        const auto root = setup.home.path() / "projects";
        writeTranscripts(root, setup.main.now());
        usage.model.startHistory(std::make_shared<history::UsageHistoryStore>(
                                     root, 2'592'000, setup.home.path(), history::localCalendar(),
                                     1, setup.main.clock()),
                                 30);
        ASSERT_TRUE(setup.main.runUntil([&] { return usage.model.history().has_value(); }));
        // Turned off before the view exists, so the two clicks below switch it on and then off.
        usage.model.notifications()->setEnabled(false, state::NotificationKind::remaining50);
        // The model's clock ticks with the executor's, so the panes' relative times agree with
        // the times the fixture hands out.
        usage.model.start(std::make_shared<meterly::testing::ScriptedUsageSource>(setup.main));

        state::SettingsRoute route;
        // The services' reader copies `found` at each reading, so the changes made to it below
        // show at the next refresh.
        state::ProxyDiagnostics found = testing::connectedDiagnostics(setup);
        state::PreferencesSaveNotice saving(setup.main, usage.defaults);
        SettingsView::Services services = testing::settingsServices(setup, found);
        services.diagnostics.lastTraffic = [&] { return setup.main.now() - 95; };
        services.preferencesSaving = &saving;
        testing::HeldUpdates held(setup.main);
        services.updates.state = &held.updates;
        services.updates.offer = &held.offer;
        services.updates.texts = std::make_shared<state::TextFormatter>();
        services.updates.now = [&] { return setup.main.now(); };
        // checkNow queues one fetch on the held feed; answer takes the oldest queued fetch, so it
        // must follow the check, here 300 virtual seconds later.
        held.updates.checkNow();
        setup.main.advance(300);
        held.answers->answer("1.0.8");
        SettingsView view(usage.model, *setup.model, route, setup.main, setup.worker,
                          std::make_shared<state::TextFormatter>(), std::move(services));
        view.show();
        ASSERT_TRUE(setup.settle());
        save(view, "settings-proxy", dark);
        // General is settled before its save; notifications is saved straight after the switch.
        route.show(state::SettingsPane::general);
        ASSERT_TRUE(setup.settle());
        save(view, "settings-general", dark);
        route.show(state::SettingsPane::notifications);
        save(view, "settings-notifications", dark);
        // A switch changed while the preferences cannot be saved.
        view.notificationsPane()->toggle(state::NotificationKind::remaining50)->toggle()->click();
        // A failed save after the click, dismissed so the next state starts without the notice.
        saving.report(state::DefaultsFile::saveProblem("/home/me/.config/meterly/defaults.json",
                                                       "Is a directory"));
        save(view, "settings-notifications-not-saved", dark);
        saving.dismiss();
        // Saved once, then changed again on a full disk.
        saving.report(std::nullopt);
        view.notificationsPane()->toggle(state::NotificationKind::remaining50)->toggle()->click();
        saving.report(state::DefaultsFile::saveProblem("/home/me/.config/meterly/defaults.json",
                                                       "No space left on device", ENOSPC));
        save(view, "settings-notifications-disk-full", dark);
        saving.dismiss();
        // Not connected: the flow stands above the diagnostics.
        std::filesystem::remove(setup.settingsPath());
        found.baseURL.reset();
        found.port.reset();
        found.answering = false;
        found.backupExists = false;
        route.show(state::SettingsPane::proxy);
        setup.refreshNow();
        ASSERT_TRUE(setup.settle());
        save(view, "settings-proxy-not-connected", dark);
        // Claude Code pointed at a gateway: the flow asks about it, and the diagnostics do not
        // take it for the proxy.
        setup.writeBaseURL("https://gateway.example.com");
        found.baseURL = "https://gateway.example.com";
        found.agentLoaded = false;
        setup.refreshNow();
        ASSERT_TRUE(setup.settle());
        save(view, "settings-proxy-gateway", dark);
        // Stops the usage model started above before this pass's fixtures go out of scope.
        usage.model.stop();
    }
}

} // namespace
} // namespace meterly::ui
