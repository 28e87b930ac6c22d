// The popover as a focused tool window (XWayland): closed by Escape and by losing focus, and
// then not opened again by the click on the icon that took the focus away.
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

TEST(PopoverFocusTest, AFocusedPopoverClosesOnEscapeAndOnLosingFocus) {
    PopoverWindow popover(new PopoverView(PopoverActions{}));
    popover.setClosesOnFocusLoss(true);
    EXPECT_EQ(popover.windowType(), Qt::Tool);

    popover.showAt(QRect(700, 0, 24, 24), QPoint());
    ASSERT_TRUE(popover.isVisible());
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());

    auto clock = std::chrono::steady_clock::time_point{};
    popover.now = [&clock] { return clock; };
    popover.showAt(QRect(700, 0, 24, 24), QPoint());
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

} // namespace
} // namespace meterly::ui
