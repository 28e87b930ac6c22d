#pragma once

#include "support/BackgroundProgram.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"

#include <optional>
#include <string>
#include <vector>

namespace meterly::testing {

// lxqt-panel on a virtual desktop, as LXQt users run it: openbox as the window manager and a
// panel with only the plugins given (by default just "statusnotifier", which owns the
// StatusNotifierItem watcher's name on the desktop's bus and draws the items it shows). The panel
// starts and stops on demand, so that a test can start the app before it or restart it; openbox
// runs from the first start until the fixture is destroyed.
class LxqtPanel {
public:
    struct Options {
        std::vector<std::string> plugins = {"statusnotifier"};
        // "Top", "Bottom", "Left" or "Right".
        std::string position = "Top";
        int height = 32;
        int iconSize = 22;
        // The panel's host connects to its watcher a second late, after an item that registers
        // as soon as the watcher's name appears (see lxqt_watcher_hold.cpp).
        bool hostHearsLate = false;
    };

    // True when lxqt-panel and openbox are installed.
    static bool available();

    LxqtPanel(const VirtualDesktop& desktop, Options options);
    explicit LxqtPanel(const VirtualDesktop& desktop) : LxqtPanel(desktop, Options{}) {}
    ~LxqtPanel();
    LxqtPanel(const LxqtPanel&) = delete;
    LxqtPanel& operator=(const LxqtPanel&) = delete;

    // Starts the panel and waits until its window is mapped and, with the statusnotifier plugin,
    // until this panel's own process owns the watcher's name (not a panel just stopped, whose
    // name the bus may not have let go of yet). A panel that ends before that is started once
    // more. Throws std::runtime_error when it does not come up.
    void start();
    // Ends the panel (its watcher's name goes with it).
    void stop();

    // The panel's window on the screen, while it is mapped.
    std::optional<VirtualDesktop::Window> window() const;

private:
    // Whether the watcher's name belongs to the running panel's process.
    bool ownsWatcher() const;
    std::optional<long> watcherOwnerPid() const;
    std::string watcherOwner() const;
    bool windowManagerReady() const;

    const VirtualDesktop& desktop_;
    Options options_;
    TempDir config_{"meterly-lxqt"};
    BackgroundProgram windowManager_;
    BackgroundProgram panel_;
};

} // namespace meterly::testing
