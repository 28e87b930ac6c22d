/*
 * Widget tests for the setup screens: SetupFlowView as a window, which has a dismiss callback, and
 * as a pane, which has none; SetupView as a whole window; and DisconnectButton with its confirm
 * step. A testing::SetupFixture owns the model, a temporary home folder, the work queue and a flag
 * for whether the proxy answers. Each test writes settings through the fixture, calls refreshNow
 * so the model reads them again, and calls settle to run queued work before it checks labels,
 * visible buttons, focus and default buttons. Several views on one model are checked together, so
 * a change made through one must show in the others.
 */
#include "WindowsTestSupport.hpp"
#include "ui/scene/WindowRegistry.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/setup/SetupView.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using Action = SetupFlowContent::Action;
using State = state::SetupModel::State;

// isHidden only reports an explicit hide, so a view that was never put on screen still counts its
// buttons as shown.
bool shown(const QWidget* widget) {
    return !widget->isHidden();
}

// The titles of the buttons shown, leading ones first.
std::vector<std::string> shownButtons(const SetupFlowView& flow) {
    std::vector<std::string> titles;
    if (shown(flow.button(Action::dismiss, true))) {
        titles.push_back(flow.button(Action::dismiss, true)->text().toStdString());
    }
    for (auto action : {Action::dismiss, Action::reuse, Action::replace, Action::setUp,
                        Action::tryAgain, Action::repair, Action::done, Action::acknowledge}) {
        if (shown(flow.button(action))) {
            titles.push_back(flow.button(action)->text().toStdString());
        }
    }
    return titles;
}

// Each test gets a new fixture; dismissed counts calls of the window's dismiss callback.
class SetupViewsTest : public ::testing::Test {
protected:
    testing::SetupFixture setup;
    int dismissed = 0;
};

