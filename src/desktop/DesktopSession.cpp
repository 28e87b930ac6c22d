#include "desktop/DesktopSession.hpp"

#include "desktop/GnomeShellVersion.hpp"
#include "desktop/KWinOutputs.hpp"
#include "desktop/KdeGlobals.hpp"
#include "desktop/MutterMonitors.hpp"
#include "desktop/PointerFinder.hpp"
#include "desktop/ScreenMap.hpp"
#include "desktop/SwayWorkAreas.hpp"
#include "desktop/TrayClickPoint.hpp"
#include "desktop/X11Settings.hpp"
#include "desktop/X11WindowHints.hpp"
#include "desktop/X11WorkAreas.hpp"

#include <QGuiApplication>
#include <QString>
#include <cstdlib>

namespace meterly::ui {
namespace {

bool isSet(const core::EnvironmentLookup& environment, const char* name) {
    const auto value = environment(name);
    return value.has_value() && !value->empty();
}

} // namespace

std::optional<std::string>
DesktopSession::qtPlatformFor(const core::EnvironmentLookup& environment) {
    if (isSet(environment, "QT_QPA_PLATFORM") || !isSet(environment, "WAYLAND_DISPLAY") ||
        !isSet(environment, "DISPLAY")) {
        return std::nullopt;
    }
    return "xcb";
}

void DesktopSession::keepScreenReadersInReach() {
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Qt reads this once it finds the accessibility bus; a value the user set stays.
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 0);
#endif
}

DesktopSession::DesktopSession(const core::EnvironmentLookup& environment, QDBusConnection bus,
                               state::Worker& files)
    : environment_(environment), files_(files),
      shellVersion_(std::make_unique<GnomeShellVersion>(bus)) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xDisplay_ = environment("DISPLAY").value_or(std::string());
    }
    DesktopProfile::Seen seen;
    seen.x11 = xDisplay_.has_value();
    seen.wayland = isSet(environment, "WAYLAND_DISPLAY");
    seen.windowManager = seen.x11 ? X11WindowHints::windowManagerName() : std::string();
    profile_ = DesktopProfile::of(seen);
    // Plasma's click points are in the device pixels of KWin's outputs, GNOME Shell's on
    // mutter's stage.
    if (profile_.compositor == DesktopProfile::Compositor::kde) {
        kwinOutputs_ = std::make_unique<KWinOutputs>(bus);
        readPlasmaSettings();
    } else if (profile_.compositor == DesktopProfile::Compositor::gnome) {
        mutterMonitors_ = std::make_unique<MutterMonitors>(bus);
    }
    if (profile_.workArea == DesktopProfile::WorkArea::swayIpc) {
        swayAreas_ = std::make_unique<SwayWorkAreas>(
            QString::fromStdString(environment("SWAYSOCK").value_or(std::string())));
    }
}

DesktopSession::~DesktopSession() {
    *alive_ = false;
}

void DesktopSession::readPlasmaSettings() {
    files_.run(
        [environment = environment_] {
            // Plasma's own default where no file sets it.
            return KdeGlobals::readXwaylandClientsScale(environment).value_or(true);
        },
        [this, alive = alive_](state::Outcome<bool> read) {
            if (*alive && read.ok()) {
                plasmaScalesPoints_ = read.get();
            }
        });
}

HostPoint DesktopSession::clickPoint(QPoint point, const std::string& host,
                                     const std::vector<Screen>& screens) {
    DesktopProfile::XScaling scaling = DesktopProfile::XScaling::unknown;
    DesktopProfile::PlasmaTray plasma;
    if (kwinOutputs_ != nullptr) {
        scaling = kwinOutputs_->xScaling(screens);
        plasma = {kwinOutputs_->majorVersion(), plasmaScalesPoints_};
        // Read again for the next click: the user may have changed it.
        readPlasmaSettings();
    }
    const auto units = profile_.pointUnits(host, scaling, plasma);
    // Read at each click: the user may change the scale while the app runs.
    const int gtkScale = units == DesktopProfile::PointUnits::gtkLogicalPixels && xDisplay_
                             ? X11Settings::windowScalingFactor()
                             : 1;
    // The compositor's monitors in the units its tray host's points come in (KWin's outputs in
    // device pixels for Plasma's, mutter's stage for GNOME Shell's); none where the hosts pass
    // the X root's points.
    std::function<std::vector<ScreenMap::Output>()> outputs;
    if (kwinOutputs_ != nullptr) {
        outputs = [this] { return kwinOutputs_->outputs(); };
    } else if (mutterMonitors_ != nullptr) {
        outputs = [this] { return mutterMonitors_->outputs(); };
    }
    return TrayClickPoint::toApp(point, units, outputs, screens, gtkScale);
}

std::vector<Screen> DesktopSession::screens() {
    // Read again each time: a panel may have moved, and a root property is read at once.
    auto screens = xDisplay_ ? X11WorkAreas::withAreas(ScreenMap::current(), X11WorkAreas::read())
                             : ScreenMap::current();
    if (kwinOutputs_ != nullptr) {
        // Floating panels reach beyond the room they reserve.
        return ScreenMap::withPanelOverhang(std::move(screens),
                                            profile_.panelOverhang(kwinOutputs_->majorVersion()));
    }
    if (swayAreas_ == nullptr) {
        return screens;
    }
    screens = swayAreas_->applied(std::move(screens));
    // Asked again for the next time (a bar may have moved).
    swayAreas_->refresh();
    return screens;
}

DesktopSeam::TrayClick DesktopSession::trayClick(QPoint point, const std::string& host) {
    TrayClick click;
    click.screens = screens();
    click.point = clickPoint(point, host, click.screens);
    click.pointer = pointer();
    return click;
}

std::optional<QPoint> DesktopSession::pointer() const {
    if (!profile_.pointerReadable) {
        return std::nullopt;
    }
    return ScreenMap::pointer();
}

void DesktopSession::findPointer(std::function<void(std::optional<QPoint>)> done) {
    if (profile_.pointerReadable) {
        done(ScreenMap::pointer());
        return;
    }
    if (pointerFinder_ == nullptr) {
        pointerFinder_ = std::make_unique<PointerFinder>();
    }
    pointerFinder_->find(std::move(done));
}

std::function<void(std::function<void(int major)>)> DesktopSession::shellVersion() {
    return [this](std::function<void(int major)> done) { shellVersion_->major(std::move(done)); };
}

} // namespace meterly::ui
