/*
 * Drives PopoverView, UpdateBanner, LineLimitedLabel and PopoverWindow with the sample contents.
 * The tests cover which sections show for which content, that setContent keeps the same row
 * widgets across updates, that labels stay plain text, and that each control calls its action.
 * They also cover the 240-wide layout with 14 between items, keyboard focus and scrolling in the
 * window, and text fit under a larger font. PopoverView takes its PopoverActions when it is built,
 * and each setContent passes a whole content value. The window tests set content in onOpening
 * rather than before showAt. The screenshot tests run only when METERLY_SCREENSHOTS is set.
 */
#include "ui/popover/PopoverView.hpp"

#include "OnQtScreens.hpp"
#include "PopoverSamples.hpp"
#include "TextFit.hpp"
#include "ui/charts/WindowFillChart.hpp"
#include "ui/popover/HistorySection.hpp"
#include "ui/popover/NoticeView.hpp"
#include "ui/popover/PopoverHeader.hpp"
#include "ui/popover/PopoverPlacement.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/popover/SessionGateRow.hpp"
#include "ui/popover/UsageCreditsRow.hpp"
#include "ui/popover/WindowRow.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/update/UpdateBanner.hpp"
#include "ui/widgets/LineLimitedLabel.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using Form = LimitsContent::Form;
using Stage = UpdateBannerContent::Stage;

// isVisible() is false for every widget of a view that was never shown. isHidden() reads only the
// widget's own flag, so these checks work before show().
bool shown(const QWidget* widget) {
    return !widget->isHidden();
}

// Walks one view through the three forms in turn. The sections below the limits keep showing
// whatever form the limits take.
TEST(PopoverView, LimitsSectionTakesOneOfThreeForms) {
    PopoverView view({});
    auto content = samples::busyAfternoon();
    view.setContent(content);
    EXPECT_FALSE(shown(view.notConnected()));
    EXPECT_FALSE(shown(view.waiting()));
    EXPECT_TRUE(shown(view.fiveHourRow()));
    EXPECT_TRUE(shown(view.sevenDayRow()));

    content.limits.form = Form::notConnected;
    view.setContent(content);
    EXPECT_TRUE(shown(view.notConnected()));
    EXPECT_FALSE(shown(view.fiveHourRow()));
    EXPECT_FALSE(shown(view.sevenDayRow()));
    // The rest still shows while not connected.
    EXPECT_TRUE(shown(view.sessionGate()));
    EXPECT_TRUE(shown(view.windowFill()));
    EXPECT_TRUE(shown(view.history()));

    content.limits.form = Form::waiting;
    content.limits.waiting = {"Waiting for data", "Limits appear after Claude Code makes its "
                                                  "next request."};
    view.setContent(content);
    EXPECT_TRUE(shown(view.waiting()));
    // The waiting form's title and text are read back through the widget's content().
    EXPECT_EQ(view.waiting()->content().title, "Waiting for data");

    content.limits.form = Form::windows;
    // With only the week window left, it lands in the five-hour row and the second row hides. Rows
    // take windows by position, not by title.
    content.limits.windows.erase(content.limits.windows.begin());
    view.setContent(content);
    EXPECT_TRUE(shown(view.fiveHourRow()));
    EXPECT_EQ(view.fiveHourRow()->content().title, "Week");
    EXPECT_FALSE(shown(view.sevenDayRow()));
}

TEST(PopoverView, OptionalItemsShowOnlyWithTheirValues) {
    PopoverView view({});
    auto content = samples::busyAfternoon();
    // One bar is too few for a chart, so the chart hides even though windowFill still has a value.
    content.windowFill->bars.resize(1);
    content.history.reset();
    content.sessionGate.reset();
    content.header.modelLine.reset();
    view.setContent(content);
    EXPECT_FALSE(shown(view.windowFill())); // one window is no chart
    EXPECT_FALSE(shown(view.history()));
    EXPECT_FALSE(shown(view.sessionGate()));
    EXPECT_FALSE(shown(view.header()->modelLine()));
    // The sample has no banner, so the banner stays hidden. The footer text is set whatever else
    // is missing.
    EXPECT_FALSE(shown(view.banner()));
    EXPECT_EQ(view.versionFooter()->text(), "v1.0.7");
}

