/*
 * Maps a setup state to SetupFlowContent: the screen to show, its texts and bullets, and two rows
 * of buttons, each of which may carry a keyboard shortcut. present first fills the texts and
 * buttons for each state kind. markAndColour then works out the headline mark, colours and value
 * display from the screen and from fields present has already set, so it must run last.
 * shownSettingsPath shortens the usual settings location for display. buttonFor finds the button
 * bound to a given shortcut.
 */
#include "ui/setup/SetupFlowPresenter.hpp"

namespace meterly::ui {

using Content = SetupFlowContent;
using Kind = state::SetupModel::State::Kind;

namespace {

// The marks and colours of a screen whose texts are set.
void markAndColour(Content& content) {
    // Busy, conflict and not-configured screens get no mark here, so their headline mark and
    // colour keep their defaults.
    const auto screen = content.screen;
    if (screen == Content::Screen::configured) {
        content.headlineMark = "✓ ";
        content.headlineColour = ColourRole::green;
    } else if (screen == Content::Screen::failed || screen == Content::Screen::notAnswering) {
        content.headlineMark = "⚠ ";
        content.headlineColour = ColourRole::orange;
    }
    // Only the conflict headline is bold.
    content.headlineIsBold = screen == Content::Screen::conflict;
    if (screen == Content::Screen::notConfigured) {
        content.bodyColour = ColourRole::primary;
    } else {
        content.bodyColour = content.bodyIsWarning ? ColourRole::orange : ColourRole::secondary;
    }
    // Conflict and failed screens show the value area even when the value is empty; every other
    // screen shows it only when there is a value.
    content.showsValue = !content.selectableValue.empty() || screen == Content::Screen::conflict ||
                         screen == Content::Screen::failed;
    content.valueIsBoxed = screen == Content::Screen::conflict;
    content.valueColour = content.valueIsBoxed ? ColourRole::primary : ColourRole::secondary;
}

} // namespace

std::string SetupFlowPresenter::shownSettingsPath(const std::filesystem::path& settings) {
    // Any path ending in .claude/settings.json is shown as usualSettingsPath; for example,
    // /a/.claude/settings.json gives usualSettingsPath, while /a/settings.json is shown in full.
    if (settings.filename() == "settings.json" && settings.parent_path().filename() == ".claude") {
        return usualSettingsPath;
    }
    return settings.string();
}

Content SetupFlowPresenter::present(const state::SetupModel::State& state, bool needsSessionRestart,
                                    bool canDismiss, const std::string& settingsPath) {
    Content content;
    switch (state.kind) {
    // Checking and working both use the busy screen and differ only in busyText.
    case Kind::checking:
        content.screen = Content::Screen::busy;
        content.busyText = checkingText;
        break;
    case Kind::working:
        content.screen = Content::Screen::busy;
        content.busyText = workingText;
        break;
    case Kind::notConfigured:
        content.screen = Content::Screen::notConfigured;
        content.body = "Meterly reads your Claude Code usage by sitting between Claude Code and "
                       "Anthropic. To do that it needs to point Claude Code at itself.";
        content.bullets = {
            "Adds ANTHROPIC_BASE_URL to " + settingsPath +
                ", pointing at 127.0.0.1:8787 (or the next free port if that one is taken).",
            "Copies the current file to " + settingsPath +
                ".meterly-backup first. Nothing else in it is touched — including any auth token.",
            "Starts a background agent that runs the proxy. Nothing is written until the proxy "
            "answers.",
        };
        // When the flow can be dismissed, a cancel-shortcut button is added to the trailing row
        // before Set up.
        if (canDismiss) {
            content.trailingButtons.push_back(
                {Content::Action::dismiss, "Not now", Content::Shortcut::cancelAction});
        }
        content.trailingButtons.push_back(
            {Content::Action::setUp, "Set up", Content::Shortcut::defaultAction});
        break;
    case Kind::configured:
        content.screen = Content::Screen::configured;
        content.headline = "Connected on 127.0.0.1:" + std::to_string(state.port);
        // When a session restart is needed, the body becomes restartNote and is marked as a
        // warning, which markAndColour turns orange.
        content.bodyIsWarning = needsSessionRestart;
        content.body = needsSessionRestart ? restartNote
                                           : "Claude Code is pointed at Meterly. Usage appears in "
                                             "the menu bar as you work.";
        content.showsDisconnect = true;
        // Done is the default when the flow can be dismissed. Otherwise OK, with no shortcut,
        // appears only for the restart note, and with neither condition the screen has no buttons.
        if (canDismiss) {
            content.trailingButtons.push_back(
                {Content::Action::done, "Done", Content::Shortcut::defaultAction});
        } else if (needsSessionRestart) {
            content.trailingButtons.push_back({Content::Action::acknowledge, "OK"});
        }
        break;
    case Kind::notAnswering: {
        content.screen = Content::Screen::notAnswering;
        const std::string address = "127.0.0.1:" + std::to_string(state.port);
        content.headline = "The proxy is not answering on " + address;
        content.body = "Claude Code is pointed at " + address +
                       ", but Meterly's proxy does not answer there (another program may hold the "
                       "port); Repair starts it again, on a free port if that one stays taken.";
        content.showsDisconnect = true;
        if (canDismiss) {
            content.trailingButtons.push_back(
                {Content::Action::dismiss, "Close", Content::Shortcut::cancelAction});
        }
        content.trailingButtons.push_back(
            {Content::Action::repair, "Repair", Content::Shortcut::defaultAction});
        break;
    }
    case Kind::conflict:
        content.screen = Content::Screen::conflict;
        content.headline = "Claude Code is already pointed somewhere else";
        content.selectableValue = state.existing;
        // The body depends on canAdopt: it explains a reusable earlier install, or it warns about
        // replacing a foreign value and names the backup path.
        content.body =
            state.canAdopt
                ? "That is a local address and Meterly has a backup of your settings, so this "
                  "looks like an earlier Meterly install. You can reuse it or replace it."
                : "Meterly did not set that. Replacing it will send Claude Code's traffic through "
                  "Meterly instead — your current value is kept in " +
                      settingsPath + ".meterly-backup.";
        if (canDismiss) {
            content.leadingButtons.push_back(
                {Content::Action::dismiss, "Leave it alone", Content::Shortcut::cancelAction});
        }
        // When adoption is possible, Reuse it is offered, and Replace it then carries no shortcut
        // so that Return does not replace. Without adoption, Replace it is the default.
        if (state.canAdopt) {
            content.trailingButtons.push_back({Content::Action::reuse, "Reuse it"});
        }
        content.trailingButtons.push_back(
            {Content::Action::replace, "Replace it",
             state.canAdopt ? Content::Shortcut::none : Content::Shortcut::defaultAction});
        break;
    case Kind::failed:
        content.screen = Content::Screen::failed;
        content.headline = "Setup did not finish";
        // The failure message becomes the selectable value, so the user can copy it.
        content.selectableValue = state.message;
        if (canDismiss) {
            content.trailingButtons.push_back(
                {Content::Action::dismiss, "Close", Content::Shortcut::cancelAction});
        }
        content.trailingButtons.push_back(
            {Content::Action::tryAgain, "Try again", Content::Shortcut::defaultAction});
        break;
    }
    // This must follow the switch because it reads screen, selectableValue and bodyIsWarning as
    // set above.
    markAndColour(content);
    return content;
}

const Content::Button* SetupFlowPresenter::buttonFor(const Content& content,
                                                     Content::Shortcut shortcut) {
    // The leading row is searched before the trailing row, and the first match wins. With no match
    // the result is nullptr. The pointer refers into content and stays valid only while that
    // object and its button rows are unchanged.
    for (const auto* row : {&content.leadingButtons, &content.trailingButtons}) {
        for (const auto& button : *row) {
            if (button.shortcut == shortcut) {
                return &button;
            }
        }
    }
    return nullptr;
}

} // namespace meterly::ui
