#include "support/XfcePanel.hpp"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace meterly::testing {
namespace {

using namespace std::chrono_literals;

const char* const xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

// The work area's height, as the root window's _NET_WORKAREA gives it ("x, y, w, h, ...").
std::optional<int> workAreaHeight(const VirtualDesktop& desktop) {
    const auto reply = desktop.run({"xprop", "-root", "_NET_WORKAREA"});
    const auto equals = reply.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (std::sscanf(reply.c_str() + equals + 1, " %d, %d, %d, %d", &x, &y, &width, &height) != 4) {
        return std::nullopt;
    }
    return height;
}

} // namespace

bool XfcePanel::available() {
    return ::access("/usr/bin/xfce4-panel", X_OK) == 0 && ::access("/usr/bin/xfwm4", X_OK) == 0 &&
           ::access(xfconfd, X_OK) == 0;
}

XfcePanel::XfcePanel(const VirtualDesktop& desktop, Options options)
    : desktop_(desktop), options_(std::move(options)) {
    // Snap positions of xfce4-panel: 6 is the top left corner, 8 the bottom left one; a panel as
    // long as the screen then lies across the whole edge.
    const std::string snap = options_.position == "Top" ? "6" : "8";
    config_.write("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                  R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=)" +
                      snap + R"(;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value=")" +
                      std::to_string(options_.height) + R"("/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)");
    if (options_.dpi > 0) {
        config_.write("config/xfce4/xfconf/xfce-perchannel-xml/xsettings.xml",
                      R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Gdk" type="empty">
    <property name="WindowScalingFactor" type="int" value=")" +
                          std::to_string(options_.windowScalingFactor) + R"("/>
  </property>
  <property name="Xft" type="empty">
    <property name="DPI" type="int" value=")" +
                          std::to_string(options_.dpi) + R"("/>
  </property>
</channel>
)");
    }
}

XfcePanel::~XfcePanel() {
    panel_.stop();
    windowManager_.stop();
    xsettings_.stop();
    settings_.stop();
}

void XfcePanel::start() {
    const auto home = config_.path().string();
    const auto env = desktop_.environment({"PATH=/usr/bin:/bin", "HOME=" + home,
                                           "XDG_CONFIG_HOME=" + home + "/config",
                                           "XDG_RUNTIME_DIR=" + home, "LANG=C.UTF-8"});
    const auto before = workAreaHeight(desktop_);
    settings_.start({xfconfd}, env, config_.path() / "xfconfd.log", false);
    if (options_.dpi > 0) {
        xsettings_.start({"xfsettingsd", "--disable-wm-check"}, env,
                         config_.path() / "xfsettingsd.log", false);
        // The panel reads its scale once, as it starts: wait until the daemon publishes it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (desktop_.run({"xprop", "-root", "RESOURCE_MANAGER"}).find("Xft.dpi") !=
                std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    windowManager_.start({"xfwm4", "--compositor=off"}, env, config_.path() / "xfwm4.log", false);
    panel_.start({"xfce4-panel"}, env, config_.path() / "panel.log", false);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto now = workAreaHeight(desktop_);
        if (now && window() && (!before || *now < *before)) {
            return;
        }
        if (!panel_.running() || !windowManager_.running()) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("xfce4-panel did not come up: " + config_.read("panel.log") +
                             config_.read("xfwm4.log"));
}

std::optional<VirtualDesktop::Window> XfcePanel::window() const {
    const auto found = desktop_.windows("^xfce4-panel$");
    for (const auto& window : found) {
        if (window.width > 1 && window.height > 1) {
            return window;
        }
    }
    return std::nullopt;
}

} // namespace meterly::testing
