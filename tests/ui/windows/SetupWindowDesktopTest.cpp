// The setup window on a real X server (Xvfb) with a real systemd user manager and the real proxy:
// its buttons connect Claude Code and take the connection out again, and Return on the window
// just opened sets it up.

#include "config/PortSelector.hpp"
#include "config/ProcessRunner.hpp"
#include "config/ProxyHealthProbe.hpp"
#include "config/SystemdUserBackend.hpp"
#include "core/Environment.hpp"
#include "state/BlockingWorker.hpp"
#include "state/SetupModel.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/SystemdUserManager.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"
#include "ui/platform/QtMainExecutor.hpp"
#include "ui/scene/WindowRegistry.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/setup/SetupView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRect>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace meterly::ui {
namespace {

using meterly::testing::SystemdUserManager;
using meterly::testing::TempDir;
using meterly::testing::VirtualDesktop;
using Action = SetupFlowContent::Action;

const std::string unit = "com.meterly.proxy.service";

core::EnvironmentLookup noVariables() {
    return [](std::string_view) { return std::optional<std::string>(); };
}

// Runs the event loop until `done` holds or `limit` passes.
bool waitFor(const std::function<bool()>& done, int limitMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

// Whether a widget stands where it will take a click: its window's layout has been applied, the
// window is as large as that layout needs and the X server has the window at the place and size
// Qt has it. A window that grows for new content is resized by the server first and by Qt only
// when the server's answer arrives; until then Qt's coordinates are the old ones.
bool placed(const VirtualDesktop& desktop, QWidget* widget) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* window = widget->window();
    if (!widget->isVisible() ||
        window->size() != window->size().expandedTo(window->minimumSizeHint())) {
        return false;
    }
    std::map<std::string, int> shown;
    try {
        std::stringstream shell(desktop.run(
            {"xdotool", "getwindowgeometry", "--shell", std::to_string(window->winId())}));
        std::string line;
        while (std::getline(shell, line)) {
            if (const auto eq = line.find('='); eq != std::string::npos) {
                shown[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            }
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    const QRect qt = window->geometry();
    return shown["X"] == qt.x() && shown["Y"] == qt.y() && shown["WIDTH"] == qt.width() &&
           shown["HEIGHT"] == qt.height();
}

// Clicks a widget's centre on the X server, as a user would, once it stands still.
bool click(const VirtualDesktop& desktop, QWidget* widget) {
    if (!waitFor([&] { return placed(desktop, widget); }, 10'000)) {
        return false;
    }
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    desktop.click(centre.x(), centre.y());
    return true;
}

// A setup model over a temporary home whose proxy agent runs under a real systemd user manager,
// on a virtual X server whose environment is this process's.
struct RealSetup {
    TempDir home;
    std::string whyNot;
    std::unique_ptr<SystemdUserManager> manager = SystemdUserManager::start(home.path(), whyNot);
    VirtualDesktop desktop{{.tray = VirtualDesktop::Tray::none, .width = 800, .height = 600}};
    std::uint16_t port = 0;
    std::unique_ptr<QtMainExecutor> main;
    std::unique_ptr<state::BlockingWorker> worker;
    std::unique_ptr<state::SetupModel> model;

    // After the QApplication is made.
    void makeModel() {
        meterly::testing::ReservedPort free;
        port = free.port();
        free.release();
        main = std::make_unique<QtMainExecutor>();
        worker = std::make_unique<state::BlockingWorker>(*main);
        state::SetupModel::Options options;
        options.scanFrom = port;
        options.portProbe = [](std::uint16_t) { return false; };
        options.installProbe = [](std::uint16_t onPort) {
            // A loaded machine under the sanitizers can take its time to start the proxy.
            return std::optional(config::ProxyHealthProbe(onPort, "127.0.0.1", 240, 0.25));
        };
        auto backend = std::make_shared<config::SystemdUserBackend>(
            std::make_shared<config::PosixProcessRunner>(), noVariables(),
            manager->systemctl().string());
        model = std::make_unique<state::SetupModel>(
            *worker, config::ClaudeSettingsFile(home.path() / ".claude/settings.json"),
            [this, backend](std::uint16_t onPort) {
                return std::optional(config::ProxyInstaller::standard(
                    METERLY_EXECUTABLE, onPort, home.path(), noVariables(), backend));
            },
            true, options);
    }

    void enter() const {
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
};

TEST(SetupWindowDesktopTest, TheWindowsButtonsConnectAndDisconnect) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none)) {
        GTEST_SKIP() << "Xvfb, dbus-daemon, xdotool or ImageMagick missing";
    }
    RealSetup real;
    if (!real.manager) {
        GTEST_SKIP() << "no systemd user manager can start here: " << real.whyNot;
    }
    real.enter();
    int argc = 1;
    char name[] = "ui_windows_desktop_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    real.makeModel();
    const auto& home = real.home;
    const auto& manager = real.manager;
    const auto& desktop = real.desktop;
    const std::uint16_t port = real.port;
    state::SetupModel& model = *real.model;

    SetupView view(model);
    view.setWindowTitle(QString::fromUtf8(SetupWindow::title));
    view.move(40, 40);
    view.show();
    ASSERT_TRUE(desktop.waitForWindow("Set up Meterly", std::chrono::seconds(10)));
    ASSERT_TRUE(
        waitFor([&] { return model.state() == state::SetupModel::State::notConfigured(); }));
    ASSERT_TRUE(waitFor([&] { return view.flow()->button(Action::setUp)->isVisible(); }, 2000));
    ASSERT_TRUE(click(desktop, view.flow()->button(Action::setUp)));
    ASSERT_TRUE(
        waitFor([&] { return model.state() != state::SetupModel::State::notConfigured(); }, 5000))
        << "the click did not reach the window";
    ASSERT_TRUE(waitFor([&] { return !model.isBusy(); }, 150'000)) << "still working\n"
                                                                   << manager->diagnostics(unit);
    ASSERT_EQ(model.state(), state::SetupModel::State::configured(port))
        << model.state().message << "\n"
        << manager->diagnostics(unit);
    EXPECT_EQ(model.settings().inspect().existingBaseURL, config::PortSelector::baseURL(port));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config/systemd/user" / unit));
    EXPECT_EQ(manager->run({"is-active", unit}), 0);
    EXPECT_TRUE(config::ProxyHealthProbe(port, "127.0.0.1", 1, 0.1).isHealthy());
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        QApplication::processEvents();
        desktop.screenshot(std::filesystem::path(folder) / "setup-connected-desktop.png");
    }

    auto* disconnect = view.flow()->disconnectButton();
    ASSERT_TRUE(click(desktop, disconnect->askButton()));
    ASSERT_TRUE(waitFor([&] { return disconnect->disconnectButton()->isVisible(); }, 5000));
    ASSERT_TRUE(click(desktop, disconnect->disconnectButton()));
    ASSERT_TRUE(
        waitFor([&] { return model.state() == state::SetupModel::State::notConfigured(); }));
    EXPECT_EQ(model.settings().inspect().existingBaseURL, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/systemd/user" / unit));
    EXPECT_NE(manager->run({"is-active", unit}), 0);
    EXPECT_FALSE(config::ProxyHealthProbe(port, "127.0.0.1", 1, 0.1).isHealthy());
}

// The window as the app opens it, through the registry, once the model has read the settings:
// Return, typed on the X server, presses "Set up".
TEST(SetupWindowDesktopTest, ReturnOnTheNewWindowSetsUp) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none)) {
        GTEST_SKIP() << "Xvfb, dbus-daemon, xdotool or ImageMagick missing";
    }
    RealSetup real;
    if (!real.manager) {
        GTEST_SKIP() << "no systemd user manager can start here: " << real.whyNot;
    }
    real.enter();
    int argc = 1;
    char name[] = "ui_windows_desktop_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    real.makeModel();
    state::SetupModel& model = *real.model;
    model.refresh();
    ASSERT_TRUE(
        waitFor([&] { return model.state() == state::SetupModel::State::notConfigured(); }));

    WindowRegistry registry;
    registry.add(WindowRegistry::setupID, QString::fromUtf8(SetupWindow::title),
                 [&] { return new SetupView(model); });
    QWidget* window = registry.open(WindowRegistry::setupID);
    ASSERT_TRUE(real.desktop.waitForWindow("Set up Meterly", std::chrono::seconds(10)));
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }, 10'000));
    auto* view = window->findChild<SetupView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(
        waitFor([&] { return placed(real.desktop, view->flow()->button(Action::setUp)); }, 10'000));
    real.desktop.run({"xdotool", "key", "Return"});
    ASSERT_TRUE(
        waitFor([&] { return model.state() != state::SetupModel::State::notConfigured(); }, 5000))
        << "Return did not set Meterly up";
    ASSERT_TRUE(waitFor([&] { return !model.isBusy(); }, 150'000))
        << "still working\n"
        << real.manager->diagnostics(unit);
    EXPECT_EQ(model.state(), state::SetupModel::State::configured(real.port))
        << model.state().message << "\n"
        << real.manager->diagnostics(unit);
    EXPECT_TRUE(window->isVisible());
    // Take the connection out again, so that nothing stays running.
    model.disconnect();
    EXPECT_TRUE(waitFor([&] { return !model.isBusy(); }, 60'000));
}

} // namespace
} // namespace meterly::ui
