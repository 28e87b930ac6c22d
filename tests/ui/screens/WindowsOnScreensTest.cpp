// The app's windows on several screens as each desktop tells them: where the pointer cannot be
// read (GNOME and KDE on XWayland) a window opens on the screen of the tray's panel, never where a
// stale pointer is; on sway it keeps clear of the bar that only sway's IPC knows of.
#include "ScreenLayout.hpp"
#include "desktop/DesktopProfile.hpp"
#include "desktop/ScreenMap.hpp"
#include "desktop/X11WindowHints.hpp"
#include "ui/scene/WindowRegistry.hpp"

#include <QApplication>
#include <QCursor>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>

namespace meterly::ui {
namespace {

QRect screenRect(const char* name) {
    return screenNamed(name)->geometry();
}

// A window whose content is `height` high: tall ones scroll inside the free part.
QWidget* openSetup(WindowRegistry& windows, int height) {
    windows.add(WindowRegistry::setupID, "Set up Meterly", [height] {
        auto* content = new QWidget;
        content->setMinimumSize(380, height);
        return content;
    });
    QWidget* window = windows.open(WindowRegistry::setupID);
    QApplication::processEvents();
    return window;
}

TEST(WindowsOnScreens, WithThePointerUnreadableTheWindowOpensOnThePanelsScreen) {
    const DesktopProfile gnome = DesktopProfile::of({true, true, "GNOME Shell"});
    // A pointer XWayland never updated, on another screen than the panel's and the primary.
    const QString primary = QGuiApplication::primaryScreen()->name();
    ASSERT_NE(primary, "hd");
    QCursor::setPos(screenRect("hd").center());
    struct Case {
        std::string what;
        DesktopProfile profile;
        std::optional<QPoint> trayClick;
        QString screen;
    };
    const Case cases[] = {
        {"GNOME at start: the primary", gnome, std::nullopt, primary},
        {"GNOME after a click on the tray", gnome, screenRect("laptop").topRight() - QPoint(20, 0),
         "laptop"},
        {"plain X11: the pointer's screen", DesktopProfile{}, screenRect("laptop").center(), "hd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowRegistry windows;
        windows.setSurroundings({c.profile, &ScreenMap::current, [&c] { return c.trayClick; },
                                 &X11WindowHints::settledFrame,
                                 [] { return std::optional<QPoint>(ScreenMap::pointer()); }});
        QWidget* window = openSetup(windows, 300);
        const QRect screen = screenRect(c.screen.toUtf8().constData());
        EXPECT_TRUE(screen.contains(window->frameGeometry())) << c.screen.toStdString();
        // Centred on it.
        EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 40);
    }
}

TEST(WindowsOnScreens, OnSwayATallWindowKeepsClearOfTheBar) {
    const DesktopProfile sway = DesktopProfile::of({true, true, "wlroots wm"});
    const QRect laptop = screenRect("laptop");
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "bar at the top" : "bar at the bottom");
        // What sway's IPC tells: XWayland's own screens leave the bar in.
        const QRect free = top ? laptop.adjusted(0, 30, 0, 0) : laptop.adjusted(0, 0, 0, -30);
        WindowRegistry windows;
        windows.setSurroundings({sway,
                                 [free] {
                                     auto screens = ScreenMap::current();
                                     for (auto& screen : screens) {
                                         if (screen.geometry.contains(free.center())) {
                                             screen.available = free;
                                         }
                                     }
                                     return screens;
                                 },
                                 [laptop] { return laptop.center(); },
                                 &X11WindowHints::settledFrame,
                                 {}});
        QWidget* window = openSetup(windows, 5000);
        EXPECT_TRUE(free.contains(window->frameGeometry()))
            << window->frameGeometry().y() << "+" << window->frameGeometry().height();
        // It takes the free height, less its frame.
        EXPECT_GT(window->height(), free.height() - 80);
    }
}

} // namespace
} // namespace meterly::ui
