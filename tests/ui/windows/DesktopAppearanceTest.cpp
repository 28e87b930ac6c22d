// The windows as the desktop's appearance asks: the light/dark preference the desktop portal
// publishes (a stand-in portal on a private bus), the settings sidebar apart from its pane in
// light and dark palettes, and the sidebar's icons under the icon theme a release ships.

#include "WindowsTestSupport.hpp"
#include "state/SettingsRoute.hpp"
#include "support/FakeAppearancePortal.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TempDir.hpp"
#include "ui/setup/SetupView.hpp"
#include "ui/theme/ColourSchemeFollower.hpp"
#include "ui/theme/Palette.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using meterly::testing::FakeAppearancePortal;
using meterly::testing::PrivateSessionBus;
using meterly::testing::TempDir;

int lightnessAt(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y)).lightness();
}

// The application's palette as the desktop gave it, put back after each test.
class DesktopAppearanceTest : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(original_); }

    QPalette original_ = QApplication::palette();
};

class ColourSchemeFollowerTest : public DesktopAppearanceTest {
protected:
    PrivateSessionBus bus_;
    QDBusConnection connection_ = QDBusConnection::connectToBus(
        QString::fromStdString(bus_.address()), QStringLiteral("appearance-test"));

    ~ColourSchemeFollowerTest() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("appearance-test"));
    }

    static bool applicationIsDark() { return Palette::current().dark; }
};

TEST_F(ColourSchemeFollowerTest, EveryWindowFollowsTheDesktopsStyleAndItsChanges) {
    ASSERT_TRUE(connection_.isConnected());
    ASSERT_FALSE(applicationIsDark());
    FakeAppearancePortal portal(bus_.address(), 1);
    testing::SettingsScene scene;
    testing::SetupFixture setup;
    SetupView setupView(*setup.model);
    scene.show(state::SettingsPane::general);
    setupView.show();
    const auto windowLightness = [](QWidget& window) {
        const QImage shown = window.grab().toImage();
        return lightnessAt(shown, shown.width() - 30, shown.height() - 30);
    };
    ASSERT_GT(windowLightness(*scene.view), 180);

    // The windows take up a new palette as its change events reach them, which may be a turn
    // of the event loop after the application's palette changed: they are waited for.
    const auto windowsAre = [&](bool dark) {
        return testing::waitFor([&] {
            const int view = windowLightness(*scene.view);
            const int setupWindow = windowLightness(setupView);
            const int title =
                scene.view->titleLabel()->palette().color(QPalette::WindowText).lightness();
            return dark ? view < 80 && setupWindow < 80 && title > 180
                        : view > 180 && setupWindow > 180 && title < 80;
        });
    };

    ColourSchemeFollower follower(connection_);
    // Prefer dark over a light palette: every window, and the popover's colours, turn dark.
    ASSERT_TRUE(testing::waitFor(applicationIsDark));
    EXPECT_EQ(follower.scheme(), ColourScheme::dark);
    EXPECT_TRUE(windowsAre(true));

    // Back to light while the app runs.
    portal.set(2);
    ASSERT_TRUE(testing::waitFor([] { return !applicationIsDark(); }));
    EXPECT_EQ(follower.scheme(), ColourScheme::light);
    EXPECT_TRUE(windowsAre(false));

    // Dark again, then no preference: the desktop's own palette, as it was.
    portal.set(1);
    ASSERT_TRUE(testing::waitFor(applicationIsDark));
    portal.set(0);
    ASSERT_TRUE(testing::waitFor([] { return !applicationIsDark(); }));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), original_.color(QPalette::Window));
    EXPECT_EQ(QApplication::palette().color(QPalette::Text), original_.color(QPalette::Text));
}

TEST_F(ColourSchemeFollowerTest, ADarkDesktopPaletteStaysAndAnOlderPortalIsReadToo) {
    ASSERT_TRUE(connection_.isConnected());
    // A portal of the first version (Read only) asking for light over a dark GTK theme.
    QApplication::setPalette(testing::darkPalette());
    FakeAppearancePortal portal(bus_.address(), 2, true);
    ColourSchemeFollower follower(connection_);
    ASSERT_TRUE(testing::waitFor([] { return !applicationIsDark(); }));
    // Dark is what the desktop's palette is already: it comes back unchanged.
    portal.set(1);
    ASSERT_TRUE(testing::waitFor(applicationIsDark));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              testing::darkPalette().color(QPalette::Window));
}

TEST_F(ColourSchemeFollowerTest, WithoutAPortalTheDesktopsPaletteStays) {
    ASSERT_TRUE(connection_.isConnected());
    ColourSchemeFollower follower(connection_);
    // The bus answers that no one owns the portal's name, before it answers a call made later
    // on the same connection; the answer is then handled.
    const auto later = connection_.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    ASSERT_EQ(later.type(), QDBusMessage::ReplyMessage);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(follower.scheme(), ColourScheme::noPreference);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), original_.color(QPalette::Window));
}

TEST(ColourSchemeValueTest, OnlyTheThreeValuesOfTheSettingCount) {
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant(1u)), ColourScheme::dark);
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant(2u)), ColourScheme::light);
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant(0u)), ColourScheme::noPreference);
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant(7u)), ColourScheme::noPreference);
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant(QStringLiteral("dark"))),
              ColourScheme::noPreference);
    EXPECT_EQ(ColourSchemeFollower::schemeFrom(QVariant::fromValue(QDBusVariant(QVariant(1u)))),
              ColourScheme::dark);
}

