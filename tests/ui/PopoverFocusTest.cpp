// The popover as a focused tool window (XWayland): closed by Escape and by losing focus, and
// then not opened again by the click on the icon that took the focus away.
#include "OnQtScreens.hpp"
#include "ui/popover/OutsideClickCatcher.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

TEST(PopoverFocusTest, AFocusedPopoverClosesOnEscapeAndOnLosingFocus) {
    PopoverWindow popover(new PopoverView(PopoverActions{}));
    onQtScreens(popover);
    popover.setClosesOnFocusLoss(true);
    EXPECT_EQ(popover.windowType(), Qt::Tool);

    popover.showAt(QRect(700, 0, 24, 24));
    ASSERT_TRUE(popover.isVisible());
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());

    auto clock = std::chrono::steady_clock::time_point{};
    popover.now = [&clock] { return clock; };
    popover.showAt(QRect(700, 0, 24, 24));
    ASSERT_TRUE(popover.isVisible());
    // In the first moments the focus may still be the panel's, finishing the click: kept open.
    QEvent deactivate(QEvent::WindowDeactivate);
    clock += PopoverWindow::settleTime / 2;
    QApplication::sendEvent(&popover, &deactivate);
    EXPECT_TRUE(popover.isVisible());
    // Later, a loss of focus is a click elsewhere.
    clock += PopoverWindow::settleTime;
    QApplication::sendEvent(&popover, &deactivate);
    EXPECT_FALSE(popover.isVisible());
    // The click on the icon that took the focus away arrives just after: it does not reopen.
    popover.toggle(QRect(700, 0, 24, 24));
    EXPECT_FALSE(popover.isVisible());
}

// The icon's click after a close: taken for the press that closed it only when a loss of focus
// closed it, however late a busy panel sends it, and only once.
TEST(PopoverFocusTest, OnlyTheClickThatTookTheFocusAwayIsSwallowed) {
    enum class Close { focusLoss, escape, escapeOnContent, iconClick, dismissed };
    struct Case {
        const char* name;
        Close close;
        std::chrono::milliseconds clickAfter;
        bool opens;
        bool popup = false;
    };
    const Case cases[] = {
        {"focus lost, the click comes at once", Close::focusLoss, std::chrono::milliseconds(0),
         false},
        {"focus lost, a busy panel's late click", Close::focusLoss, std::chrono::milliseconds(1200),
         false},
        {"focus lost long before the click", Close::focusLoss, PopoverWindow::clickAfterFocusLoss,
         true},
        {"Escape", Close::escape, std::chrono::milliseconds(0), true},
        // Where the key goes: the content has the focus.
        {"Escape on the content", Close::escapeOnContent, std::chrono::milliseconds(0), true},
        {"Escape on a plain X11 popup", Close::escape, std::chrono::milliseconds(0), true, true},
        {"the icon's own click", Close::iconClick, std::chrono::milliseconds(0), true},
        {"a window of the app opened", Close::dismissed, std::chrono::milliseconds(0), true},
    };
    const QRect icon(700, 0, 24, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopoverWindow popover(new PopoverView(PopoverActions{}));
        onQtScreens(popover);
        onQtScreens(popover);
        popover.setClosesOnFocusLoss(!c.popup);
        auto clock = std::chrono::steady_clock::time_point{};
        popover.now = [&clock] { return clock; };
        popover.toggle(icon);
        ASSERT_TRUE(popover.isVisible());
        clock += PopoverWindow::settleTime * 2;
        QEvent deactivate(QEvent::WindowDeactivate);
        switch (c.close) {
        case Close::focusLoss:
            QApplication::sendEvent(&popover, &deactivate);
            break;
        case Close::escape:
            QTest::keyClick(&popover, Qt::Key_Escape);
            break;
        case Close::escapeOnContent:
            QTest::keyClick(popover.view(), Qt::Key_Escape);
            break;
        case Close::iconClick:
            popover.toggle(icon);
            break;
        case Close::dismissed:
            popover.dismiss();
            break;
        }
        ASSERT_FALSE(popover.isVisible());
        clock += c.clickAfter;
        popover.toggle(icon);
        EXPECT_EQ(popover.isVisible(), c.opens);
        if (!c.opens) {
            // The next click is the user's own.
            popover.toggle(icon);
            EXPECT_TRUE(popover.isVisible());
        }
        popover.dismiss();
    }
}

