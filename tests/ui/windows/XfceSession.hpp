#pragma once

#include "support/BackgroundProgram.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace meterly::ui::testing {

using meterly::testing::BackgroundProgram;
using meterly::testing::TempDir;
using meterly::testing::VirtualDesktop;

inline const char* const settingsStore = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
inline const char* const settingsDaemon = "/usr/bin/xfsettingsd";
inline const char* const gsettingsStore = "/usr/libexec/dconf-service";
inline const char* const gtkTheme =
    "/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqgtk3.so";

// An Xfce session on a virtual X server with `theme` as its GTK theme, chosen in Xfce's settings
// and published by its settings daemon, nothing set for Qt by hand. Its environment is this
// process's once `enter` is called.
struct XfceSession {
    VirtualDesktop desktop{{.tray = VirtualDesktop::Tray::none, .width = 1280, .height = 800}};
    TempDir home{"meterly-xfce"};
    BackgroundProgram store;
    BackgroundProgram gsettings;
    BackgroundProgram daemon;

    static bool available() {
        return VirtualDesktop::available(VirtualDesktop::Tray::none) &&
               std::filesystem::exists(settingsStore) && std::filesystem::exists(settingsDaemon) &&
               std::filesystem::exists(gsettingsStore) && std::filesystem::exists(gtkTheme);
    }

    // Starts the settings and waits until GTK reads `theme` from the display.
    ::testing::AssertionResult start(const std::string& theme) {
        home.write("config/xfce4/xfconf/xfce-perchannel-xml/xsettings.xml",
                   R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Net" type="empty">
    <property name="ThemeName" type="string" value=")" +
                       theme + R"("/>
  </property>
</channel>
)");
        const auto environment =
            desktop.environment({"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                 "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                 "XDG_RUNTIME_DIR=" + home.path().string(),
                                 "XDG_CURRENT_DESKTOP=XFCE", "LANG=C.UTF-8"});
        store.start({settingsStore}, environment, home.path() / "xfconfd.log", false);
        // xfsettingsd 4.20 also keeps the GTK settings in GSettings, which a session holds in
        // dconf; when it cannot write there it publishes the default, light theme. The private
        // bus starts nothing by itself, so dconf's service is started here, as xfconfd is, and
        // waited for.
        gsettings.start({gsettingsStore}, environment, home.path() / "dconf-service.log", false);
        if (!desktop.waitForBusName("ca.desrt.dconf", std::chrono::seconds(10))) {
            return ::testing::AssertionFailure() << home.read("dconf-service.log");
        }
        daemon.start({settingsDaemon, "--no-daemon"}, environment, home.path() / "xfsettingsd.log",
                     false);
        // Published once GTK itself reads the theme from the display.
        std::string seen;
        const auto published = [&] {
            try {
                seen = desktop.run({"/usr/bin/python3", "-c",
                                    "import gi; gi.require_version('Gtk', '3.0'); "
                                    "from gi.repository import Gtk; "
                                    "print(Gtk.Settings.get_default().props.gtk_theme_name)"});
            } catch (const std::exception& failure) {
                seen = failure.what();
            }
            return seen == theme + "\n";
        };
        for (int i = 0; i < 100 && !published(); ++i) {
            ::usleep(100'000);
        }
        if (!published()) {
            return ::testing::AssertionFailure() << seen << home.read("xfsettingsd.log");
        }
        return ::testing::AssertionSuccess();
    }

    void enter() {
        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
        ::unsetenv("QT_QPA_PLATFORMTHEME");
        ::unsetenv("GTK_THEME");
    }
};

// The settings window's detail area's background, right of the sidebar, below the title.
inline int paneLightness(QWidget& view) {
    const QImage shown = view.grab().toImage();
    return QColor(shown.pixel(shown.width() - 10, shown.height() - 10)).lightness();
}

// How much lighter the settings sidebar is than the detail area beside it (below the entries);
// negative where it is darker.
inline int sidebarLift(QWidget& view) {
    const QImage shown = view.grab().toImage();
    return QColor(shown.pixel(90, shown.height() - 10)).lightness() -
           QColor(shown.pixel(shown.width() - 10, shown.height() - 10)).lightness();
}

} // namespace meterly::ui::testing
