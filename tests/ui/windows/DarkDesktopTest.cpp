// The windows on a dark Xfce desktop, as a real session sets it up: the dark GTK theme chosen in
// Xfce's settings (xfconf) and published by its settings daemon (xfsettingsd) over XSETTINGS,
// nothing set for Qt by hand. Qt's GTK platform theme reads it, and the settings window comes out
// dark.

#include "WindowsTestSupport.hpp"
#include "state/SettingsRoute.hpp"
#include "support/BackgroundProgram.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualDesktop.hpp"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace meterly::ui {
namespace {

using meterly::testing::BackgroundProgram;
using meterly::testing::TempDir;
using meterly::testing::VirtualDesktop;

const char* const settingsStore = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
const char* const settingsDaemon = "/usr/bin/xfsettingsd";
const char* const gsettingsStore = "/usr/libexec/dconf-service";
const char* const gtkTheme = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqgtk3.so";

TEST(DarkDesktopTest, TheSettingsWindowFollowsADarkXfceDesktop) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none) ||
        !std::filesystem::exists(settingsStore) || !std::filesystem::exists(settingsDaemon) ||
        !std::filesystem::exists(gsettingsStore) || !std::filesystem::exists(gtkTheme)) {
        GTEST_SKIP() << "Xvfb, xfconfd, xfsettingsd, dconf-service or Qt's GTK platform theme "
                        "(qt6-gtk-platformtheme) missing";
    }
    VirtualDesktop desktop({.tray = VirtualDesktop::Tray::none, .width = 1280, .height = 800});
    TempDir home("meterly-xfce");
    home.write("config/xfce4/xfconf/xfce-perchannel-xml/xsettings.xml",
               R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Net" type="empty">
    <property name="ThemeName" type="string" value="Adwaita-dark"/>
  </property>
</channel>
)");
    const auto environment = desktop.environment(
        {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
         "XDG_RUNTIME_DIR=" + home.path().string(), "XDG_CURRENT_DESKTOP=XFCE", "LANG=C.UTF-8"});
    BackgroundProgram store;
    store.start({settingsStore}, environment, home.path() / "xfconfd.log", false);
    // xfsettingsd 4.20 also keeps the GTK settings in GSettings, which a session holds in dconf;
    // when it cannot write there it publishes the default, light theme. The private bus starts
    // nothing by itself, so dconf's service is started here, as xfconfd is, and waited for.
    BackgroundProgram gsettings;
    gsettings.start({gsettingsStore}, environment, home.path() / "dconf-service.log", false);
    ASSERT_TRUE(desktop.waitForBusName("ca.desrt.dconf", std::chrono::seconds(10)))
        << home.read("dconf-service.log");
    BackgroundProgram daemon;
    daemon.start({settingsDaemon, "--no-daemon"}, environment, home.path() / "xfsettingsd.log",
                 false);
    // Published once GTK itself reads the dark theme from the display.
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
        return seen.find("Adwaita-dark") != std::string::npos;
    };
    for (int i = 0; i < 100 && !published(); ++i) {
        ::usleep(100'000);
    }
    ASSERT_TRUE(published()) << seen << home.read("xfsettingsd.log");

    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    ::unsetenv("GTK_THEME");
    int argc = 1;
    char name[] = "ui_dark_desktop_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);

    testing::SettingsScene scene;
    scene.show(state::SettingsPane::general);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.view.get()));
    const QImage shown = scene.view->grab().toImage();
    // The detail area's background, right of the sidebar, below the title.
    EXPECT_LT(QColor(shown.pixel(shown.width() - 10, shown.height() - 10)).lightness(), 100);
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        shown.save(QString::fromUtf8(folder) + "/settings-xfce-dark-desktop.png");
    }
}

} // namespace
} // namespace meterly::ui