TEST(PopoverView, RowsAreKeptAcrossUpdatesSoViewStateSurvives) {
    PopoverView view({});
    auto content = samples::busyAfternoon();
    view.setContent(content);
    // The view is shown so that the enter event below reaches a live button.
    view.show();
    WindowRow* row = view.fiveHourRow();
    TextButton* quit = view.header()->quitButton();
    // The enter event makes the button hover without a real mouse. The ASSERT stops here if hover
    // is not tracked at all, since the later check would then mean nothing.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(quit, &enter);
    ASSERT_TRUE(quit->isHovering());

    // Three updates that change only the reset text. The row pointer and the hover must both
    // survive, so setContent has to update the existing rows rather than rebuild them. The last
    // tick writes "2:41:02".
    for (int tick = 0; tick < 3; ++tick) {
        content.limits.windows[0].resetsIn = QStringLiteral("resets in 2:41:0%1").arg(tick);
        view.setContent(content);
    }
    EXPECT_EQ(view.fiveHourRow(), row);
    EXPECT_EQ(row->content().resetsIn, "resets in 2:41:02");
    EXPECT_TRUE(quit->isHovering());
}

TEST(PopoverView, OutsideTextsStayPlain) {
    PopoverView view({});
    auto content = samples::busyAfternoon();
    // Markup in an outside text must show as typed. Every label is plain text, and the model line
    // starts with the tags themselves.
    content.header.modelLine = "<b>bold</b> & co";
    view.setContent(content);
    for (auto* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_TRUE(view.header()->modelLine()->text().startsWith("<b>bold</b>"));
}

TEST(PopoverView, ControlsCallTheirActions) {
    std::vector<std::string> calls;
    PopoverActions actions;
    actions.quit = [&] { calls.push_back("quit"); };
    actions.openSettings = [&] { calls.push_back("settings"); };
    actions.openSetup = [&] { calls.push_back("setup"); };
    actions.hideRunwayWarning = [&](PopoverActions::Window window) {
        calls.push_back(window == PopoverActions::Window::sevenDay ? "hide week" : "hide 5h");
    };
    // openClaude reports back through done, and `installed` decides what it reports. The two
    // clicks below therefore see false, then true.
    bool installed = false;
    actions.openClaude = [&](std::function<void(bool)> done) {
        calls.push_back("claude");
        done(installed);
    };
    PopoverView view(actions);
    auto content = samples::busyAfternoon();
    view.setContent(content);
    view.header()->quitButton()->click();
    view.settingsButton()->click();
    // Only the week row's button is pressed, so the action gets Window::sevenDay and records "hide
    // week".
    view.sevenDayRow()->hideWarningButton()->click();
    view.credits()->openButton()->click();
    // After done(false), the credits row shows its not-installed state. A later done(true) clears
    // it.
    EXPECT_TRUE(view.credits()->notInstalled());
    installed = true;
    view.credits()->openButton()->click();
    EXPECT_FALSE(view.credits()->notInstalled());
    // The setup button belongs to the not-connected form, so the form is switched before that
    // button is pressed.
    content.limits.form = Form::notConnected;
    view.setContent(content);
    view.notConnected()->actionButton()->click();
    // Each click is recorded once, in the order the clicks were made.
    EXPECT_EQ(calls, (std::vector<std::string>{"quit", "settings", "hide week", "claude", "claude",
                                               "setup"}));
}

TEST(PopoverView, IsTwoHundredFortyWideWithFourteenBetweenItems) {
    PopoverView view({});
    auto content = samples::busyAfternoon();
    // The banner is included so the 14-pixel gap is checked on every item from header to footer.
    content.banner = samples::updateOffer();
    view.setContent(content);
    view.show();
    // Laid out at its width first: the wrapped lines' heights follow from it.
    QApplication::processEvents();
    view.resize(view.sizeHint());
    QApplication::processEvents();
    EXPECT_EQ(view.width(), 240);
    // Each item's rectangle in the view's coordinates, so nested items can be compared with
    // top-level ones.
    const auto place = [&view](const QWidget* item) {
        return QRect(item->mapTo(&view, QPoint(0, 0)), item->size());
    };
    EXPECT_EQ(place(view.header()).left(), 14);
    EXPECT_EQ(place(view.header()).top(), 14);
    EXPECT_EQ(place(view.banner()).left(), 14);
    // QRect::bottom() is top + height − 1, hence the − 1. A header ending at 40 and a banner
    // starting at 55 are 55 − 40 − 1 = 14 apart.
    EXPECT_EQ(place(view.banner()).top() - place(view.header()).bottom() - 1, 14);
    EXPECT_EQ(place(view.fiveHourRow()).top() - place(view.banner()).bottom() - 1, 14);
    EXPECT_EQ(place(view.settingsButton()->parentWidget()).top() - place(view.credits()).bottom() -
                  1,
              14);
    // The footer row must end 14 above the view's edge. In a view 500 high, a footer bottom at 485
    // gives 500 − 485 − 1 = 14.
    EXPECT_EQ(view.height() - place(view.settingsButton()->parentWidget()).bottom() - 1, 14);
    // All of it fits: nothing to scroll, no bar.
    EXPECT_EQ(view.height(), view.sizeHint().height());
    EXPECT_FALSE(shown(view.scrollBar()));
}

// One banner is fed the stages in turn; each stage shows its own area and hides the previous one.
// Without notes and a notes link, the notes button hides while the update button stays.
TEST(UpdateBanner, ActionAreaFollowsTheStage) {
    UpdateBanner banner;
    auto content = samples::updateOffer();
    banner.setContent(content);
    EXPECT_TRUE(shown(banner.idleArea()));
    EXPECT_TRUE(shown(banner.notesButton()));
    content.hasNotesURL = false;
    content.notes.reset();
    banner.setContent(content);
    EXPECT_FALSE(shown(banner.notesButton()));
    EXPECT_TRUE(shown(banner.updateButton()));

    content.stage = Stage::downloading;
    content.progress = 0.42;
    content.progressText = "Downloading 42%";
    banner.setContent(content);
    EXPECT_FALSE(shown(banner.idleArea()));
    EXPECT_TRUE(shown(banner.downloadArea()));

    content.stage = Stage::failed;
    content.failure = "The download didn't match its checksum.";
    banner.setContent(content);
    EXPECT_TRUE(shown(banner.failedArea()));
    EXPECT_FALSE(shown(banner.downloadArea()));
    EXPECT_TRUE(shown(banner.tryAgainButton()));
    EXPECT_TRUE(shown(banner.browserButton()));

    content.stage = Stage::installing;
    banner.setContent(content);
    EXPECT_TRUE(shown(banner.busyArea()));
    EXPECT_FALSE(shown(banner.failedArea()));
}

// Two hundred words cannot fit in three lines at 190 pixels, so the third line ends with an
// ellipsis. A short text comes back as a single line, unchanged.
TEST(LineLimitedLabel, NotesStopAtThreeLines) {
    LineLimitedLabel label(3);
    label.setText(QString("word ").repeated(200));
    const auto lines = label.lines(190);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…")));
    label.setText("short");
    EXPECT_EQ(label.lines(190), QStringList{"short"});
}

// The popover from the keyboard: opening gives it the focus, Tab visits every control in
// order (scrolling each one into view), Return and Space press them, Escape closes it.
TEST(PopoverWindow, EveryControlIsReachedAndPressedFromTheKeyboard) {
    std::vector<std::string> calls;
    PopoverActions actions;
    actions.openSettings = [&] { calls.push_back("settings"); };
    actions.openClaude = [&](std::function<void(bool)> done) {
        calls.push_back("claude");
        done(true);
    };
    actions.revealFolder = [&](const QString& path) { calls.push_back(path.toStdString()); };
    // The view is created with new and passed to the window by pointer.
    auto* view = new PopoverView(actions);
    PopoverWindow window(view);
    onQtScreens(window);
    window.onOpening = [view] { view->setContent(samples::tallest()); };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A 24-square anchor near the primary screen's bottom-right corner. The tallest content cannot
    // fit above it.
    window.showAt(QRect(screen.right() - 30, screen.bottom() - 27, 24, 24));
    QApplication::processEvents();
    ASSERT_TRUE(window.isVisible());
    // Taller than the screen: the rows scroll, with a bar.
    ASSERT_LT(window.height(), view->sizeHint().height());
    EXPECT_TRUE(shown(view->scrollBar()));
    // Opening focuses the view itself, not its first control, so the first Tab lands on Quit.
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(view->accessibleName(), "Meterly");
    EXPECT_TRUE(view->accessibleDescription().startsWith("live; 5 hours 57% left, resets in"))
        << view->accessibleDescription().toStdString();

    // Keys go to whichever widget has the focus, as a real key press would. An ASSERT inside the
    // lambda returns only from the lambda.
    const auto press = [](int key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    };
    const QWidget* viewport = view->scrollArea()->viewport();
    std::vector<std::string> visited;
    // Eleven Tabs visit ten controls and then Quit again, which shows the order wraps round. A
    // control inside the scrolling rows must lie wholly within the viewport once it has the focus.
    for (int i = 0; i < 11; ++i) {
        press(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited.push_back(focused->accessibleName().toStdString());
        if (viewport->isAncestorOf(focused)) {
            // The focused widget's rectangle in viewport coordinates. If any part fell outside,
            // that part would be scrolled out of sight.
            const QRect seen(focused->mapTo(viewport, QPoint(0, 0)), focused->size());
            EXPECT_TRUE(viewport->rect().contains(seen)) << visited.back();
        }
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"Quit", "Update", "What's new", "Hide this warning",
                                        "Hide this warning", "meterly", "R&D <notes>", "website",
                                        "Open Claude", "Settings", "Quit"}));
    // Back to the last project and Return; on to "Open Claude" and Space; on to Settings and
    // Enter.
    press(Qt::Key_Backtab);
    press(Qt::Key_Backtab);
    press(Qt::Key_Backtab);
    // From Quit, three Backtabs pass Settings and Open Claude and reach the last project, website.
    // Return then reveals its folder.
    press(Qt::Key_Return);
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    press(Qt::Key_Tab);
    press(Qt::Key_Enter);
    EXPECT_EQ(calls, (std::vector<std::string>{"/home/user/src/website", "claude", "settings"}));

    // The keys that scroll, wherever the focus is.
    QScrollBar* rows = view->scrollArea()->verticalScrollBar();
    // Home, PageDown and End go to the focused Settings button, not to the scroll area, yet they
    // still scroll the rows. The view's own bar follows the area's bar.
    press(Qt::Key_Home);
    EXPECT_EQ(rows->value(), 0);
    press(Qt::Key_PageDown);
    EXPECT_GT(rows->value(), 0);
    EXPECT_EQ(view->scrollBar()->value(), rows->value());
    press(Qt::Key_End);
    EXPECT_EQ(rows->value(), rows->maximum());
    // And the wheel over them.
    press(Qt::Key_Home);
    // One wheel notch down (an angleDelta of −120) over the viewport, sent after Home has put the
    // rows back at the top.
    QWidget* under = view->scrollArea()->viewport();
    const QPoint at = under->rect().center();
    QWheelEvent down(at, under->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(under, &down);
    EXPECT_GT(rows->value(), 0);
    EXPECT_EQ(view->scrollBar()->value(), rows->value());
    press(Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());

    // Opened again: at the top, the focus on the popover itself.
    window.showAt(QRect(screen.right() - 30, screen.bottom() - 27, 24, 24));
    QApplication::processEvents();
    // Reopening resets the scroll to the top and the focus to the view, whatever the last opening
    // left behind.
    EXPECT_EQ(rows->value(), 0);
    EXPECT_EQ(QApplication::focusWidget(), view);
    window.hide();
}

// The buttons of the other forms (not connected, a failed update) are Tab stops in their place
// too, each pressed from the keyboard.
TEST(PopoverWindow, TheOtherFormsButtonsAreTabStops) {
    std::vector<std::string> calls;
    PopoverActions actions;
    actions.openSetup = [&] { calls.push_back("setup"); };
    auto* view = new PopoverView(actions);
    PopoverWindow window(view);
    onQtScreens(window);
    window.onOpening = [view] {
        auto content = samples::busyAfternoon();
        content.limits.form = Form::notConnected;
        content.banner = samples::updateOffer();
        content.banner->stage = Stage::failed;
        content.banner->failure = "The download didn't match its checksum.";
        view->setContent(content);
    };
    // An anchor on the screen's top edge, near the middle.
    window.showAt(QRect(700, 0, 24, 24));
    QApplication::processEvents();
    std::vector<std::string> visited;
    // Focus starts on the view. Five Tabs then visit Quit, the failed banner's two buttons, the
    // not-connected Set up button and the credits button, in layout order.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->accessibleName().toStdString());
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"Quit", "Try again", "Download in browser",
                                                 "Set up", "Open Claude"}));
    // One Backtab from the last stop lands on Set up, and Space presses it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(calls, std::vector<std::string>{"setup"});
    window.hide();
}

