// The real popover with the tallest content, opened from panels at the top and the bottom of the
// screens people have (1280×720, 1366×768 at 100 % and 125 %, 1920×1080 at 150 %, two monitors
// side by side): wholly on the screen, clear of the panel, and Settings can be clicked.
#include "../OnQtScreens.hpp"
#include "../PopoverSamples.hpp"
#include "../TextFit.hpp"
#include "ScreenLayout.hpp"
#include "ui/popover/OutsideClickCatcher.hpp"
#include "ui/popover/PopoverPlacement.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/popover/UsageCreditsRow.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace meterly::ui {
namespace {

// The shortest content: a waiting form and a one-line status. The growing test opens with it, then
// swaps in the tallest sample and back, so the two heights differ by well over 200 pixels.
PopoverContent small() {
    PopoverContent content;
    content.header.status = {"quiet", LiveStatusContent::Dot::secondary, "No reading yet."};
    content.limits.form = LimitsContent::Form::waiting;
    content.limits.waiting = {"Waiting for data", "The first reading arrives with a request."};
    content.versionFooter = "v1.0.7";
    return content;
}

// Formats a rect as width x height + x + y. A 1280×720 screen at the origin gives "1280x720+0+0".
// Used in traces and failure messages so a failing case names its geometry.
std::string describe(QRect rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
           std::to_string(rect.x()) + "+" + std::to_string(rect.y());
}

// A panel along the top or bottom edge of a screen, 30 high, with the icon (24×24) in it.
struct Panel {
    QRect strip;
    QRect icon;
};

// Builds a 30-pixel strip along the top or bottom edge, with a 24×24 icon inset 3 pixels from the
// strip's top and from the chosen end. For a 1280×720 screen at 0,0 with a bottom panel, the strip
// starts at y = 719 + 1 − 30 = 690, so the icon's top is 693.
Panel panelOn(QRect screen, bool top, bool rightEnd) {
    constexpr int thickness = 30;
    const QRect strip =
        top ? QRect(screen.left(), screen.top(), screen.width(), thickness)
            : QRect(screen.left(), screen.bottom() + 1 - thickness, screen.width(), thickness);
    // At the right end, right() is the last pixel column: for 1280 wide, x = 1279 − 3 − 24 = 1252,
    // so the icon covers columns 1252 to 1275.
    const int x = rightEnd ? screen.right() - 3 - 24 : screen.left() + 3;
    return {strip, QRect(x, strip.top() + 3, 24, 24)};
}

class PopoverOnScreensTest : public ::testing::Test {
protected:
    // open() stores the content in opening_ before showAt. The window's onOpening hook pushes it
    // into the view, so the content is in place whenever the window opens.
    PopoverOnScreensTest() {
        PopoverActions actions;
        actions.openSettings = [this] { ++settingsOpened_; };
        view_ = new PopoverView(actions);
        window_ = std::make_unique<PopoverWindow>(view_);
        onQtScreens(*window_);
        window_->onOpening = [this] { view_->setContent(opening_); };
    }
    ~PopoverOnScreensTest() override { window_->hide(); }

    // The pointer closure always returns the given point. In click-only cases it is the icon's
    // centre, the only place the window has to go on.
    void open(const PopoverContent& content, std::optional<QRect> icon, QPoint pointer = {}) {
        opening_ = content;
        window_->pointer = [pointer] { return std::optional<QPoint>(pointer); };
        window_->showAt(icon);
        // The geometry is taken before events run, so the test can check the popover is placed
        // once and not moved by later layout or resize events.
        placedAtOnce_ = window_->geometry();
        QApplication::processEvents();
    }

