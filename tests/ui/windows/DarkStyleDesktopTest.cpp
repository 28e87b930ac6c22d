// The dark style a desktop states in its portal over a light GTK theme, as GNOME 42 and later do
// (GNOME's Dark style leaves the GTK theme Adwaita), on a virtual X server with the GTK theme
// published by Xfce's settings daemon and Qt's GTK platform theme reading it. A process of its
// own: GTK keeps the first theme it read for the rest of the process.

#include "WindowsTestSupport.hpp"
#include "XfceSession.hpp"
#include "state/SettingsRoute.hpp"
#include "support/FakeAppearancePortal.hpp"
#include "ui/theme/ColourSchemeFollower.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QPalette>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using meterly::testing::FakeAppearancePortal;

// A stand-in portal on the session's bus asks for dark, then the user picks the light style while
// the app runs.
TEST(DarkStyleDesktopTest, TheWindowsFollowTheDesktopsDarkStyleOverALightGtkTheme) {
    if (!testing::XfceSession::available()) {
        GTEST_SKIP() << "Xvfb, xfconfd, xfsettingsd, dconf-service or Qt's GTK platform theme "
                        "(qt6-gtk-platformtheme) missing";
    }
    testing::XfceSession session;
    ASSERT_TRUE(session.start("Adwaita"));
    FakeAppearancePortal portal(session.desktop.busAddress(), 1);
    session.enter();
    int argc = 1;
    char name[] = "ui_dark_style_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // The desktop's own palette is Adwaita's, light.
    ASSERT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);

    ColourSchemeFollower follower(QDBusConnection::sessionBus());
    testing::SettingsScene scene;
    scene.show(state::SettingsPane::general);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.view.get()));
    EXPECT_TRUE(testing::waitFor([&] { return testing::paneLightness(*scene.view) < 100; }));
    // The sidebar stands apart: darker in the dark, lighter in the light.
    EXPECT_LE(testing::sidebarLift(*scene.view), -8);
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        scene.view->grab().save(QString::fromUtf8(folder) + "/settings-dark-style-desktop.png");
    }
    portal.set(2);
    EXPECT_TRUE(testing::waitFor([&] { return testing::paneLightness(*scene.view) > 200; }));
    // Lighter where the window's colour leaves room (Adwaita on Debian 12), else a shade darker
    // (Debian 13's Adwaita has a window all but white).
    EXPECT_GE(std::abs(testing::sidebarLift(*scene.view)), 8);
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        scene.view->grab().save(QString::fromUtf8(folder) + "/settings-light-style-desktop.png");
    }
    portal.set(1);
    EXPECT_TRUE(testing::waitFor([&] { return testing::paneLightness(*scene.view) < 100; }));
    // No preference: the GTK theme's colours again.
    portal.set(0);
    EXPECT_TRUE(testing::waitFor([&] { return testing::paneLightness(*scene.view) > 200; }));
    // Lighter where the window's colour leaves room (Adwaita on Debian 12), else a shade darker
    // (Debian 13's Adwaita has a window all but white).
    EXPECT_GE(std::abs(testing::sidebarLift(*scene.view)), 8);
}

} // namespace
} // namespace meterly::ui