// A desktop font larger than the usual 10 points makes the popover's text larger too, and no
// line is cut: what does not fit wraps (or is elided where the row is one line by design).
TEST(PopoverView, ALargerDesktopFontGrowsTheTextWithoutCuttingIt) {
    // The application font is changed for the whole program and is put back at the end. The view
    // lives in its own block, so it is destroyed before the font is restored.
    const QFont original = QApplication::font();
    QFont larger = original;
    larger.setPointSizeF(14);
    QApplication::setFont(larger);
    // 11 * 13 / 10 is 14 in integer arithmetic, so the caption must reach at least 15 pixels.
    EXPECT_GT(Typography::caption().pixelSize(), 11 * 13 / 10);
    {
        PopoverView view({});
        view.setContent(samples::tallest());
        view.show();
        QApplication::processEvents();
        view.resize(view.sizeHint());
        QApplication::processEvents();
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            // Labels of other forms and empty sections are hidden and have no layout to check.
            if (!label->isVisibleTo(&view)) {
                continue;
            }
            // A wrapping label must be at least as tall as its text needs at its width. A one-line
            // label must be at least as wide as its hint.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
            } else {
                EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            }
        }
        // Nor is a button smaller than its title, or one row over another.
        EXPECT_EQ(testing::textThatDoesNotFit(view), std::vector<std::string>{});
    }
    QApplication::setFont(original);
}

