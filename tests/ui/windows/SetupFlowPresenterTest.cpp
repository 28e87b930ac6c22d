/*
 * Tests SetupFlowPresenter, which turns a setup model state, a restart-needed flag and a
 * can-dismiss flag into a SetupFlowContent: which screen to show, its headline, mark and colours,
 * body text, bullets, a selectable value and the buttons with their keyboard shortcuts. Each check
 * calls present directly and compares fields, so no widgets are involved. The dismiss flag
 * separates the window, which can be closed, from the pane, which cannot. shownSettingsPath and
 * the optional settings-path argument of present set which file the texts name, and buttonFor
 * finds the button that Return or Escape would press.
 */
#include "ui/setup/SetupFlowPresenter.hpp"

#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using State = state::SetupModel::State;
using Content = SetupFlowContent;
using Action = Content::Action;
using Shortcut = Content::Shortcut;
using Buttons = std::vector<Content::Button>;

// Table-driven: each case passes a state, the restart flag and the dismiss flag to present and
// lists the whole expected layout, so adding a screen or button means adding a row here.
TEST(SetupFlowPresenterTest, EachStateShowsItsTextsAndButtons) {
    struct Case {
        std::string name;
        State state;
        // Passed as present's second argument; it only changes the configured screen's buttons and
        // body, since the busy row ignores it.
        bool restart;
        // True stands for the window, which has a way to close; false for the pane, which never
        // gets a dismiss button.
        bool dismiss;
        Content::Screen screen;
        std::string headline;
        Buttons leading;
        Buttons trailing;
        bool disconnect;
    };
    // Shorthand for a side with no buttons.
    const Buttons none;
    // In the window a dismiss button leads (foreign conflict) or trails before the default (not
    // configured, failed). A reusable conflict gives Reuse and Replace no shortcut, so Return
    // presses nothing there. With the restart note the pane shows OK with no shortcut, and without
    // it the pane shows no buttons at all.
    const Case cases[] = {
        {"not configured, window", State::notConfigured(), false, true,
         Content::Screen::notConfigured, "", none,
         Buttons{{Action::dismiss, "Not now", Shortcut::cancelAction},
                 {Action::setUp, "Set up", Shortcut::defaultAction}},
         false},
        {"not configured, pane", State::notConfigured(), false, false,
         Content::Screen::notConfigured, "", none,
         Buttons{{Action::setUp, "Set up", Shortcut::defaultAction}}, false},
        {"connected, window", State::configured(8790), true, true, Content::Screen::configured,
         "Connected on 127.0.0.1:8790", none,
         Buttons{{Action::done, "Done", Shortcut::defaultAction}}, true},
        {"connected with note, pane", State::configured(8787), true, false,
         Content::Screen::configured, "Connected on 127.0.0.1:8787", none,
         Buttons{{Action::acknowledge, "OK", Shortcut::none}}, true},
        {"connected, pane", State::configured(8787), false, false, Content::Screen::configured,
         "Connected on 127.0.0.1:8787", none, none, true},
        {"foreign value, window", State::conflict("https://gw.example.com", false), false, true,
         Content::Screen::conflict, "Claude Code is already pointed somewhere else",
         Buttons{{Action::dismiss, "Leave it alone", Shortcut::cancelAction}},
         Buttons{{Action::replace, "Replace it", Shortcut::defaultAction}}, false},
        {"reusable value, window", State::conflict("http://localhost", true), false, true,
         Content::Screen::conflict, "Claude Code is already pointed somewhere else",
         Buttons{{Action::dismiss, "Leave it alone", Shortcut::cancelAction}},
         Buttons{{Action::reuse, "Reuse it", Shortcut::none},
                 {Action::replace, "Replace it", Shortcut::none}},
         false},
        {"reusable value, pane", State::conflict("http://localhost", true), false, false,
         Content::Screen::conflict, "Claude Code is already pointed somewhere else", none,
         Buttons{{Action::reuse, "Reuse it", Shortcut::none},
                 {Action::replace, "Replace it", Shortcut::none}},
         false},
        {"failed, window", State::failed("boom"), false, true, Content::Screen::failed,
         "Setup did not finish", none,
         Buttons{{Action::dismiss, "Close", Shortcut::cancelAction},
                 {Action::tryAgain, "Try again", Shortcut::defaultAction}},
         false},
        {"failed, pane", State::failed("boom"), false, false, Content::Screen::failed,
         "Setup did not finish", none,
         Buttons{{Action::tryAgain, "Try again", Shortcut::defaultAction}}, false},
        {"checking", State::checking(), false, true, Content::Screen::busy, "", none, none, false},
        {"working", State::working(), true, true, Content::Screen::busy, "", none, none, false},
    };
    // The case name is streamed into each failure message so a broken row can be found in the
    // output.
    for (const auto& c : cases) {
        const auto content = SetupFlowPresenter::present(c.state, c.restart, c.dismiss);
        EXPECT_EQ(content.screen, c.screen) << c.name;
        EXPECT_EQ(content.headline, c.headline) << c.name;
        EXPECT_EQ(content.leadingButtons, c.leading) << c.name;
        EXPECT_EQ(content.trailingButtons, c.trailing) << c.name;
        EXPECT_EQ(content.showsDisconnect, c.disconnect) << c.name;
    }
}

