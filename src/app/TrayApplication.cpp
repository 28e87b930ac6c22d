#include "app/TrayApplication.hpp"

#include "app/ProxyEndpoint.hpp"
#include "config/AppVersion.hpp"
#include "config/ClaudeSettingsFile.hpp"
#include "config/PortSelector.hpp"
#include "desktop/DesktopSession.hpp"
#include "desktop/TrayItem.hpp"
#include "history/UsageHistoryStore.hpp"
#include "proxy/StatusClient.hpp"
#include "state/BlockingWorker.hpp"
#include "state/DiagnosticsRefresh.hpp"
#include "state/LoginItem.hpp"
#include "state/NotifySendFallback.hpp"
#include "state/PollingUsageSource.hpp"
#include "state/PreferencesSaveNotice.hpp"
#include "state/ProxyDiagnosticsReader.hpp"
#include "state/SettingsRoute.hpp"
#include "state/SetupModel.hpp"
#include "state/TextFormatter.hpp"
#include "state/UsageViewModel.hpp"
#include "ui/platform/DBusNotificationCentre.hpp"
#include "ui/platform/DesktopActions.hpp"
#include "ui/platform/QtMainExecutor.hpp"
#include "ui/platform/QuitOnTermination.hpp"
#include "ui/scene/MeterlyApp.hpp"
#include "ui/scene/WindowRegistry.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/setup/SetupView.hpp"
#include "ui/theme/AppIcon.hpp"
#include "ui/theme/ColourSchemeFollower.hpp"
#include "ui/update/UpdateStateOffer.hpp"
#include "update/LaunchHealth.hpp"
#include "update/UpdateStateFactory.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <filesystem>
#include <memory>
#include <system_error>

