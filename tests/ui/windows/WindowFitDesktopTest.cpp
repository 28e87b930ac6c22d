// The settings window on a common laptop screen at 125 % (1280x720, Xft.dpi 120) under two window
// managers with their panels: openbox with lxqt-panel at the top (openbox puts a window where it
// is asked to, even partly off the screen) and xfwm4 with xfce4-panel at the bottom. On every
// pane the window, title bar and borders included, lies inside the work area, and the buttons at
// the end of the Proxy pane are on screen and answer a real click.

#include "WindowsTestSupport.hpp"
#include "state/SettingsRoute.hpp"
#include "support/LxqtPanel.hpp"
#include "support/VirtualDesktop.hpp"
#include "support/XfcePanel.hpp"
#include "ui/scene/WindowRegistry.hpp"
#include "ui/settings/SettingsView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using meterly::testing::LxqtPanel;
using meterly::testing::VirtualDesktop;
using meterly::testing::XfcePanel;
using testing::waitFor;
using Pane = state::SettingsPane;

// Four numbers after the "=" of an xprop reply.
QRect fourNumbers(const std::string& reply) {
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    const auto equals = reply.find('=');
    if (equals == std::string::npos ||
        std::sscanf(reply.c_str() + equals + 1, " %d, %d, %d, %d", &a, &b, &c, &d) != 4) {
        return {};
    }
    return QRect(a, b, c, d);
}

// The work area and the window's frame as the X server and the window manager tell them, in
// device pixels: no word of Qt's in between.
QRect workAreaOnX(const VirtualDesktop& desktop) {
    return fourNumbers(desktop.run({"xprop", "-root", "_NET_WORKAREA"}));
}
QRect frameOnX(const VirtualDesktop& desktop, const std::string& title) {
    const auto found = desktop.windows("^" + title + "$");
    if (found.empty()) {
        return {};
    }
    // xwininfo's place of the window on the screen (xdotool's counts the frame in twice).
    const std::string info = desktop.run({"xwininfo", "-id", found.front().id});
    const auto value = [&](const std::string& key) {
        const auto at = info.find(key);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
    };
    // left, right, top, bottom
    const QRect extents =
        fourNumbers(desktop.run({"xprop", "-id", found.front().id, "_NET_FRAME_EXTENTS"}));
    return QRect(value("Absolute upper-left X:") - extents.x(),
                 value("Absolute upper-left Y:") - extents.width(),
                 value("Width:") + extents.x() + extents.y(),
                 value("Height:") + extents.width() + extents.height());
}

QAbstractButton* button(QWidget& view, const QString& title) {
    for (auto* candidate : view.findChildren<QAbstractButton*>()) {
        if (candidate->text() == title && candidate->isVisible()) {
            return candidate;
        }
    }
    return nullptr;
}

TEST(WindowFitDesktopTest, TheSettingsWindowFitsALaptopAt125Percent) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none) || !LxqtPanel::available() ||
        !XfcePanel::available()) {
        GTEST_SKIP() << "Xvfb, xdotool, lxqt-panel with openbox or xfce4-panel with xfwm4 missing";
    }
    VirtualDesktop desktop({.tray = VirtualDesktop::Tray::none, .width = 1280, .height = 720});
    const auto resources = desktop.folder() / "resources";
    std::FILE* file = std::fopen(resources.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("Xft.dpi: 120\n", file);
    std::fclose(file);
    desktop.run({"xrdb", "-merge", resources.string()});
    ::setenv("DISPLAY", desktop.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "ui_window_fit_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 1.25);
    const auto device = [&](QPoint logical) { return logical * screen->devicePixelRatio(); };

    for (const bool openbox : {true, false}) {
        SCOPED_TRACE(openbox ? "openbox with lxqt-panel at the top"
                             : "xfwm4 with xfce4-panel at the bottom");
        std::unique_ptr<LxqtPanel> lxqt;
        std::unique_ptr<XfcePanel> xfce;
        if (openbox) {
            lxqt = std::make_unique<LxqtPanel>(
                desktop, LxqtPanel::Options{.plugins = {"statusnotifier"}, .position = "Top"});
            lxqt->start();
        } else {
            xfce = std::make_unique<XfcePanel>(desktop);
            xfce->start();
        }
        const QRect workArea = workAreaOnX(desktop);
        ASSERT_LT(workArea.height(), 720);
        ASSERT_TRUE(waitFor([&] { return screen->availableGeometry() != screen->geometry(); }));

        testing::SettingsScene scene;
        SettingsView* view = scene.view.release();
        WindowRegistry windows;
        windows.add(WindowRegistry::settingsID, QStringLiteral("Settings"),
                    [view] { return view; });
        scene.route.show(Pane::general);
        QWidget* window = windows.open(WindowRegistry::settingsID);
        ASSERT_TRUE(desktop.waitForWindow("^Settings$", std::chrono::seconds(10)));
        ASSERT_TRUE(waitFor([&] { return window->frameGeometry() != window->geometry(); }))
            << "the window manager framed no window";
        // The window carries the app's icon for the title bar, the taskbar and Alt+Tab.
        const auto shown = desktop.windows("^Settings$");
        ASSERT_FALSE(shown.empty());
        const auto icon = desktop.run({"xprop", "-id", shown.front().id, "_NET_WM_ICON"});
        EXPECT_NE(icon.find("Icon ("), std::string::npos) << icon.substr(0, 200);

        for (const auto pane : {Pane::general, Pane::notifications, Pane::proxy}) {
            SCOPED_TRACE(static_cast<int>(pane));
            scene.route.show(pane);
            scene.setup.settle();
            // The window manager's answers come in their own time.
            const bool inside =
                waitFor([&] { return workArea.contains(frameOnX(desktop, "Settings")); }, 5000);
            EXPECT_TRUE(inside) << "frame " << frameOnX(desktop, "Settings").y() << " + "
                                << frameOnX(desktop, "Settings").height() << " in " << workArea.y()
                                << " + " << workArea.height();
            EXPECT_LE(window->height(), SettingsView::preferredSize.height() + 30);
        }

        // The buttons at the end of the Proxy pane: scrolled to, as the wheel would, on screen
        // and pressed by a click on the X server.
        int changes = 0;
        const auto counted = view->diagnostics().changed().connect([&] { ++changes; });
        for (const char* title : {"Re-check", "Restart proxy", "Copy diagnostics"}) {
            SCOPED_TRACE(title);
            QAbstractButton* target = button(*view, QString::fromUtf8(title));
            ASSERT_NE(target, nullptr);
            for (QWidget* up = target->parentWidget(); up != nullptr; up = up->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(up)) {
                    area->ensureWidgetVisible(target);
                }
            }
            QApplication::processEvents();
            const QPoint centre = target->mapToGlobal(target->rect().center());
            EXPECT_TRUE(screen->availableGeometry().contains(centre));
            EXPECT_EQ(window->childAt(window->mapFromGlobal(centre)), target);
            const int before = changes;
            desktop.click(device(centre).x(), device(centre).y());
            if (std::string(title) == "Copy diagnostics") {
                EXPECT_TRUE(waitFor([&] { return target->text() == "Copied"; }));
            } else {
                EXPECT_TRUE(waitFor([&] {
                    scene.setup.settle();
                    return changes > before;
                }));
            }
        }
        desktop.screenshot(desktop.folder() / "settings.png");
        if (const char* folder = std::getenv("METERLY_SCREENSHOTS")) {
            desktop.screenshot(std::filesystem::path(folder) /
                               (openbox ? "settings-125-openbox.png" : "settings-125-xfwm4.png"));
        }
    }
}

} // namespace
} // namespace meterly::ui