// Runs `shoot` in the light palette, then in a dark one, and puts the palette back.
void inLightAndDark(const std::function<void(bool dark)>& shoot) {
    // Only the window colour and its text colour are set for the dark pass. The light pass uses
    // the palette as found, and the original is restored after both passes.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(40, 40, 42));
            palette.setColor(QPalette::WindowText, Qt::white);
            QApplication::setPalette(palette);
        }
        shoot(dark);
    }
    QApplication::setPalette(original);
}

// With METERLY_SCREENSHOTS set to a folder, writes the popover in light and dark there.
TEST(PopoverView, Screenshots) {
    // Skipped unless the variable names a folder; nothing is written otherwise.
    const char* folder = std::getenv("METERLY_SCREENSHOTS");
    if (folder == nullptr) {
        GTEST_SKIP() << "METERLY_SCREENSHOTS not set";
    }
    inLightAndDark([folder](bool dark) {
        PopoverView view({});
        auto content = samples::busyAfternoon();
        content.banner = samples::updateOffer();
        view.setContent(content);
        view.show();
        QApplication::processEvents();
        view.resize(view.sizeHint());
        QApplication::processEvents();
        // One file per palette, so the light and dark passes do not overwrite each other.
        const auto path = std::filesystem::path(folder) /
                          (dark ? "popover-sample-dark.png" : "popover-sample-light.png");
        view.grab().save(QString::fromStdString(path.string()));
    });
}