// Palettes as desktops give them: Qt's own light one, one whose list colour is the window's
// (Qt 6.8's GTK theme over Adwaita), and dark ones with and without a darker list colour.
QPalette paletteWith(QColor window, QColor base, QColor text) {
    QPalette palette = testing::darkPalette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, base);
    palette.setColor(QPalette::Button, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, text);
    }
    return palette;
}

TEST_F(DesktopAppearanceTest, TheSidebarStandsApartFromThePaneInLightAndDark) {
    struct Case {
        const char* name;
        QPalette palette;
        bool dark;
    };
    const Case cases[] = {
        {"Qt's light palette", QPalette(QColor(239, 239, 239)), false},
        {"light, lists in the window's colour",
         paletteWith(QColor(246, 245, 244), QColor(246, 245, 244), QColor(46, 52, 54)), false},
        {"light, a white window", paletteWith(Qt::white, Qt::white, Qt::black), false},
        {"dark", testing::darkPalette(), true},
        {"dark, lists in the window's colour",
         paletteWith(QColor(53, 53, 53), QColor(53, 53, 53), QColor(238, 238, 236)), true},
    };
    testing::SettingsScene scene;
    scene.show(state::SettingsPane::general);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        QApplication::setPalette(each.palette);
        QApplication::processEvents();
        const QImage shown = scene.view->grab().toImage();
        // Below the sidebar's entries, and the detail area at the same height.
        const int y = shown.height() - 30;
        const int sidebar = lightnessAt(shown, 90, y);
        const int pane = lightnessAt(shown, shown.width() - 30, y);
        EXPECT_EQ(pane, each.palette.color(QPalette::Window).lightness());
        EXPECT_GE(std::abs(sidebar - pane), 8) << sidebar << " beside " << pane;
        if (each.palette.color(QPalette::Window).lightness() < 250) {
            // Lighter in the light, darker in the dark.
            EXPECT_EQ(sidebar > pane, !each.dark) << sidebar << " beside " << pane;
        }
    }
}

// The icon theme of a release in force, with no other, for one test.
class IconThemeTest : public DesktopAppearanceTest {
protected:
    void TearDown() override {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
        DesktopAppearanceTest::TearDown();
    }
    void use(const QString& folder, const QString& theme) {
        QIcon::setThemeSearchPaths({folder});
        QIcon::setThemeName(theme);
    }

    QStringList paths_ = QIcon::themeSearchPaths();
    QString name_ = QIcon::themeName();
};

// Pixels of the icon at 16 px that stand out from `background`, and whether it has any.
int visiblePixels(const QIcon& icon, QColor background, QIcon::Mode mode = QIcon::Normal) {
    const QImage image =
        icon.pixmap(QSize(16, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && std::abs(pixel.lightness() - background.lightness()) > 60) {
                ++count;
            }
        }
    }
    return count;
}

TEST_F(IconThemeTest, EverySidebarEntryHasItsIconUnderTheThemesReleasesShip) {
    // Adwaita 48 as Debian 13 ships it: of the names, only symbolic forms, none for
    // notifications.
    TempDir themes("meterly-icons");
    themes.write("Adwaita/index.theme", "[Icon Theme]\nName=Adwaita\nDirectories=symbolic\n\n"
                                        "[symbolic]\nSize=16\nType=Scalable\nMinSize=8\n"
                                        "MaxSize=512\n");
    const std::string symbolic =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
        R"(<rect width="16" height="16" fill="#2e3436"/></svg>)";
    themes.write("Adwaita/symbolic/preferences-system-symbolic.svg", symbolic);
    themes.write("Adwaita/symbolic/network-transmit-receive-symbolic.svg", symbolic);
    struct Theme {
        QString folder;
        const char* name;
    };
    const Theme released[] = {{QString::fromStdString(themes.path().string()), "Adwaita 48"},
                              {QStringLiteral("/usr/share/icons"), "this release's Adwaita"}};
    for (const auto& theme : released) {
        use(theme.folder, QStringLiteral("Adwaita"));
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(theme.name) + (dark ? ", dark" : ", light"));
            QApplication::setPalette(dark ? testing::darkPalette() : original_);
            testing::SettingsScene scene;
            scene.show(state::SettingsPane::general);
            QListWidget* sidebar = scene.view->sidebar();
            const QImage shown = scene.view->grab().toImage();
            const QColor panel = shown.pixelColor(90, shown.height() - 30);
            ASSERT_EQ(sidebar->count(), 3);
            for (int row = 0; row < sidebar->count(); ++row) {
                SCOPED_TRACE(sidebar->item(row)->text().toStdString());
                const QIcon icon = sidebar->item(row)->icon();
                ASSERT_FALSE(icon.isNull());
                EXPECT_GT(visiblePixels(icon, panel), 10);
            }
            // The chosen entry's icon reads on the highlight.
            EXPECT_GT(visiblePixels(sidebar->item(0)->icon(),
                                    sidebar->palette().color(QPalette::Highlight), QIcon::Selected),
                      10);
        }
    }
}

} // namespace
} // namespace meterly::ui
