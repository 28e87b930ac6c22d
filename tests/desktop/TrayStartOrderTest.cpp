// The real meterly executable started before the desktop's panel, which comes up late or
// restarts: lxqt-panel with only its StatusNotifier plugin (the watcher and the host in one), the
// same panel with its host connecting to its watcher only after the app registered, and trayer,
// an XEmbed tray.
#include "TrayAppRun.hpp"
#include "support/ChildProcess.hpp"
#include "support/LxqtPanel.hpp"
#include "support/StoredDefaults.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace meterly::testing {
namespace {

using namespace std::chrono_literals;

// How soon after a panel comes up the app's icon must show in it.
constexpr auto iconDelay = 5s;

enum class Panel { lxqtStatusNotifier, lxqtHostHearsLate, xembedTray };

class TrayStartOrderTest : public ::testing::TestWithParam<Panel> {
protected:
    void SetUp() override {
        const bool lxqt = GetParam() != Panel::xembedTray;
        if (!VirtualDesktop::available(lxqt ? VirtualDesktop::Tray::none
                                            : VirtualDesktop::Tray::xembed) ||
            (lxqt && !LxqtPanel::available())) {
            GTEST_SKIP() << "Xvfb, dbus-daemon, xdotool, ImageMagick and lxqt-panel with openbox "
                            "or trayer needed";
        }
        desktop_ = std::make_unique<VirtualDesktop>(VirtualDesktop::Options{
            .tray = lxqt ? VirtualDesktop::Tray::none : VirtualDesktop::Tray::xembed,
            .trayAtStart = false});
        if (lxqt) {
            panel_ = std::make_unique<LxqtPanel>(
                *desktop_,
                LxqtPanel::Options{.hostHearsLate = GetParam() == Panel::lxqtHostHearsLate});
        }
        // Connected, so that no setup window opens: the only window the app may open by itself
        // is the no-tray notice.
        home_.write(".claude/settings.json",
                    R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:)" +
                        std::to_string(status_.port()) + R"("}})");
    }

    void startPanel() {
        if (panel_) {
            panel_->start();
        } else {
            desktop_->startTray();
        }
    }

    void restartPanel() {
        if (panel_) {
            panel_->stop();
            panel_->start();
        } else {
            desktop_->restartTray();
        }
    }

    // Where the panel shows the app's icon: the whole of lxqt-panel, or the icon docked in the
    // XEmbed tray.
    std::optional<VirtualDesktop::Window> iconArea() const {
        if (panel_) {
            return panel_->window();
        }
        const auto icons = desktop_->trayIcons();
        if (icons.empty()) {
            return std::nullopt;
        }
        return icons.front();
    }

    // Starts the app and waits until its event loop runs (it has counted the launch as done).
    void startApp() {
        app_ = std::make_unique<ChildProcess>(std::vector<std::string>{METERLY_EXECUTABLE},
                                              trayAppEnvironment(*desktop_, home_.path()));
        ASSERT_TRUE(eventually([&] {
            return storedInteger(home_.path(), "meterly.launch.incomplete") == 0;
        })) << "the app did not start";
    }

    // The item's tooltip as a panel reads it over the bus (dbus-send's print of the property);
    // empty while no item is registered.
    std::string toolTip() const {
        const auto items = registeredItems(*desktop_);
        const auto start = items.find("string \"");
        if (start == std::string::npos) {
            return {};
        }
        const auto end = items.find('"', start + 8);
        const std::string item = items.substr(start + 8, end - start - 8);
        const auto slash = item.find('/');
        return desktop_->run({"dbus-send", "--session", "--print-reply",
                              "--dest=" + item.substr(0, slash), item.substr(slash),
                              "org.freedesktop.DBus.Properties.Get",
                              "string:org.kde.StatusNotifierItem", "string:ToolTip"});
    }

    // Whether the panel shows the ring: the gauge's green (80 % left) in a screenshot of it.
    bool ringInPanel(const std::string& name) const {
        const auto panel = iconArea();
        if (!panel) {
            return false;
        }
        const auto png = home_.path() / name;
        desktop_->screenshot(png);
        int green = 0;
        for (const auto& pixel :
             desktop_->pixels(png, panel->x, panel->y, panel->width, panel->height)) {
            if (pixel.green > 150 && pixel.red < 120 && pixel.blue < 140) {
                ++green;
            }
        }
        return green > 10;
    }

    // Starts the panel and waits up to `iconDelay` for the ring in it; records how long it took.
    bool panelShowsRingOnStart(const std::string& name, bool restart = false) {
        if (restart) {
            restartPanel();
        } else {
            startPanel();
        }
        const auto up = std::chrono::steady_clock::now();
        const bool shown = eventually([&] { return ringInPanel(name); }, iconDelay);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - up);
        RecordProperty(name + " ms", std::to_string(took.count()));
        return shown;
    }

    void keep(const std::string& name) const {
        if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
            std::filesystem::copy_file(home_.path() / name, std::filesystem::path(folder) / name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    void TearDown() override {
        if (app_) {
            app_->kill(SIGTERM);
            EXPECT_EQ(app_->wait(), 0);
        }
    }

    TempDir home_{"meterly-start-order"};
    StatusServer status_;
    std::unique_ptr<VirtualDesktop> desktop_;
    std::unique_ptr<LxqtPanel> panel_;
    std::unique_ptr<ChildProcess> app_;
};

TEST_P(TrayStartOrderTest, StartedBeforeThePanelTheIconShowsWhenItStartsAndAgainAfterItRestarts) {
    startApp();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(panelShowsRingOnStart("late-panel.png"))
        << "no icon in the panel " << iconDelay.count() << " s after it started";
    keep("late-panel.png");

    EXPECT_TRUE(panelShowsRingOnStart("restarted-panel.png", true))
        << "no icon in the restarted panel";
    if (panel_) {
        // lxqt-panel shows a tooltip's title alone: the reading is in it, under the name.
        std::string tip;
        EXPECT_TRUE(eventually([&] {
            tip = toolTip();
            return tip.find("string \"Meterly\n5 hours: 80% left, resets ") != std::string::npos;
        })) << tip;
        EXPECT_NE(tip.find("Week: 70% left"), std::string::npos) << tip;
        if (GetParam() == Panel::lxqtStatusNotifier && std::getenv("METERLY_SCREENSHOTS")) {
            // The pointer at rest on the icon, the panel's right end, until the tooltip shows.
            const auto panel = panel_->window();
            ASSERT_TRUE(panel.has_value());
            desktop_->run({"xdotool", "mousemove", std::to_string(panel->x + 16),
                           std::to_string(panel->y + panel->height / 2)});
            std::this_thread::sleep_for(2s);
            desktop_->screenshot(home_.path() / "tray-tooltip-lxqt.png");
            keep("tray-tooltip-lxqt.png");
        }
    }

    // A tray came within the grace period after start: no window opens, not even once that
    // period is over.
    std::this_thread::sleep_until(started + 10s);
    EXPECT_TRUE(desktop_->windows("^Settings$").empty());
    EXPECT_TRUE(ringInPanel("restarted-panel.png"));
}

TEST_P(TrayStartOrderTest, StartedBeforeAnyPanelTheNoTrayNoticeClosesWhenThePanelArrives) {
    startApp();
    // No tray at all: after a grace period the settings window says so.
    ASSERT_TRUE(desktop_->waitForWindow("^Settings$", 30s).has_value())
        << "no notice without a tray";
    desktop_->screenshot(home_.path() / "no-tray.png");
    keep("no-tray.png");

    EXPECT_TRUE(panelShowsRingOnStart("panel-arrived.png"))
        << "no icon in the panel " << iconDelay.count() << " s after it started";
    // Opened only for the notice and not used: it closes.
    EXPECT_TRUE(eventually([&] { return desktop_->windows("^Settings$").empty(); }, iconDelay))
        << "the no-tray notice stayed open after the panel arrived";
    keep("panel-arrived.png");
}

INSTANTIATE_TEST_SUITE_P(Panels, TrayStartOrderTest,
                         ::testing::Values(Panel::lxqtStatusNotifier, Panel::lxqtHostHearsLate,
                                           Panel::xembedTray),
                         [](const ::testing::TestParamInfo<Panel>& panel) {
                             switch (panel.param) {
                             case Panel::lxqtStatusNotifier:
                                 return std::string("LxqtStatusNotifierOnly");
                             case Panel::lxqtHostHearsLate:
                                 return std::string("LxqtHostHearsLate");
                             case Panel::xembedTray:
                                 break;
                             }
                             return std::string("XEmbedTray");
                         });

} // namespace
} // namespace meterly::testing