// With METERLY_SCREENSHOTS set, writes the tallest popover on a short screen, scrolled part way
// with the keyboard focus on a button, in light and dark.
TEST(PopoverWindow, Screenshots) {
    const char* folder = std::getenv("METERLY_SCREENSHOTS");
    if (folder == nullptr) {
        GTEST_SKIP() << "METERLY_SCREENSHOTS not set";
    }
    inLightAndDark([folder](bool dark) {
        auto* view = new PopoverView({});
        PopoverWindow window(view);
        onQtScreens(window);
        onQtScreens(window);
        window.onOpening = [view] { view->setContent(samples::tallest()); };
        // A short screen, 1093 × 614, whose available area ends at 584. The tallest content then
        // has to scroll whatever the test machine's screen is.
        window.screenOf = [](QRect) {
            return Screen{{}, QRect(0, 0, 1093, 614), QRect(0, 0, 1093, 584)};
        };
        // The anchor lies in the strip below 584, near the right end.
        window.showAt(QRect(1060, 588, 24, 24));
        QApplication::processEvents();
        // Six Tabs move the focus to the first project, inside the rows, which scrolls them part
        // way before the grab.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QApplication::processEvents();
        const auto path = std::filesystem::path(folder) /
                          (dark ? "popover-scrolled-dark.png" : "popover-scrolled-light.png");
        window.grab().save(QString::fromStdString(path.string()));
        window.hide();
    });
}

} // namespace
} // namespace meterly::ui
