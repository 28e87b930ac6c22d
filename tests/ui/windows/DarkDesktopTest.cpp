// The windows on a dark GNOME desktop on X, as a real session sets it up: the dark GTK theme chosen
// in GSettings and published by the settings daemon (gsd-xsettings) over XSETTINGS, nothing set
// for Qt by hand. Qt's GTK platform theme reads it, and the settings window comes out dark.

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

extern char** environ;

namespace meterly::ui {
namespace {

using meterly::testing::BackgroundProgram;
using meterly::testing::TempDir;
using meterly::testing::VirtualDesktop;

const char* const settingsDaemon = "/usr/libexec/gsd-xsettings";
const char* const gtkTheme = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platformthemes/libqgtk3.so";

TEST(DarkDesktopTest, TheSettingsWindowFollowsADarkGnomeDesktop) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none) ||
        !std::filesystem::exists(settingsDaemon) || !std::filesystem::exists(gtkTheme)) {
        GTEST_SKIP() << "Xvfb, gsd-xsettings or Qt's GTK platform theme (qt6-gtk-platformtheme) "
                        "missing";
    }
    VirtualDesktop desktop({.tray = VirtualDesktop::Tray::none, .width = 1280, .height = 800});
    TempDir home("meterly-gnome");
    home.write("config/glib-2.0/settings/keyfile",
               "[org/gnome/desktop/interface]\ngtk-theme='Adwaita-dark'\n"
               "color-scheme='prefer-dark'\n");
    std::vector<std::string> inherited{"PATH=/usr/bin:/bin",
                                       "HOME=" + home.path().string(),
                                       "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                       "GSETTINGS_BACKEND=keyfile",
                                       "XDG_CURRENT_DESKTOP=GNOME",
                                       "LANG=C.UTF-8"};
    BackgroundProgram daemon;
    daemon.start({settingsDaemon}, desktop.environment(inherited), home.path() / "gsd.log", false);
    const auto published = [&] {
        return desktop
                   .run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.gnome.SettingsDaemon.XSettings"})
                   .find("boolean true") != std::string::npos;
    };
    for (int i = 0; i < 100 && !published(); ++i) {
        ::usleep(100'000);
    }
    ASSERT_TRUE(published()) << home.read("gsd.log");

    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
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
        shown.save(QString::fromUtf8(folder) + "/settings-gnome-dark-desktop.png");
    }
}

} // namespace
} // namespace meterly::ui