// wlroots' XWayland takes the focus back from the popover, which bypasses its window manager,
// each time it takes it: those losses close nothing, in the first moments or later, and leave no
// close behind that would swallow the icon's next click.
TEST(PopoverFocusTest, WhereTheWindowManagerTakesTheFocusBackItsLossClosesNothing) {
    PopoverWindow popover(new PopoverView(PopoverActions{}));
    onQtScreens(popover);
    popover.setClosesOnFocusLoss(true, true);
    popover.setIgnoresFocusLoss(true);
    auto clock = std::chrono::steady_clock::time_point{};
    popover.now = [&clock] { return clock; };
    const QRect icon(700, 0, 24, 24);
    QEvent deactivate(QEvent::WindowDeactivate);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        popover.toggle(icon);
        ASSERT_TRUE(popover.isVisible()) << "a single click opens it";
        for (int loss = 0; loss < 8; ++loss) {
            clock += PopoverWindow::settleTime / 4;
            QApplication::sendEvent(&popover, &deactivate);
            EXPECT_TRUE(popover.isVisible());
        }
        clock += std::chrono::milliseconds(100);
        if (round == 0) {
            QTest::keyClick(&popover, Qt::Key_Escape);
        } else if (round == 1) {
            popover.toggle(icon);
        } else {
            popover.dismiss();
        }
        EXPECT_FALSE(popover.isVisible());
    }
    popover.toggle(icon);
    EXPECT_TRUE(popover.isVisible());
}

TEST(PopoverFocusTest, WhereTheDesktopsOwnSurfacesKeepTheFocusAPressAroundThePopoverClosesIt) {
    PopoverWindow popover(new PopoverView(PopoverActions{}));
    onQtScreens(popover);
    popover.setClosesOnFocusLoss(true);
    popover.setCatchesClicksOutside(true);
    EXPECT_TRUE(popover.outsideClickCatchers().empty());

    for (int opening = 0; opening < 2; ++opening) {
        popover.showAt(QRect(700, 0, 24, 24));
        ASSERT_TRUE(popover.isVisible());
        ASSERT_EQ(popover.outsideClickCatchers().size(), 1U);
        OutsideClickCatcher* catcher = popover.outsideClickCatchers().front();
        // The whole screen but one row (a window the size of a monitor would count as
        // full-screen and hide the top bar), with a hole where the popover takes its own clicks.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(catcher->geometry(), screen.adjusted(0, 0, 0, -1));
        const QRegion catches = catcher->mask().translated(catcher->pos());
        EXPECT_FALSE(catches.intersects(popover.geometry()));
        EXPECT_TRUE(catches.contains(QPoint(popover.geometry().left() - 1, 10)));
        EXPECT_TRUE(catches.contains(QPoint(10, 10)));
        EXPECT_TRUE(catches.contains(QPoint(710, 10))) << "the icon's own press closes it too";
        EXPECT_FALSE(catcher->isActiveWindow());

        if (opening == 0) {
            QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(10, 10));
            EXPECT_FALSE(popover.isVisible());
        } else {
            // Closed any other way, the catcher goes with it.
            QTest::keyClick(&popover, Qt::Key_Escape);
            EXPECT_FALSE(popover.isVisible());
        }
        EXPECT_FALSE(catcher->isVisible());
        EXPECT_TRUE(popover.outsideClickCatchers().empty());
    }
}

} // namespace
} // namespace meterly::ui
