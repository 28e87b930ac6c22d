#include "support/LxqtPanel.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace meterly::testing {
namespace {

using namespace std::chrono_literals;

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
    const auto env = desktop_.environment({"PATH=/usr/bin:/bin", "HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home + "/config",
                                           "XDG_RUNTIME_DIR=" + home, "LANG=C.UTF-8"});
    if (!windowManager_.running()) {
        windowManager_.start({"openbox"}, env, config_.path() / "openbox.log", false);
    }
    panel_.start({"lxqt-panel"}, env, config_.path() / "panel.log", false);
    const bool hosts = std::find(options_.plugins.begin(), options_.plugins.end(),
                                 "statusnotifier") != options_.plugins.end();
    for (int attempt = 0; attempt < 200; ++attempt) {
        bool up = window().has_value();
        if (up && hosts) {
            const auto reply = desktop_.run({"dbus-send", "--session", "--print-reply",
                                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.NameHasOwner",
                                             "string:org.kde.StatusNotifierWatcher"});
            up = reply.find("boolean true") != std::string::npos;
        }
        if (up) {
            return;
        }
        if (!panel_.running()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("lxqt-panel did not come up: " + config_.read("panel.log"));
}

void LxqtPanel::stop() {
    panel_.stop();
}

std::optional<VirtualDesktop::Window> LxqtPanel::window() const {
    const auto found = desktop_.windows("^LXQt Panel$");
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

} // namespace meterly::testing
