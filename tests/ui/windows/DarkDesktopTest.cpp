// The windows on a dark Xfce desktop, as a real session sets it up: the dark GTK theme chosen in
// Xfce's settings (xfconf) and published by its settings daemon (xfsettingsd) over XSETTINGS,
// nothing set for Qt by hand. Qt's GTK platform theme reads it, and the settings window comes out
// dark.

#include "WindowsTestSupport.hpp"
#include "XfceSession.hpp"
#include "state/SettingsRoute.hpp"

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

TEST(DarkDesktopTest, TheSettingsWindowFollowsADarkXfceDesktop) {
    if (!testing::XfceSession::available()) {
        GTEST_SKIP() << "Xvfb, xfconfd, xfsettingsd, dconf-service or Qt's GTK platform theme "
                        "(qt6-gtk-platformtheme) missing";
    }
    testing::XfceSession session;
    ASSERT_TRUE(session.start("Adwaita-dark"));
    session.enter();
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
    EXPECT_LT(testing::paneLightness(*scene.view), 100);
    EXPECT_LE(testing::sidebarLift(*scene.view), -8);
    if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
        shown.save(QString::fromUtf8(folder) + "/settings-xfce-dark-desktop.png");
    }
}

} // namespace
} // namespace meterly::ui