    PopoverView* view_;
    std::unique_ptr<PopoverWindow> window_;
    PopoverContent opening_;
    QRect placedAtOnce_;
    int settingsOpened_ = 0;
};

// 4 screens × 2 edges × 2 ends × 2 reserved modes × 2 icon-or-click modes make 64 placements. Each
// is traced by its description.
TEST_F(PopoverOnScreensTest, TheTallestPopoverFitsEveryScreenClearOfItsPanel) {
    const char* screens[] = {"hd", "laptop", "laptop125", "fullhd150"};
    for (const char* name : screens) {
        QScreen* screen = screenNamed(name);
        const QRect whole = screen->geometry();
        for (const bool top : {false, true}) {
            for (const bool rightEnd : {true, false}) {
                // The panel reserves its room, or (as with several monitors on X11) the screen
                // reports none reserved: then the window finds the screen at the icon itself,
                // among the screens side by side. The host gives the icon's place, or only the
                // click.
                for (const bool reserved : {true, false}) {
                    for (const bool clickOnly : {false, true}) {
                        const Panel panel = panelOn(whole, top, rightEnd);
                        // The screen less the panel's 30 rows. For a top panel on a 1280×720
                        // screen at 0,0 this is 1280×690 at 0,30.
                        const QRect free =
                            top ? whole.adjusted(0, 30, 0, 0) : whole.adjusted(0, 0, 0, -30);
                        // Called in every case before screenOf may be replaced, so a reserved case
                        // and an unreserved one start from the same setup.
                        onQtScreens(*window_);
                        if (reserved) {
                            // The lambda ignores the rect it is asked about and reports this
                            // screen with the panel's room reserved. It captures whole and free by
                            // reference; both outlive the open() call below.
                            window_->screenOf = [&](QRect) { return Screen{{}, whole, free}; };
                        }
                        const std::string where =
                            std::string(name) + (top ? " top" : " bottom") +
                            (rightEnd ? " right" : " left") + (reserved ? " reserved" : "") +
                            (clickOnly ? " click" : "") + " screen " + describe(whole);
                        SCOPED_TRACE(where);
                        if (clickOnly) {
                            open(samples::tallest(), std::nullopt, panel.icon.center());
                        } else {
                            open(samples::tallest(), panel.icon);
                        }
                        const QRect popup = window_->geometry();
                        EXPECT_EQ(popup, placedAtOnce_) << "moved once shown";
                        EXPECT_EQ(popup.width(), PopoverView::popoverWidth);
                        EXPECT_TRUE(whole.contains(popup)) << describe(popup);
                        EXPECT_FALSE(popup.intersects(panel.strip)) << describe(popup);
                        // The popover may be shorter than its content's hint; the rows then
                        // scroll, which the end of this case checks.
                        EXPECT_LE(popup.height(), view_->sizeHint().height());
                        EXPECT_EQ(window_->screen(), screen);
                        EXPECT_EQ(testing::textThatDoesNotFit(*window_),
                                  std::vector<std::string>{});
                        // Settings, in the footer, is on screen and takes the click.
                        TextButton* settings = view_->settingsButton();
                        const QRect button(settings->mapToGlobal(QPoint(0, 0)), settings->size());
                        EXPECT_TRUE(popup.contains(button)) << describe(button);
                        // The counter grows over all 64 cases, so each click is checked against
                        // the count just before it.
                        const int before = settingsOpened_;
                        QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
                        EXPECT_EQ(settingsOpened_, before + 1);
                        // The rows above it scroll all the way to "Open Claude".
                        view_->scrollArea()->verticalScrollBar()->setValue(
                            view_->scrollArea()->verticalScrollBar()->maximum());
                        QWidget* last = view_->credits()->openButton();
                        const QWidget* viewport = view_->scrollArea()->viewport();
                        EXPECT_TRUE(viewport->rect().contains(
                            QRect(last->mapTo(viewport, QPoint(0, 0)), last->size())));
                        // Hidden after each case so the next open places a fresh window.
                        window_->hide();
                    }
                }
            }
        }
    }
}

// The panel is at the right end only; two screens at different scales, each with a top and a
// bottom panel.
TEST_F(PopoverOnScreensTest, GrowingWhileOpenKeepsTheEdgeNextToTheIcon) {
    for (const char* name : {"hd", "laptop125"}) {
        const QRect whole = screenNamed(name)->geometry();
        for (const bool top : {false, true}) {
            SCOPED_TRACE(std::string(name) + (top ? " top" : " bottom"));
            const Panel panel = panelOn(whole, top, true);
            open(small(), panel.icon);
            const QRect before = window_->geometry();
            view_->setContent(samples::tallest());
            QApplication::processEvents();
            const QRect after = window_->geometry();
            // The grow must be large, more than 200 pixels, so the fixed-edge checks below mean
            // something.
            EXPECT_GT(after.height(), before.height() + 200);
            EXPECT_TRUE(whole.contains(after)) << describe(after);
            EXPECT_FALSE(after.intersects(panel.strip)) << describe(after);
            // The edge facing the panel stays put: the top edge under a top panel, the bottom edge
            // above a bottom panel. The popover grows away from the icon.
            if (top) {
                EXPECT_EQ(after.top(), before.top());
            } else {
                EXPECT_EQ(after.bottom(), before.bottom());
            }
            EXPECT_FALSE(view_->scrollBar()->isHidden()) << "the rows scroll";
            // And back: shrinking keeps that edge too, and the bar goes.
            view_->setContent(small());
            QApplication::processEvents();
            // Shrinking back to the same content gives exactly the first geometry, not just the
            // same anchored edge.
            EXPECT_EQ(window_->geometry(), before);
            EXPECT_TRUE(view_->scrollBar()->isHidden());
            window_->hide();
        }
    }
}

TEST_F(PopoverOnScreensTest, ClicksAreCaughtRoundThePopoverOnEveryScreenButNotOnIt) {
    // A window across screens of different scales is placed with one screen's scale: each
    // screen has a catcher of its own, and only the popover's hole lets clicks through.
    window_->setClosesOnFocusLoss(true);
    window_->setCatchesClicksOutside(true);
    for (const char* name : {"hd", "laptop125", "fullhd150"}) {
        SCOPED_TRACE(name);
        QScreen* home = screenNamed(name);
        const Panel panel = panelOn(home->geometry(), true, true);
        open(samples::tallest(), panel.icon);
        const QRect popup = window_->geometry();
        const auto catchers = window_->outsideClickCatchers();
        // There must be one catcher per screen, matched to its screen below by QWidget::screen().
        ASSERT_EQ(catchers.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
        TextButton* settings = view_->settingsButton();
        const QRect button(settings->mapToGlobal(QPoint(0, 0)), settings->size());
        for (QScreen* screen : QGuiApplication::screens()) {
            const auto on = std::find_if(catchers.begin(), catchers.end(),
                                         [&](QWidget* c) { return c->screen() == screen; });
            ASSERT_NE(on, catchers.end()) << "no catcher on " << screen->name().toStdString();
            // Each catcher covers its screen less the bottom row. On a 1280×720 screen at 0,0 that
            // is 1280×719.
            EXPECT_EQ((*on)->geometry(), screen->geometry().adjusted(0, 0, 0, -1));
            // The mask is in the catcher's own coordinates; moving it by the catcher's position
            // puts it in global ones, like popup and button.
            const QRegion catches = (*on)->mask().translated((*on)->pos());
            EXPECT_FALSE(catches.intersects(popup));
            EXPECT_FALSE(catches.intersects(button));
            if (screen == home) {
                // On the home screen, the pixel just left of the popover and the icon's centre
                // both fall in the catching region. Other screens are caught at their centre.
                EXPECT_TRUE(catches.contains(QPoint(popup.left() - 1, popup.center().y())));
                EXPECT_TRUE(catches.contains(panel.icon.center())) << "the icon's press closes it";
            } else {
                EXPECT_TRUE(catches.contains(screen->geometry().center()));
            }
        }
        const int before = settingsOpened_;
        // The click on Settings reaches the view even with catchers up, since their masks leave
        // the popover uncovered.
        QTest::mouseClick(settings, Qt::LeftButton, {}, settings->rect().center());
        EXPECT_EQ(settingsOpened_, before + 1);
        window_->hide();
        // Hiding the window removes every catcher.
        EXPECT_TRUE(window_->outsideClickCatchers().empty());
    }
}

// Each size is the pixel size divided by the scale and rounded. 1366 / 1.25 = 1092.8 → 1093 and
// 768 / 1.25 = 614.4 → 614, while 1920 / 1.5 and 1080 / 1.5 come out exact.
TEST_F(PopoverOnScreensTest, TheScreensAreScaledAsTheDesktopSays) {
    // 1366×768 at 125 % leaves 1093×614 for the popover, 1920×1080 at 150 % 1280×720.
    EXPECT_EQ(screenNamed("laptop125")->geometry().size(), QSize(1093, 614));
    EXPECT_EQ(screenNamed("fullhd150")->geometry().size(), QSize(1280, 720));
}

} // namespace
} // namespace meterly::ui