// Texts that change with the state: the busy sentence tells checking apart from working, and on
// the configured screen the restart flag swaps a calm body for a warning.
TEST(SetupFlowPresenterTest, SentencesFollowTheStateAndTheRestartFlag) {
    auto busy = SetupFlowPresenter::present(State::working(), false, true);
    EXPECT_EQ(busy.busyText, "Starting the proxy and waiting for it to answer…");
    EXPECT_EQ(SetupFlowPresenter::present(State::checking(), false, true).busyText,
              "Checking your Claude Code settings…");

    // A restart flag of true makes the body the restart warning and sets bodyIsWarning.
    auto fresh = SetupFlowPresenter::present(State::configured(8787), true, false);
    EXPECT_TRUE(fresh.bodyIsWarning);
    EXPECT_EQ(fresh.body, "Restart your Claude Code session — one that is already running keeps "
                          "its old environment.");
    auto settled = SetupFlowPresenter::present(State::configured(8787), false, false);
    EXPECT_FALSE(settled.bodyIsWarning);
    EXPECT_EQ(settled.body,
              "Claude Code is pointed at Meterly. Usage appears in the menu bar as you work.");

    // Not configured lists three bullets; with no path given, the second names the backup beside
    // the default settings file in its ~ form.
    auto setUp = SetupFlowPresenter::present(State::notConfigured(), false, true);
    ASSERT_EQ(setUp.bullets.size(), 3u);
    EXPECT_EQ(setUp.bullets[1], "Copies the current file to ~/.claude/settings.json.meterly-backup "
                                "first. Nothing else in it is touched — including any auth token.");

    // Outside values are carried verbatim.
    const std::string odd = "<b>http://x</b> & more\nsecond line";
    EXPECT_EQ(SetupFlowPresenter::present(State::conflict(odd, false), false, true).selectableValue,
              odd);
    EXPECT_EQ(SetupFlowPresenter::present(State::failed(odd), false, true).selectableValue, odd);
    // The reusable flag of a conflict changes the body as well as the buttons.
    EXPECT_NE(SetupFlowPresenter::present(State::conflict(odd, true), false, true).body,
              SetupFlowPresenter::present(State::conflict(odd, false), false, true).body);
}

TEST(SetupFlowPresenterTest, TheTextsNameTheSettingsFileClaudeCodeReads) {
    // The default location comes back in its ~ form, while a path elsewhere comes back unchanged.
    EXPECT_EQ(SetupFlowPresenter::shownSettingsPath("/home/me/.claude/settings.json"),
              "~/.claude/settings.json");
    // CLAUDE_CONFIG_DIR names another folder: the texts name the file there.
    const std::string elsewhere = "/data/claude/settings.json";
    EXPECT_EQ(SetupFlowPresenter::shownSettingsPath(elsewhere), elsewhere);
    // present's fourth argument is the settings path; the bullets name it, and the backup is that
    // path with .meterly-backup appended.
    auto setUp = SetupFlowPresenter::present(State::notConfigured(), false, true, elsewhere);
    EXPECT_EQ(setUp.bullets[0], "Adds ANTHROPIC_BASE_URL to /data/claude/settings.json, pointing "
                                "at 127.0.0.1:8787 (or the next free port if that one is taken).");
    // rfind with a start position of 0 only matches at the front, so a result of 0 is a
    // starts-with check.
    EXPECT_EQ(setUp.bullets[1].rfind("Copies the current file to "
                                     "/data/claude/settings.json.meterly-backup first.",
                                     0),
              0u);
    auto conflict =
        SetupFlowPresenter::present(State::conflict("https://x", false), false, true, elsewhere);
    // The conflict body also ends by naming the backup beside the given path.
    EXPECT_TRUE(conflict.body.ends_with("kept in /data/claude/settings.json.meterly-backup."));
}

