#pragma once

#include "core/Environment.hpp"
#include "desktop/DesktopProfile.hpp"
#include "desktop/DesktopSeam.hpp"
#include "desktop/HostPoint.hpp"
#include "desktop/Screen.hpp"
#include "state/Worker.hpp"

#include <QDBusConnection>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterly::ui {

class GnomeShellVersion;
class KWinOutputs;
class PointerFinder;
class MutterMonitors;
class SwayWorkAreas;

// The desktop session the app runs in, read once Qt runs: its profile, and the readers that the
// profile calls for, so that the rest of the app asks for what it needs and never which desktop
// this is: the screens with the part that panels leave free (sway's bars are known to sway
// alone), and the compositor's monitors that its tray host's click points are measured on.
class DesktopSession : public DesktopSeam {
public:
    // The Qt platform the app asks for: "xcb" in a Wayland session that has XWayland (only an X
    // client may place its own popup beside the tray icon), unless the user chose one in
    // QT_QPA_PLATFORM; none leaves the choice to Qt. Asked before Qt starts.
    static std::optional<std::string> qtPlatformFor(const core::EnvironmentLookup& environment);

    // Lets a screen reader that starts after the app still find it. Qt 6.4 asks once, as it
    // starts, whether one runs, and joins the accessibility bus only then; there the app joins
    // it whenever the bus is up, as GTK's apps do. Later Qt follows the switch by itself. Called
    // before Qt starts.
    static void keepScreenReadersInReach();

    // `bus` is the session bus, over which the compositors tell their monitors; `files` reads
    // the desktop's settings off the main thread.
    DesktopSession(const core::EnvironmentLookup& environment, QDBusConnection bus,
                   state::Worker& files);
    ~DesktopSession() override;
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const DesktopProfile& profile() const { return profile_; }
    // The X display the app is on (where an XEmbed tray may be); none when Qt is not on X.
    const std::optional<std::string>& xDisplay() const { return xDisplay_; }

    // The app's screens, the primary first, each with the part that panels leave free as this
    // desktop tells it.
    std::vector<Screen> screens() override;
    TrayClick trayClick(QPoint point, const std::string& host) override;
    // The point the tray host `host` (its /proc/<pid>/comm) passed with a click, in the app's
    // coordinates on `screens`.
    HostPoint clickPoint(QPoint point, const std::string& host, const std::vector<Screen>& screens);
    // Where the pointer is, where it can be read at once (plain X11); none elsewhere.
    std::optional<QPoint> pointer() const override;
    // Gives where the pointer is to `done` (none when it cannot be found): at once where it can
    // be read, else once the app's clear windows over the screens hear of it (XWayland).
    void findPointer(std::function<void(std::optional<QPoint>)> done) override;
    // Gives the desktop shell's major version to its callback once known (0 when no shell
    // answers): what its tray host does with a click on the item depends on it.
    std::function<void(std::function<void(int major)>)> shellVersion();

private:
    void readPlasmaSettings();

    core::EnvironmentLookup environment_;
    state::Worker& files_;
    DesktopProfile profile_;
    std::optional<bool> plasmaScalesPoints_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::string> xDisplay_;
    std::unique_ptr<KWinOutputs> kwinOutputs_;
    std::unique_ptr<MutterMonitors> mutterMonitors_;
    std::unique_ptr<SwayWorkAreas> swayAreas_;
    std::unique_ptr<GnomeShellVersion> shellVersion_;
    std::unique_ptr<PointerFinder> pointerFinder_;
};

} // namespace meterly::ui
