/*
 * Runs lxqt-panel under openbox on a virtual desktop, using a panel.conf that the constructor
 * writes into a temporary home. start() starts openbox once and polls the root window until a
 * manager claims the screen. It then launches the panel and polls until its window shows and, when
 * the statusnotifier plugin is listed, until the bus reports the panel's own pid as owner of the
 * watcher name. stop() ends only the panel, so start() can be called again while openbox keeps
 * running; the destructor stops both. Probes go through desktop_.run, and a runtime_error from it
 * is read as "not yet".
 */
#include "support/LxqtPanel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace meterly::testing {
namespace {

using namespace std::chrono_literals;

// Only these two folders are checked; PATH is not consulted.
bool installed(const char* program) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/"}) {
        if (::access((std::string(folder) + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool LxqtPanel::available() {
    return installed("lxqt-panel") && installed("openbox");
}

LxqtPanel::LxqtPanel(const VirtualDesktop& desktop, Options options)
    : desktop_(desktop), options_(std::move(options)) {
    std::string plugins;
    std::string sections;
    for (const auto& plugin : options_.plugins) {
        // Plugins are joined with ", " and each gets its own section naming its type:
        // {"statusnotifier"} gives plugins=statusnotifier and one [statusnotifier] section.
        plugins += (plugins.empty() ? "" : ", ") + plugin;
        sections += "\n[" + plugin + "]\ntype=" + plugin + "\n";
    }
    config_.write("config/lxqt/panel.conf",
                  "[General]\n__userfile__=true\npanels=panel1\n\n[panel1]\nplugins=" + plugins +
                      "\nposition=" + options_.position +
                      "\nalignment=-1\npanelSize=" + std::to_string(options_.height) +
                      "\niconSize=" + std::to_string(options_.iconSize) +
                      "\nlineCount=1\nwidth=100\nwidth-percent=true\nhidable=false\n" + sections);
}

LxqtPanel::~LxqtPanel() {
    panel_.stop();
    windowManager_.stop();
}

void LxqtPanel::start() {
    const auto home = config_.path().string();
    std::vector<std::string> variables = {"PATH=/usr/bin:/bin", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/config",
                                          "XDG_RUNTIME_DIR=" + home, "LANG=C.UTF-8"};
    // env is built before LD_PRELOAD is added, so openbox never gets the preload; only panelEnv
    // carries it.
    const auto env = desktop_.environment(variables);
    if (options_.hostHearsLate) {
        variables.push_back("LD_PRELOAD=" METERLY_LXQT_WATCHER_HOLD);
    }
    const auto panelEnv = desktop_.environment(variables);
    // openbox is started only when it is not already running, so it stays up across panel
    // restarts.
    if (!windowManager_.running()) {
        windowManager_.start({"openbox"}, env, config_.path() / "openbox.log", false);
    }
    // A panel that starts before the window manager has taken the screen may never show its
    // window: it goes on once the manager says it is there.
    const auto managerDeadline = std::chrono::steady_clock::now() + 120s;
    while (!windowManagerReady()) {
        if (!windowManager_.running() || std::chrono::steady_clock::now() >= managerDeadline) {
            throw std::runtime_error("openbox did not come up: " + config_.read("openbox.log"));
        }
        std::this_thread::sleep_for(100ms);
    }
    const bool hosts = std::find(options_.plugins.begin(), options_.plugins.end(),
                                 "statusnotifier") != options_.plugins.end();
    // Waited for as long as the panel runs: how long it takes to come up depends on how busy
    // the machine is. The limit only keeps a panel that hangs from holding the test forever.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Both launches share one deadline. A panel that exits early is launched once more, while one
    // still running at the deadline ends the loop without a relaunch and falls through to the
    // error.
    for (int launch = 0; launch < 2; ++launch) {
        panel_.start({"lxqt-panel"}, panelEnv, config_.path() / "panel.log", false);
        while (panel_.running() && std::chrono::steady_clock::now() < deadline) {
            if (window().has_value() && (!hosts || ownsWatcher())) {
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (panel_.running()) {
            break;
        }
    }
    // The message tells whether the window exists and who owns the watcher, then appends the
    // panel's log.
    throw std::runtime_error(
        std::string("lxqt-panel did not come up (") +
        (window().has_value() ? "its window is there" : "no window") +
        (hosts ? (ownsWatcher() ? ", owns the watcher" : ", watcher owner " + watcherOwner())
               : "") +
        "): " + config_.read("panel.log"));
}

bool LxqtPanel::windowManagerReady() const {
    // Any failure of xprop counts as not ready yet, so the caller keeps polling until its
    // deadline.
    try {
        // The window a manager names on the root window once it manages the screen.
        return desktop_.run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
               std::string::npos;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::optional<long> LxqtPanel::watcherOwnerPid() const {
    try {
        const auto reply = desktop_.run({"dbus-send", "--session", "--print-reply",
                                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                         "string:org.kde.StatusNotifierWatcher"});
        // The pid follows "uint32 ", which is 7 characters long: for a reply ending in "uint32
        // 4321", atol reads 4321.
        const auto at = reply.find("uint32 ");
        if (at != std::string::npos) {
            return std::atol(reply.c_str() + at + 7);
        }
    } catch (const std::runtime_error&) {
        // No owner yet.
    }
    return std::nullopt;
}

std::string LxqtPanel::watcherOwner() const {
    const auto owner = watcherOwnerPid();
    return (owner ? std::to_string(*owner) : std::string("none")) + " (panel " +
           std::to_string(panel_.pid()) + ")";
}

bool LxqtPanel::ownsWatcher() const {
    const auto owner = watcherOwnerPid();
    // Compares against the current panel's pid, so a name still held by a panel just stopped does
    // not count.
    return owner && *owner == panel_.pid();
}

void LxqtPanel::stop() {
    panel_.stop();
}

std::optional<VirtualDesktop::Window> LxqtPanel::window() const {
    const auto found = desktop_.windows("^LXQt Panel$");
    // Only a window titled exactly "LXQt Panel" counts; when several match, the first is returned.
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

} // namespace meterly::testing