// A second table for presentation: mark prefix, headline colour and weight, body colour, and
// whether the value row is shown and boxed.
TEST(SetupFlowPresenterTest, EachScreenCarriesItsMarkAndColours) {
    struct Case {
        std::string name;
        State state;
        bool restart;
        std::string mark;
        ColourRole headline;
        bool bold;
        ColourRole body;
        bool value, boxed;
    };
    // Conflict always shows a boxed value and a bold headline, even when the value is empty.
    // Failed shows its message unboxed, even when it is empty. The restart note turns the
    // configured body orange.
    const Case cases[] = {
        {"busy", State::working(), false, "", ColourRole::primary, false, ColourRole::secondary,
         false, false},
        {"not configured", State::notConfigured(), false, "", ColourRole::primary, false,
         ColourRole::primary, false, false},
        {"connected", State::configured(8787), false, "✓ ", ColourRole::green, false,
         ColourRole::secondary, false, false},
        {"connected with note", State::configured(8787), true, "✓ ", ColourRole::green, false,
         ColourRole::orange, false, false},
        {"conflict", State::conflict("http://localhost", true), false, "", ColourRole::primary,
         true, ColourRole::secondary, true, true},
        {"conflict, empty value", State::conflict("", false), false, "", ColourRole::primary, true,
         ColourRole::secondary, true, true},
        {"failed", State::failed("boom"), false, "⚠ ", ColourRole::orange, false,
         ColourRole::secondary, true, false},
        {"failed, no message", State::failed(""), false, "⚠ ", ColourRole::orange, false,
         ColourRole::secondary, true, false},
    };
    for (const auto& c : cases) {
        const auto content = SetupFlowPresenter::present(c.state, c.restart, true);
        EXPECT_EQ(content.headlineMark, c.mark) << c.name;
        EXPECT_EQ(content.headlineColour, c.headline) << c.name;
        EXPECT_EQ(content.headlineIsBold, c.bold) << c.name;
        EXPECT_EQ(content.bodyColour, c.body) << c.name;
        EXPECT_EQ(content.showsValue, c.value) << c.name;
        EXPECT_EQ(content.valueIsBoxed, c.boxed) << c.name;
        // The value colour follows boxing: primary inside the box, secondary otherwise.
        EXPECT_EQ(content.valueColour, c.boxed ? ColourRole::primary : ColourRole::secondary)
            << c.name;
    }
}

// buttonFor returns the button that carries the given shortcut, or nullptr when none does, so
// callers must check before using it.
TEST(SetupFlowPresenterTest, ReturnAndEscapeFindTheirButton) {
    auto reusable =
        SetupFlowPresenter::present(State::conflict("http://localhost", true), false, true);
    EXPECT_EQ(SetupFlowPresenter::buttonFor(reusable, Shortcut::defaultAction), nullptr);
    ASSERT_NE(SetupFlowPresenter::buttonFor(reusable, Shortcut::cancelAction), nullptr);
    EXPECT_EQ(SetupFlowPresenter::buttonFor(reusable, Shortcut::cancelAction)->action,
              Action::dismiss);
    // The pane gets no dismiss button, so on the failed screen Escape finds nothing while Return
    // still finds Try again.
    auto failed = SetupFlowPresenter::present(State::failed("x"), false, false);
    EXPECT_EQ(SetupFlowPresenter::buttonFor(failed, Shortcut::defaultAction)->action,
              Action::tryAgain);
    EXPECT_EQ(SetupFlowPresenter::buttonFor(failed, Shortcut::cancelAction), nullptr);
}

} // namespace
} // namespace meterly::ui