TEST_F(SetupViewsTest, EachStateShowsItsScreenInTheWindowAndInThePane) {
    // The window gets a callback and the pane an empty one, which is what keeps the dismiss
    // buttons out of the pane.
    SetupFlowView window(*setup.model, [this] { ++dismissed; });
    SetupFlowView pane(*setup.model, {});
    using Texts = std::vector<std::string>;

    // Before the first reading: the busy row.
    EXPECT_TRUE(shown(window.busyLabel()->parentWidget()));
    EXPECT_EQ(window.busyLabel()->text().toStdString(), "Checking your Claude Code settings…");

    setup.refreshNow();
    EXPECT_FALSE(shown(window.busyLabel()->parentWidget()));
    EXPECT_EQ(shownButtons(window), (Texts{"Not now", "Set up"}));
    EXPECT_EQ(shownButtons(pane), (Texts{"Set up"}));
    EXPECT_FALSE(shown(window.disconnectButton()));

    // A foreign value with markup in it must come out as the same text: the label is plain text
    // and can be selected with the mouse.
    setup.writeBaseURL("https://gateway.example.com/<b>&amp;");
    setup.refreshNow();
    EXPECT_EQ(shownButtons(window), (Texts{"Leave it alone", "Replace it"}));
    EXPECT_EQ(shownButtons(pane), (Texts{"Replace it"}));
    EXPECT_EQ(window.valueLabel()->text().toStdString(), "https://gateway.example.com/<b>&amp;");
    EXPECT_EQ(window.valueLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    setup.writeBaseURL("http://localhost");
    // With a backup file present, the localhost value is offered for reuse.
    setup.home.write(".claude/settings.json.meterly-backup", "{}");
    setup.refreshNow();
    EXPECT_EQ(shownButtons(window), (Texts{"Leave it alone", "Reuse it", "Replace it"}));

    // Settings that do not parse lead to the failed screen, whose value label carries the parse
    // error.
    setup.writeSettings("not json");
    setup.refreshNow();
    EXPECT_EQ(shownButtons(window), (Texts{"Close", "Try again"}));
    EXPECT_EQ(shownButtons(pane), (Texts{"Try again"}));
    EXPECT_NE(window.valueLabel()->text().toStdString().find("is not valid JSON"),
              std::string::npos);

    setup.writeBaseURL("http://127.0.0.1:8787");
    setup.refreshNow();
    EXPECT_EQ(window.headlineLabel()->text().toStdString(), "✓ Connected on 127.0.0.1:8787");
    EXPECT_EQ(shownButtons(window), (Texts{"Done"}));
    EXPECT_EQ(shownButtons(pane), Texts{});
    EXPECT_TRUE(shown(window.disconnectButton()));

    // Nothing of Meterly answers there: the way out is Repair, and Disconnect stays at hand.
    setup.answering = false;
    setup.refreshNow();
    EXPECT_EQ(window.headlineLabel()->text().toStdString(),
              "⚠ The proxy is not answering on 127.0.0.1:8787");
    EXPECT_EQ(window.bodyLabel()->text().toStdString(),
              "Claude Code is pointed at 127.0.0.1:8787, but Meterly's proxy does not answer there "
              "(another program may hold the port); Repair starts it again, on a free port if "
              "that one stays taken.");
    EXPECT_EQ(shownButtons(window), (Texts{"Close", "Repair"}));
    EXPECT_EQ(shownButtons(pane), (Texts{"Repair"}));
    EXPECT_TRUE(shown(window.disconnectButton()));
    // Runs the queued work so nothing is left over when the fixture is destroyed.
    setup.settle();
}

// The note is a flag on the shared model: acknowledging it in the pane clears it for every view,
// while only Done calls the dismiss callback.
TEST_F(SetupViewsTest, ConnectingShowsTheRestartNoteUntilAcknowledged) {
    SetupFlowView window(*setup.model, [this] { ++dismissed; });
    SetupFlowView pane(*setup.model, {});
    setup.refreshNow();
    window.button(Action::setUp)->click();
    // While it works only the busy row shows, so nothing else can be started.
    EXPECT_TRUE(shown(window.busyLabel()->parentWidget()));
    EXPECT_EQ(window.busyLabel()->text().toStdString(),
              "Starting the proxy and waiting for it to answer…");
    ASSERT_TRUE(setup.settle());
    // The fixture's port, not a fixed number, because the port can differ from 8787.
    EXPECT_EQ(setup.model->state(), State::configured(setup.port));
    EXPECT_EQ(window.bodyLabel()->text().toStdString(),
              "Restart your Claude Code session — one that is already running keeps its old "
              "environment.");
    EXPECT_TRUE(shown(pane.button(Action::acknowledge)));

    pane.button(Action::acknowledge)->click();
    EXPECT_FALSE(setup.model->needsSessionRestart());
    EXPECT_FALSE(shown(pane.button(Action::acknowledge)));
    EXPECT_EQ(pane.bodyLabel()->text().toStdString(),
              "Claude Code is pointed at Meterly. Usage appears in the menu bar as you work.");
    EXPECT_EQ(dismissed, 0);
    window.button(Action::done)->click();
    EXPECT_EQ(dismissed, 1);
}

// SetupView binds Return to the content's default shortcut and Escape to its cancel shortcut, so
// the keys only act where buttonFor finds a button.
TEST_F(SetupViewsTest, ReturnAndEscapeAnswerOnlyWhereTheScreenSaysSo) {
    SetupView view(*setup.model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    setup.settle();
    EXPECT_EQ(setup.model->state(), State::notConfigured()); // showing the window re-read it

    // A conflict that can be reused: Return does nothing, Escape leaves it alone.
    setup.writeBaseURL("http://localhost");
    setup.home.write(".claude/settings.json.meterly-backup", "{}");
    setup.refreshNow();
    QTest::keyClick(&view, Qt::Key_Return);
    // Nothing queued shows that Return started no work.
    EXPECT_EQ(setup.worker.pending(), 0u);
    EXPECT_EQ(setup.model->state().kind, State::Kind::conflict);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());

    // Not configured: Return sets up.
    std::filesystem::remove(setup.settingsPath());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    setup.settle();
    EXPECT_EQ(setup.model->state(), State::notConfigured());
    // "Set up" has the focus and is drawn as the default button.
    EXPECT_TRUE(view.flow()->button(Action::setUp)->hasFocus());
    EXPECT_TRUE(view.flow()->button(Action::setUp)->isDefault());
    EXPECT_FALSE(view.flow()->button(Action::dismiss)->isDefault());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(setup.model->state(), State::working());
    ASSERT_TRUE(setup.settle());
    EXPECT_TRUE(setup.model->isConfigured());
    // Connected: Escape does nothing, Return is "Done".
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_TRUE(view.isVisible());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(setup.model->needsSessionRestart());
}

// The setup window as the app opens it: the model has read the settings already, then the
// registry makes the window round the view.
class NewSetupWindowTest : public SetupViewsTest {
protected:
    QWidget* open() {
        setup.refreshNow();
        EXPECT_EQ(setup.model->state(), State::notConfigured());
        registry.add(WindowRegistry::setupID, QStringLiteral("Set up Meterly"),
                     [this] { return new SetupView(*setup.model); });
        // The registry builds the window around the view, which is why tests then look up the
        // SetupView among its children.
        QWidget* window = registry.open(WindowRegistry::setupID);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        setup.settle();
        return window;
    }

    WindowRegistry registry;
};

TEST_F(NewSetupWindowTest, ReturnSetsUp) {
    QWidget* window = open();
    auto* view = window->findChild<SetupView*>();
    ASSERT_NE(view, nullptr);
    QPushButton* setUp = view->flow()->button(Action::setUp);
    EXPECT_TRUE(setUp->hasFocus());
    EXPECT_TRUE(setUp->isDefault());
    EXPECT_FALSE(view->flow()->button(Action::dismiss)->isDefault());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The key goes to whatever holds the focus, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(setup.model->state(), State::working());
    ASSERT_TRUE(setup.settle());
    EXPECT_TRUE(setup.model->isConfigured());
}

TEST_F(NewSetupWindowTest, EscapeIsNotNow) {
    QWidget* window = open();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(setup.model->state(), State::notConfigured());
    // Escape dismisses without starting work or changing the state.
    EXPECT_EQ(setup.worker.pending(), 0u);
}

// The default marking follows the focus, so Return presses whichever button the focus is on.
TEST_F(SetupViewsTest, ReturnPressesTheButtonThatHasTheFocus) {
    SetupView view(*setup.model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    setup.settle();
    QPushButton* setUp = view.flow()->button(Action::setUp);
    QPushButton* notNow = view.flow()->button(Action::dismiss);
    ASSERT_TRUE(setUp->hasFocus());
    // Back onto "Not now": it is drawn as the default now, and Return presses it.
    QTest::keyClick(setUp, Qt::Key_Backtab);
    ASSERT_TRUE(notNow->hasFocus());
    EXPECT_TRUE(notNow->isDefault());
    EXPECT_FALSE(setUp->isDefault());
    QTest::keyClick(notNow, Qt::Key_Return);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(setup.model->state(), State::notConfigured());
    EXPECT_EQ(setup.worker.pending(), 0u);

    // A conflict that can be reused offers no default: no button holds the focus.
    setup.writeBaseURL("http://localhost");
    setup.home.write(".claude/settings.json.meterly-backup", "{}");
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    setup.settle();
    ASSERT_EQ(setup.model->state().kind, State::Kind::conflict);
    EXPECT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
    for (auto* button : view.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
    }
}

// The confirm step is the DisconnectButton's own state, so refreshing the model and redrawing the
// view must keep it. Five one-second ticks stand in for the periodic redraw.
TEST_F(SetupViewsTest, TheConfirmationSurvivesRedrawsAndDisconnectHidesItAtOnce) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    SetupFlowView flow(*setup.model, {});
    setup.refreshNow();
    auto* disconnect = flow.disconnectButton();
    QTest::mouseClick(disconnect->askButton(), Qt::LeftButton);
    EXPECT_TRUE(disconnect->isConfirming());
    // The window redraws every second and whenever the model is read again.
    for (int tick = 0; tick < 5; ++tick) {
        setup.refreshNow();
        flow.refresh();
        setup.main.advance(1);
    }
    EXPECT_TRUE(disconnect->isConfirming());
    EXPECT_FALSE(shown(disconnect->askButton()));

    disconnect->cancelButton()->click();
    EXPECT_FALSE(disconnect->isConfirming());
    QTest::mouseClick(disconnect->askButton(), Qt::LeftButton);
    // Confirming clears the confirm step at once and starts the work; once it is done the model is
    // not configured and the whole control is hidden.
    disconnect->disconnectButton()->click();
    EXPECT_FALSE(disconnect->isConfirming());
    EXPECT_EQ(setup.model->state(), State::working());
    ASSERT_TRUE(setup.settle());
    EXPECT_EQ(setup.model->state(), State::notConfigured());
    EXPECT_FALSE(shown(disconnect));
}

// The plain button's title is drawn in red, also after a screen with a boxed value (a style
// sheet) came before it.
TEST_F(SetupViewsTest, TheDisconnectTitleIsDrawnRed) {
    // The desktop sets the application's palette (at start and on a light/dark switch).
    const QPalette original = QApplication::palette();
    // Resetting the palette first and restoring it at the end keeps the test independent of
    // earlier palette changes and keeps it from leaking its own.
    QApplication::setPalette(original);
    SetupView view(*setup.model);
    view.show();
    setup.settle();
    // Conflict, then failed on broken JSON, then Repair, where Disconnect shows; the title is
    // grabbed last.
    setup.writeBaseURL("https://llm-gateway.corp.example.com/anthropic");
    setup.refreshNow();
    QApplication::processEvents();
    setup.writeSettings("{\"env\": [}");
    setup.refreshNow();
    QApplication::processEvents();
    setup.answering = false;
    setup.writeBaseURL("http://127.0.0.1:8787");
    setup.refreshNow();
    view.adjustSize();
    QApplication::processEvents();
    const QImage image = view.flow()->disconnectButton()->askButton()->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts as red when red is above 200 and green and blue are both below 110;
            // more than 40 such pixels are required.
            red += pixel.red() > 200 && pixel.green() < 110 && pixel.blue() < 110 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 40);
    QApplication::setPalette(original);
}

TEST_F(SetupViewsTest, TryAgainAfterAFailedDisconnectDisconnectsAgain) {
    // A separate fixture built with false, under which a disconnect ends in failed with
    // disconnectWithoutBundleMessage.
    testing::SetupFixture failing(false);
    failing.writeBaseURL("http://127.0.0.1:8787");
    SetupFlowView flow(*failing.model, {});
    failing.refreshNow();
    failing.model->disconnect();
    ASSERT_TRUE(failing.settle());
    ASSERT_EQ(failing.model->state(),
              State::failed(state::SetupModel::disconnectWithoutBundleMessage));
    // Try again must repeat the operation that failed; getting the same message back shows that a
    // disconnect, not a setup, ran again.
    flow.button(Action::tryAgain)->click();
    ASSERT_TRUE(failing.settle());
    // The same disconnect failed again; a set-up would have said the install's sentence.
    EXPECT_EQ(failing.model->state(),
              State::failed(state::SetupModel::disconnectWithoutBundleMessage));
}

} // namespace
} // namespace meterly::ui
