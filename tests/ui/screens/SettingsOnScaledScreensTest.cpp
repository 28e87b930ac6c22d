// The settings window on screens the desktop scales by 125 % and 150 % (Xft.dpi 120 and 144):
// every pane laid out without text cut, controls smaller than their titles or widgets on top of
// each other.
#include "../TextFit.hpp"
#include "../windows/WindowsTestSupport.hpp"
#include "ScreenLayout.hpp"
#include "ui/settings/ProxyPane.hpp"
#include "ui/settings/SettingsPresenter.hpp"
#include "ui/setup/SetupFlowView.hpp"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using Pane = state::SettingsPane;

TEST(SettingsOnScaledScreens, EveryPaneFits) {
    for (const auto& [name, ratio] : {std::pair{"laptop125", 1.25}, std::pair{"fullhd150", 1.5}}) {
        QScreen* screen = screenNamed(name);
        testing::SettingsScene scene;
        scene.view->move(screen->geometry().topLeft() + QPoint(20, 20));
        for (const auto pane : {Pane::general, Pane::proxy, Pane::notifications}) {
            SCOPED_TRACE(std::string(name) + " " + SettingsPresenter::title(pane));
            scene.show(pane);
            QApplication::processEvents();
            ASSERT_EQ(scene.view->screen(), screen);
            EXPECT_EQ(scene.view->devicePixelRatioF(), ratio);
            EXPECT_TRUE(screen->availableGeometry().contains(scene.view->frameGeometry()));
            EXPECT_EQ(testing::textThatDoesNotFit(*scene.view), std::vector<std::string>{});
        }
        SCOPED_TRACE(std::string(name) + " Proxy, not connected");
        scene.disconnect();
        scene.show(Pane::proxy);
        QApplication::processEvents();
        ASSERT_FALSE(scene.view->proxyPane()->flow()->isHidden());
        EXPECT_EQ(testing::textThatDoesNotFit(*scene.view), std::vector<std::string>{});
    }
}

} // namespace
} // namespace meterly::ui