namespace meterly::app {
namespace {

constexpr core::Seconds pollInterval = 2;
constexpr core::Seconds historyRetention = 2'592'000;

// Qt's command line, kept for the life of the application as Qt requires. The platform goes in
// as an argument, not the environment, so that programs the app starts make their own choice.
struct QtCommandLine {
    int argc = 1;
    char** argv = nullptr;
};

QtCommandLine qtCommandLine(const core::EnvironmentLookup& environment) {
    static char name[] = "meterly";
    static char platformOption[] = "-platform";
    static char platform[] = "xcb";
    static char* argv[] = {name, platformOption, platform, nullptr};
    if (ui::DesktopSession::qtPlatformFor(environment) == "xcb") {
        return {3, argv};
    }
    argv[1] = nullptr;
    return {1, argv};
}

void nameTheApplication() {
    QApplication::setApplicationName(QStringLiteral("Meterly"));
    QApplication::setDesktopFileName(QStringLiteral("meterly"));
    QApplication::setWindowIcon(ui::AppIcon::icon());
    // A tray app: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void quitSoon() {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// What the tray application is made of, kept for the life of the process and made in this order
// once Qt runs: the workers, the models, the desktop seam and the windows, then the application
// scene (MeterlyApp).
class Composition {
public:
    Composition(const AppLaunch& launch, state::UpdateCheckStore& defaults);

    // Starts the scene and runs the event loop until the app quits.
    int exec();

private:
    state::SetupModel::Options setupOptions();
    void registerWindows();
    ui::SettingsView* makeSettingsView();
    ui::MeterlyApp::Services startUpServices();
    ui::TrayItem::Options trayOptions();

    const AppLaunch& launch_;
    const core::EnvironmentLookup& environment_;
    const std::filesystem::path& home_;
    state::UpdateCheckStore& defaults_;
    ui::QtMainExecutor main_;
    state::BlockingWorker installerWorker_{main_};
    state::BlockingWorker desktopWorker_{main_};
    // The proxy's status is read here, one reading at a time.
    state::BlockingWorker statusWorker_{main_};
    // The settings window's diagnostics; restarts of the agent go to the installer's worker.
    state::BlockingWorker diagnosticsWorker_{main_};
    // Alerts go to the desktop's notification server, else through notify-send.
    ui::DBusNotificationCentre centre_;
    state::NotifySendFallback fallback_{environment_};
    std::shared_ptr<update::UpdateState> updates_;
    ui::UpdateStateOffer offer_{*updates_};
    state::UsageViewModel usage_;
    // A change the user makes that cannot be saved is told where it was made.
    state::PreferencesSaveNotice preferencesSaving_{main_, defaults_};
    state::SetupModel setup_;
    ui::DesktopActions desktop_{desktopWorker_, environment_, home_};
    std::shared_ptr<const state::TextFormatter> texts_ =
        std::make_shared<const state::TextFormatter>(environment_);
    ui::DesktopSession session_{environment_, QDBusConnection::sessionBus(), desktopWorker_};
    // The app's item in the tray: for the StatusNotifierItem watcher on the session bus or, on
    // X, the XEmbed tray of the display.
    std::unique_ptr<ui::TrayItem> trayItem_ =
        ui::TrayItem::make(QDBusConnection::sessionBus(), session_.xDisplay(), trayOptions());
    ui::WindowRegistry windows_;
    // Made last; the windows, made on first opening, come after it.
    std::unique_ptr<ui::MeterlyApp> scene_;
};

Composition::Composition(const AppLaunch& launch, state::UpdateCheckStore& defaults)
    : launch_(launch), environment_(launch.environment), home_(launch.homeDirectory),
      defaults_(defaults),
      updates_(update::UpdateStateFactory::standard(main_, defaults, launch.executablePath,
                                                    launch.homeDirectory, launch.environment)),
      usage_(main_, defaults, centre_, fallback_, updates_),
      setup_(installerWorker_, config::ClaudeSettingsFile::standard(home_, environment_),
             state::SetupModel::bundledInstaller(home_, environment_), true, setupOptions()) {
    registerWindows();
    scene_ = std::make_unique<ui::MeterlyApp>(ui::MeterlyApp::Models{usage_, setup_, &offer_},
                                              startUpServices(), windows_, desktop_, desktopWorker_,
                                              *trayItem_);
}

state::SetupModel::Options Composition::setupOptions() {
    // Once an update has swapped the bundle, this copy leaves the proxy's service to the new one.
    state::SetupModel::Options options;
    options.bundleReplaced = [this] { return updates_->bundleReplaced(); };
    return options;
}

void Composition::registerWindows() {
    windows_.add(ui::SetupWindow::id, QString::fromUtf8(ui::SetupWindow::title),
                 [this] { return new ui::SetupView(setup_); });
    windows_.add(ui::SettingsWindow::id, QString::fromUtf8(ui::SettingsWindow::title),
                 [this] { return makeSettingsView(); });
}

ui::SettingsView* Composition::makeSettingsView() {
    ui::SettingsView::Services settings{
        std::make_shared<state::LoginItem>(state::LoginItem::running(home_)),
        state::DiagnosticsRefresh::standard(
            state::ProxyDiagnosticsReader::standard(home_, environment_), diagnosticsWorker_,
            installerWorker_, setup_, [this] { return usage_.lastTrafficAt(); }),
        [this](const QString& path) { desktop_.revealFile(path); },
        QString::fromStdString(config::AppVersion::current()),
        [this] { return updates_->currentVersion(); },
        {}};
    settings.updates.state = updates_.get();
    settings.updates.offer = &offer_;
    settings.updates.texts = texts_;
    settings.updates.now = [this] { return usage_.now(); };
    settings.updates.bannerActions = scene_->bannerActions();
    settings.preferencesSaving = &preferencesSaving_;
    return new ui::SettingsView(usage_, setup_, state::SettingsRoute::shared(), main_,
                                installerWorker_, texts_, std::move(settings));
}

ui::MeterlyApp::Services Composition::startUpServices() {
    ui::MeterlyApp::Services services;
    services.explicitPort = ProxyEndpoint::explicitPort(launch_.arguments, environment_);
    services.configuredPort = [home = home_, environment = environment_] {
        return ProxyEndpoint::configuredPort(home, environment);
    };
    services.defaultPort = [environment = environment_] {
        return config::PortSelector::defaultPort(environment);
    };
    services.recordReachedMenuBar = [this] {
        update::LaunchHealth(defaults_).recordReachedMenuBar();
    };
    services.makeSource = [this](std::uint16_t port) {
        return std::make_shared<state::PollingUsageSource>(
            main_, statusWorker_, proxy::StatusClient(port, "127.0.0.1"), pollInterval);
    };
    services.makeHistoryStore = [home = home_, environment = environment_] {
        return std::make_shared<history::UsageHistoryStore>(
            history::UsageHistoryStore::defaultRoot(environment, home), historyRetention, home);
    };
    services.relaunchAfterUpdate = [relaunch = launch_.relaunchAfterUpdate] {
        relaunch(&quitSoon);
    };
    services.quit = &quitSoon;
    services.isDirectory = [](const std::string& path) {
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    };
    services.timers = &main_;
    services.tray = trayOptions();
    return services;
}

ui::TrayItem::Options Composition::trayOptions() {
    ui::TrayItem::Options options;
    options.desktop = session_.profile();
    options.seam = &session_;
    options.shellMajor = session_.shellVersion();
    return options;
}

int Composition::exec() {
    scene_->start();
    const int status = QApplication::exec();
    usage_.stop();
    return status;
}

} // namespace

int TrayApplication::run(const AppLaunch& launch, state::UpdateCheckStore& defaults) {
    QtCommandLine commandLine = qtCommandLine(launch.environment);
    ui::DesktopSession::keepScreenReadersInReach();
    QApplication application(commandLine.argc, commandLine.argv);
    nameTheApplication();
    ui::QuitOnTermination quitOnTermination;
    // Before any window: the desktop's light or dark preference, where it states one.
    ui::ColourSchemeFollower colourScheme(QDBusConnection::sessionBus());
    Composition app(launch, defaults);
    return app.exec();
}

} // namespace meterly::app
