/*
 * Drives the settings window and its panes through real widgets: a SettingsView over the setup
 * fixture, a shared SettingsRoute choosing the pane, and faked services whose diagnostics reads,
 * agent restarts and repairs are counted and can be held until the test releases them. The tests
 * check how setup changes trigger reads, how switches store preferences or autostart entries, what
 * the Proxy pane shows and copies, how its Copied timers and rebuilds behave, and how Restart and
 * Repair disable their buttons until done. Keyboard order, accessible names, Escape, text fit at
 * two font sizes and the General pane's update check are covered too. The fixture's main clock
 * only moves through advance() and settle(), so timing is exact.
 */
#include "../TextFit.hpp"
#include "WindowsTestSupport.hpp"
#include "state/DefaultsFile.hpp"
#include "state/LoginItem.hpp"
#include "state/NotificationKind.hpp"
#include "state/PreferencesSaveNotice.hpp"
#include "state/SettingsRoute.hpp"
#include "support/AppVersionUnderTest.hpp"
#include "support/FakeAutostart.hpp"
#include "support/ScriptedUsageSource.hpp"
#include "ui/charts/RequestsChart.hpp"
#include "ui/settings/GeneralPane.hpp"
#include "ui/settings/LaunchAtLoginRow.hpp"
#include "ui/settings/NotificationsPane.hpp"
#include "ui/settings/ProxyPane.hpp"
#include "ui/settings/SettingToggle.hpp"
#include "ui/settings/SettingsPresenter.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/settings/ToggleSwitch.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/update/UpdateStateOffer.hpp"
#include "ui/widgets/TextButton.hpp"
#include "update/UpdateState.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace meterly::ui {
namespace {

using Pane = state::SettingsPane;
using Kind = state::NotificationKind;

// A widget on screen; the pane has no widget for a row it does not show.
bool shown(const QWidget* widget) {
    // Null counts as not shown; isHidden reads the widget's own hidden flag, so unlike isVisible
    // it does not depend on whether the window is on screen.
    return widget != nullptr && !widget->isHidden();
}

// The working diagnostics with their paths under the fixture's temporary home, so Copy and Show
// can be checked against real paths.
state::ProxyDiagnostics diagnosticsOf(const std::filesystem::path& home) {
    state::ProxyDiagnostics found;
    found.baseURL = "http://127.0.0.1:8787";
    found.port = 8787;
    found.agentLoaded = true;
    found.answering = true;
    found.settingsPath = (home / ".claude/settings.json").string();
    found.backupPath = (home / ".claude/settings.json.meterly-backup").string();
    found.agentDefinitionPath = (home / ".config/systemd/user/com.meterly.proxy.service").string();
    found.agentLabel = "com.meterly.proxy";
    found.environmentName = "production";
    return found;
}

// A settings window over the setup fixture, with diagnostics that the test hands out.
class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest() {
        // A stub program at the path the LoginItem in makeView is given.
        setup.home.write("Apps/Meterly.app/Contents/MacOS/meterly", "#!/bin/sh\n");
        // Kept as a member so a test can change any field before or between reads.
        found = diagnosticsOf(setup.home.path());
    }

    // XDG_CONFIG_HOME points into the temporary home, so the autostart entry lands in
    // home/xdg/autostart and nothing on the real desktop is touched. Revealed paths are recorded
    // rather than opened.
    std::unique_ptr<SettingsView> makeView() {
        SettingsView::Services services{
            std::make_shared<state::LoginItem>(
                setup.home.path() / "Apps/Meterly.app/Contents/MacOS/meterly", setup.home.path(),
                [this](std::string_view name) -> std::optional<std::string> {
                    if (name == "XDG_CONFIG_HOME") {
                        return (setup.home.path() / "xdg").string();
                    }
                    return std::nullopt;
                }),
            {},
            [this](const QString& path) { revealed.push_back(path.toStdString()); },
            QString::fromStdString(meterly::testing::appVersion),
            [] { return std::optional<std::string>(meterly::testing::appVersion); },
            {}};
        // `last` is the time of the last request the caller knows of; it is copied into what the
        // read returns, so the Last request row follows it.
        services.diagnostics.read = [this](std::optional<core::Date> last,
                                           state::DiagnosticsRefresh::ReadDone done) {
            ++reads;
            // Copied when the read is made, so a held read reports `found` as it was then, and a
            // change to `found` shows only in later reads.
            auto copy = found;
            copy.lastTraffic = last;
            if (holdReads) {
                held.push_back([copy, done] { done(copy); });
            } else {
                done(copy);
            }
        };
        // Restarts and repairs always wait in `held`, so a test can see their button disabled
        // before releasing them.
        services.diagnostics.restartAgent = [this](std::function<void()> done) {
            ++restarts;
            held.push_back(std::move(done));
        };
        services.diagnostics.repair = [this](std::uint16_t port, std::function<void()> done) {
            repairs.push_back(port);
            held.push_back(std::move(done));
        };
        services.preferencesSaving = &saving;
        return std::make_unique<SettingsView>(usage.model, *setup.model, route, setup.main,
                                              setup.worker, texts, std::move(services));
    }
    // Moves the list out before calling, because a completion can start new work (a restart's done
    // triggers a read) that pushes onto `held`; such work waits for the next release instead of
    // growing the vector under iteration.
    void releaseHeld() {
        auto waiting = std::move(held);
        held.clear();
        for (auto& done : waiting) {
            done();
        }
    }

    // Members are built in declaration order: usage needs setup.main, and saving needs
    // usage.defaults, so this order must stay.
    testing::SetupFixture setup;
    testing::UsageFixture usage{setup.main};
    state::PreferencesSaveNotice saving{setup.main, usage.defaults};
    state::SettingsRoute route;
    // Pinned to UTC so relative times in the panes do not depend on the machine.
    std::shared_ptr<const state::TextFormatter> texts = std::make_shared<state::TextFormatter>(
        [](std::string_view name) -> std::optional<std::string> {
            return name == "TZ" ? std::optional<std::string>("UTC") : std::nullopt;
        });
    state::ProxyDiagnostics found;
    int reads = 0;
    int restarts = 0;
    std::vector<std::uint16_t> repairs;
    // When true, diagnostics reads wait in `held` like restarts and repairs; when false they
    // answer at once.
    bool holdReads = false;
    std::vector<std::function<void()>> held;
    std::vector<std::string> revealed;
};

// Sidebar rows run General 0, Proxy 1, Notifications 2; with no pane chosen yet the window opens
// on Proxy.
TEST_F(SettingsWindowTest, TheSidebarAndTheRouteChooseThePane) {
    auto view = makeView();
    EXPECT_EQ(view->titleLabel()->text(), "Proxy");
    EXPECT_EQ(view->shownPane(), view->proxyPane());
    EXPECT_EQ(view->sidebar()->currentRow(), 1);

    view->sidebar()->setCurrentRow(2);
    EXPECT_EQ(route.pane(), Pane::notifications);
    EXPECT_EQ(view->titleLabel()->text(), "Notifications");
    EXPECT_EQ(view->shownPane(), view->notificationsPane());

    // The route is shared: a pane chosen elsewhere shows here, and no selection shows Proxy.
    route.setPane(std::nullopt);
    EXPECT_EQ(view->titleLabel()->text(), "Proxy");
    EXPECT_EQ(view->shownPane(), view->proxyPane());
    EXPECT_EQ(view->sidebar()->currentItem(), nullptr);
    route.show(Pane::general);
    EXPECT_EQ(view->shownPane(), view->generalPane());
    EXPECT_EQ(view->sidebar()->currentRow(), 0);

    // A window made later starts on the pane chosen last.
    auto again = makeView();
    EXPECT_EQ(again->titleLabel()->text(), "General");
}

// Diagnostics are read only after the setup model has settled on a state, and read again only when
// that state changes.
TEST_F(SettingsWindowTest, OpeningReadsTheSetupThenTheDiagnosticsAndSetupChangesReadAgain) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    auto view = makeView();
    EXPECT_EQ(reads, 0);
    view->show();
    EXPECT_EQ(reads, 0) << "the diagnostics are read once the settings are";
    setup.settle();
    EXPECT_EQ(setup.model->state(), state::SetupModel::State::configured(8787));
    EXPECT_EQ(reads, 1);
    // Removing the settings file changes the state to not configured, which is a change and so one
    // more read.
    std::filesystem::remove(setup.settingsPath());
    setup.refreshNow();
    EXPECT_EQ(reads, 2);
    setup.refreshNow(); // the same state: no read
    EXPECT_EQ(reads, 2);
    // Lets pending work finish before the fixture is torn down.
    setup.settle();
}

// Every kind starts on. Turning one off stores false under its preference key and asks the
// notifier to replan once.
TEST_F(SettingsWindowTest, NotificationSwitchesAreStoredAndReplanned) {
    auto view = makeView();
    auto* pane = view->notificationsPane();
    for (auto kind : state::allNotificationKinds) {
        EXPECT_TRUE(pane->toggle(kind)->isOn());
    }
    EXPECT_EQ(pane->toggle(Kind::fiveHourReset)->captionLabel()->text(), "Happy building");
    EXPECT_EQ(pane->toggle(Kind::weekReset)->captionLabel()->text(), "Happy building");

    pane->toggle(Kind::weekReset)->toggle()->click();
    EXPECT_FALSE(pane->toggle(Kind::weekReset)->isOn());
    EXPECT_EQ(
        state::preferenceAs<bool>(usage.defaults.object(state::preferenceKey(Kind::weekReset))),
        false);
    EXPECT_EQ(usage.notifier->replans, 1);

    // The runway switch drives both the five-hour and seven-day warnings together.
    pane->runwayToggle()->toggle()->click();
    EXPECT_FALSE(usage.model.showsFiveHourRunwayWarning());
    EXPECT_FALSE(usage.model.showsSevenDayRunwayWarning());
    // One window hidden from the popover still reads on; on again turns both on.
    usage.model.setShowsFiveHourRunwayWarning(true);
    EXPECT_TRUE(pane->runwayToggle()->isOn());
    pane->runwayToggle()->toggle()->click();
    pane->runwayToggle()->toggle()->click();
    EXPECT_TRUE(usage.model.showsSevenDayRunwayWarning());
}

// A save failure shows as a note in the pane; after "OK" it stays hidden even when later saves
// fail with the same sentence.
TEST_F(SettingsWindowTest, ASwitchChangeThatCannotBeSavedIsToldInThePaneOnce) {
    auto view = makeView();
    auto* pane = view->notificationsPane();
    EXPECT_FALSE(shown(pane->saveNote()));

    // The preferences file reports that the write after the change failed.
    const std::string sentence =
        state::DefaultsFile::saveProblem("/x/defaults.json", "Is a directory");
    pane->toggle(Kind::remaining25)->toggle()->click();
    saving.report(sentence);
    ASSERT_TRUE(shown(pane->saveNote()));
    EXPECT_EQ(pane->saveNoteText()->text().toStdString(), sentence);
    // Plain text, so a path in the sentence is shown as written rather than read as markup.
    EXPECT_EQ(pane->saveNoteText()->textFormat(), Qt::PlainText);

    // "OK": read, and not told again while saving keeps failing.
    pane->saveNoteOK()->click();
    EXPECT_FALSE(shown(pane->saveNote()));
    pane->runwayToggle()->toggle()->click();
    saving.report(sentence);
    EXPECT_FALSE(shown(pane->saveNote()));
}

// The entry is written on the worker; the switch shows only what is read back after the write.
TEST_F(SettingsWindowTest, LaunchAtLoginSwitchesTheAutostartEntryAndShowsTheStateReadBack) {
    auto view = makeView();
    route.show(Pane::general);
    view->show();
    setup.settle();
    // The second settle must report that nothing was left pending, so the row starts from its
    // read-back state.
    ASSERT_TRUE(setup.settle());
    auto* row = view->generalPane()->launchAtLogin();
    const auto entry = setup.home.path() / "xdg/autostart/meterly.desktop";
    EXPECT_FALSE(row->toggle()->isOn());

    // Until the worker finishes, the switch stays off and disabled, so a second click cannot race
    // the write.
    row->toggle()->toggle()->click();
    // The switch waits for the entry to be written; it cannot be flipped meanwhile.
    EXPECT_FALSE(row->toggle()->isOn());
    EXPECT_FALSE(row->toggle()->toggle()->isEnabled());
    ASSERT_TRUE(setup.settle());
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(row->toggle()->isOn());
    EXPECT_TRUE(row->toggle()->toggle()->isEnabled());

    row->toggle()->toggle()->click();
    ASSERT_TRUE(setup.settle());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(row->toggle()->isOn());

    // Written behind the app's back: the next re-read shows it.
    state::LoginItem(setup.home.path() / "Apps/Meterly.app/Contents/MacOS/meterly",
                     setup.home.path(),
                     [this](std::string_view name) {
                         return name == "XDG_CONFIG_HOME"
                                    ? std::optional((setup.home.path() / "xdg").string())
                                    : std::nullopt;
                     })
        .setEnabled(true);
    row->reread();
    ASSERT_TRUE(setup.settle());
    EXPECT_TRUE(row->toggle()->isOn());
    EXPECT_EQ(view->generalPane()->versionLabel()->text().toStdString(),
              meterly::testing::appVersion);
}

// Reads are held, so the pane can be seen before the first read ends.
TEST_F(SettingsWindowTest, ProxyPaneShowsTheDiagnosticsAndCopiesThem) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    holdReads = true;
    auto view = makeView();
    view->show();
    setup.settle();
    auto* pane = view->proxyPane();
    // Before the first read: a spinner.
    EXPECT_TRUE(shown(pane->spinner()));
    EXPECT_FALSE(shown(pane->diagnosticsBlock()));
    releaseHeld();
    EXPECT_FALSE(shown(pane->spinner()));
    EXPECT_EQ(pane->verdictLabel()->text(), "Claude Code is going through Meterly.");
    EXPECT_EQ(pane->rowValue("Address"), "http://127.0.0.1:8787");
    EXPECT_EQ(pane->rowValue("Last request"), "none since the proxy started");
    EXPECT_FALSE(shown(pane->rowLabel("Backup")));
    EXPECT_FALSE(shown(pane->rowLabel("Environment")));
    EXPECT_FALSE(shown(pane->chart()));
    EXPECT_FALSE(shown(pane->repairButton()));
    EXPECT_TRUE(shown(pane->disconnectButton()));
    EXPECT_FALSE(shown(pane->flow()));

    // Re-check is disabled while a read runs.
    pane->recheckButton()->click();
    EXPECT_FALSE(pane->recheckButton()->isEnabled());
    releaseHeld();
    EXPECT_TRUE(pane->recheckButton()->isEnabled());

    pane->copyButton()->click();
    // The clipboard gets the diagnostics' support summary with the app's version.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              found.supportSummary(meterly::testing::appVersion));
    EXPECT_EQ(pane->copyButton()->text(), "Copied");
    // "Copied" lasts two seconds: still there at 1.9 s, gone at 2.1 s.
    setup.main.advance(1.9);
    EXPECT_EQ(pane->copyButton()->text(), "Copied");
    setup.main.advance(0.2);
    EXPECT_EQ(pane->copyButton()->text(), "Copy diagnostics");

    // Copying a path turns that row's button; a second path moves "Copied" there.
    pane->copyPathButton("Settings file")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), found.settingsPath);
    EXPECT_EQ(pane->copyPathButton("Settings file")->title(), "Copied");
    setup.main.advance(1);
    pane->copyPathButton("Service unit")->click();
    EXPECT_EQ(pane->copyPathButton("Settings file")->title(), "Copy");
    setup.main.advance(1.5);
    EXPECT_EQ(pane->copyPathButton("Service unit")->title(), "Copied");
    setup.main.advance(1);
    EXPECT_EQ(pane->copyPathButton("Service unit")->title(), "Copy");

    // Show hands the unit file's path to the reveal service, which only records it here.
    pane->showPathButton("Service unit")->click();
    EXPECT_EQ(revealed, std::vector<std::string>{found.agentDefinitionPath});
    setup.settle();
}

// The usage model is started and stopped around the test with a scripted source on the main clock.
TEST_F(SettingsWindowTest, TheProxyPaneRestsWhileClosedAndKeepsOneCopiedTimerPerRow) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    usage.model.start(std::make_shared<meterly::testing::ScriptedUsageSource>(setup.main));
    auto view = makeView();
    view->show();
    setup.settle();
    auto* pane = view->proxyPane();
    // Copied again and again: each row keeps one timer, which ends two seconds after its last
    // press.
    for (int i = 0; i < 5; ++i) {
        pane->copyPathButton("Settings file")->click();
        setup.main.advance(0.5);
    }
    pane->copyPathButton("Service unit")->click();
    EXPECT_EQ(pane->pendingCopiedTimers(), 2u);
    setup.main.advance(2.1);
    EXPECT_EQ(pane->pendingCopiedTimers(), 0u);
    EXPECT_EQ(pane->copyPathButton("Service unit")->title(), "Copy");

    // Open, the pane follows the clock; closed, it rests, and catches up when it opens again.
    int rebuilt = pane->rebuildCount();
    setup.main.advance(3);
    EXPECT_GE(pane->rebuildCount(), rebuilt + 3);
    view->hide();
    rebuilt = pane->rebuildCount();
    setup.main.advance(30);
    EXPECT_EQ(pane->rebuildCount(), rebuilt);
    view->show();
    setup.settle();
    EXPECT_GT(pane->rebuildCount(), rebuilt);
    usage.model.stop();
    setup.settle();
}

// A development environment and an existing backup add the Environment and Backup rows, laid out
// top to bottom in row order.
TEST_F(SettingsWindowTest, TheDetailsFollowTheRowsThatComeAndGo) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    found.environmentName = "development";
    found.backupExists = true;
    auto view = makeView();
    view->show();
    setup.settle();
    auto* pane = view->proxyPane();
    ASSERT_TRUE(shown(pane->rowLabel("Environment")));
    EXPECT_EQ(pane->rowValue("Environment"), "development");
    EXPECT_LT(pane->rowLabel("Environment")->y(), pane->rowLabel("Settings file")->y());
    EXPECT_LT(pane->rowLabel("Settings file")->y(), pane->rowLabel("Backup")->y());
    EXPECT_LT(pane->rowLabel("Backup")->y(), pane->rowLabel("Service unit")->y());
    pane->copyPathButton("Backup")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), found.backupPath);

    // Production, no backup: the rows after the gone ones move up and keep their own paths.
    found.environmentName = "production";
    found.backupExists = false;
    pane->recheckButton()->click();
    ASSERT_TRUE(setup.settle());
    EXPECT_FALSE(shown(pane->rowLabel("Environment")));
    EXPECT_FALSE(shown(pane->rowLabel("Backup")));
    EXPECT_EQ(pane->rowValue("Last request"), "none since the proxy started");
    pane->copyPathButton("Settings file")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), found.settingsPath);
    pane->showPathButton("Service unit")->click();
    EXPECT_EQ(revealed, std::vector<std::string>{found.agentDefinitionPath});
    // Show does not mark the row as copied.
    EXPECT_EQ(pane->copyPathButton("Service unit")->title(), "Copy");
    setup.settle();
}

// A missing executable shows Repair and its verdict; `before` is the read count once the pane has
// settled.
TEST_F(SettingsWindowTest, RestartAndRepairRunWithTheirButtonDisabledAndReadAgainAfter) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    found.installedExecutablePath = "/gone/meterly";
    found.installedExecutableExists = false;
    auto view = makeView();
    view->show();
    setup.settle();
    auto* pane = view->proxyPane();
    ASSERT_TRUE(shown(pane->repairButton()));
    EXPECT_EQ(pane->verdictLabel()->text(),
              "The proxy's program has been moved or deleted. Meterly can repair this.");
    const int before = reads;

    // The restart is held: the button stays disabled and no read happens until it is released, and
    // then exactly one read follows.
    pane->restartButton()->click();
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(pane->restartButton()->isEnabled());
    EXPECT_EQ(reads, before);
    releaseHeld();
    EXPECT_TRUE(pane->restartButton()->isEnabled());
    EXPECT_EQ(reads, before + 1);

    // Repair gets the port from the diagnostics. The executable is marked present before release,
    // so the read after the repair hides the button.
    pane->repairButton()->click();
    EXPECT_EQ(repairs, std::vector<std::uint16_t>{8787});
    EXPECT_FALSE(pane->repairButton()->isEnabled());
    EXPECT_EQ(reads, before + 1);
    found.installedExecutableExists = true;
    releaseHeld();
    EXPECT_EQ(reads, before + 2);
    EXPECT_FALSE(shown(pane->repairButton()));

    // An agent that is not loaded cannot be restarted.
    found.agentLoaded = false;
    pane->recheckButton()->click();
    EXPECT_FALSE(pane->restartButton()->isEnabled());
    setup.settle();
}

// No base URL and no port: the pane embeds the setup flow without its dismiss button, and shows no
// Disconnect.
TEST_F(SettingsWindowTest, TheProxyPaneEmbedsTheFlowWhileNotConnected) {
    found.baseURL.reset();
    found.port.reset();
    auto view = makeView();
    view->show();
    setup.settle();
    auto* pane = view->proxyPane();
    EXPECT_TRUE(shown(pane->flow()));
    EXPECT_FALSE(shown(pane->flow()->button(SetupFlowContent::Action::dismiss)));
    EXPECT_TRUE(shown(pane->flow()->button(SetupFlowContent::Action::setUp)));
    EXPECT_FALSE(shown(pane->disconnectButton()));
    EXPECT_EQ(pane->rowValue("Address"), "not set");

    // Connected with the restart note: "OK" above the verdict takes it away.
    pane->flow()->button(SetupFlowContent::Action::setUp)->click();
    ASSERT_TRUE(setup.settle());
    ASSERT_TRUE(setup.model->isConfigured());
    EXPECT_TRUE(shown(pane->restartNote()));
    EXPECT_FALSE(shown(pane->flow()));
    pane->restartNoteOK()->click();
    EXPECT_FALSE(shown(pane->restartNote()));
}

// The names of the focus stops, in Tab order from the sidebar round to it again.
std::vector<std::string> tabOrder(QWidget* first) {
    std::vector<std::string> names;
    first->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 60; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(focused);
        names.push_back(element != nullptr ? element->text(QAccessible::Name).toStdString()
                                           : std::string());
        QTest::keyClick(focused, Qt::Key_Tab);
        if (QApplication::focusWidget() == first) {
            break;
        }
    }
    return names;
}

// The backup row exists, so the three path rows give three Copy and three Show stops.
TEST_F(SettingsWindowTest, EveryControlIsANamedTabStopAndEscapeClosesTheWindow) {
    setup.writeBaseURL("http://127.0.0.1:8787");
    found.backupExists = true;
    auto view = makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(setup.settle());
    auto* pane = view->proxyPane();
    ASSERT_TRUE(shown(pane->diagnosticsBlock()));
    const auto names = tabOrder(view->sidebar());
    for (const auto& name : names) {
        EXPECT_FALSE(name.empty()) << ::testing::PrintToString(names);
    }
    // Each path row's Copy and Show, then the buttons, then the disconnect button.
    const auto count = [&](const std::string& name) {
        return std::count(names.begin(), names.end(), name);
    };
    EXPECT_EQ(count("Copy"), 3) << ::testing::PrintToString(names);
    EXPECT_EQ(count("Show"), 3);
    EXPECT_EQ(count("Disconnect Claude Code"), 1);
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("Panes"), at("Copy"));
    EXPECT_LT(at("Copy"), at("Re-check"));
    EXPECT_LT(at("Copy diagnostics"), at("Disconnect Claude Code"));

    // The disconnect control is a button to assistive technologies, pressed from the keyboard.
    QAbstractButton* ask = pane->disconnectButton()->askButton();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(ask);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Button);
    ASSERT_NE(element->actionInterface(), nullptr);
    EXPECT_TRUE(element->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    ask->setFocus(Qt::TabFocusReason);
    // Space on the focused button starts the confirmation; it is reset so Escape closes the window
    // and does not merely cancel that.
    QTest::keyClick(ask, Qt::Key_Space);
    EXPECT_TRUE(pane->disconnectButton()->isConfirming());
    pane->disconnectButton()->setConfirming(false);

    // Escape from whatever has focus hides the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
}

// Every pane from the keyboard: each control a named stop, in the order it is read.
TEST(SettingsPanes, EveryPaneIsANamedTabStopInReadingOrder) {
    testing::SettingsScene scene;
    scene.show(Pane::general);
    scene.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.view.get()));
    std::vector<std::string> toggles;
    for (const auto kind : state::allNotificationKinds) {
        // Each notification switch is named by its title and body joined with a comma.
        toggles.push_back(std::string(state::title(kind)) + ", " + std::string(state::body(kind)));
    }
    toggles.push_back("Show \"may run out\" warnings");
    struct Case {
        Pane pane;
        std::vector<std::string> inOrder;
    };
    for (const auto& [pane, inOrder] :
         {Case{Pane::general, {"Panes", "Update", "Launch at login", "Check for updates"}},
          Case{Pane::notifications,
               [&] {
                   std::vector<std::string> names{"Panes"};
                   names.insert(names.end(), toggles.begin(), toggles.end());
                   return names;
               }()},
          Case{Pane::proxy,
               {"Panes", "Copy", "Show", "Copy", "Show", "Copy", "Show", "Re-check",
                "Restart proxy", "Copy diagnostics", "Disconnect Claude Code"}}}) {
        SCOPED_TRACE(SettingsPresenter::title(pane));
        scene.show(pane);
        const auto names = tabOrder(scene.view->sidebar());
        for (const auto& name : names) {
            EXPECT_FALSE(name.empty()) << ::testing::PrintToString(names);
        }
        // The expected stops stand in this order among them (the scrolling detail area is one
        // more, named after the pane).
        std::vector<std::string> found;
        for (const auto& name : names) {
            if (std::find(inOrder.begin(), inOrder.end(), name) != inOrder.end()) {
                found.push_back(name);
            }
        }
        EXPECT_EQ(found, inOrder) << ::testing::PrintToString(names);
    }
}

// The panes at the desktop's font and at a larger one: no text cut, no control smaller than its
// title, nothing over anything else or out of the window.
TEST(SettingsPanes, TextFitsEveryPaneAtTheDesktopsFontAndALargerOne) {
    // The desktop's size and 14 pt; each gets a new scene, so every widget is built under that
    // font.
    const QFont original = QApplication::font();
    for (const double points : {original.pointSizeF(), 14.0}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        testing::SettingsScene scene;
        for (const auto pane : {Pane::general, Pane::proxy, Pane::notifications}) {
            SCOPED_TRACE(SettingsPresenter::title(pane) + " at " + std::to_string(points) + " pt");
            scene.show(pane);
            QApplication::processEvents();
            EXPECT_EQ(testing::textThatDoesNotFit(*scene.view), std::vector<std::string>{});
        }
        // The disconnected Proxy pane embeds the flow, a different layout, so it is checked
        // separately.
        SCOPED_TRACE("Proxy, not connected, at " + std::to_string(points) + " pt");
        scene.disconnect();
        scene.show(Pane::proxy);
        QApplication::processEvents();
        EXPECT_TRUE(shown(scene.view->proxyPane()->flow()));
        EXPECT_EQ(testing::textThatDoesNotFit(*scene.view), std::vector<std::string>{});
    }
    // Restores the application font for the tests that follow.
    QApplication::setFont(original);
}

// With no base URL written, the pane embeds the flow; Escape closes the window without setting
// anything up.
TEST_F(SettingsWindowTest, EscapeClosesTheWindowWhileTheFlowIsEmbedded) {
    auto view = makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(setup.settle());
    ASSERT_TRUE(shown(view->proxyPane()->flow()));
    view->sidebar()->setFocus();
    QTest::keyClick(view->sidebar(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(setup.model->state(), state::SetupModel::State::notConfigured());
}

// Starting from General, Down moves to Proxy and a click on row 2 shows Notifications; the focus
// stays in the list for both.
TEST_F(SettingsWindowTest, EveryWayOfChoosingAPaneShowsIt) {
    auto view = makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QListWidget* sidebar = view->sidebar();
    sidebar->setCurrentRow(0);
    sidebar->setFocus();
    // The arrow keys and a click: the pane follows and the focus stays in the list.
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(view->shownPane(), view->proxyPane());
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                      sidebar->visualItemRect(sidebar->item(2)).center());
    EXPECT_EQ(view->shownPane(), view->notificationsPane());
    EXPECT_TRUE(sidebar->hasFocus());
    // A screen reader selects an item without making it current: the pane follows too, and the
    // focus moves onto it so that its name is heard.
    sidebar->selectionModel()->select(sidebar->model()->index(0, 0),
                                      QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(view->shownPane(), view->generalPane());
    EXPECT_EQ(sidebar->currentRow(), 0);
    EXPECT_FALSE(sidebar->hasFocus());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "General");
}

TEST_F(SettingsWindowTest, TheUpdateCheckSaysWhatItFound) {
    // Update answers are held by the feed, so the test chooses when the check fails or answers.
    testing::HeldUpdates feed(setup.main);
    auto* answers = feed.answers;
    GeneralPane::Updates wiring;
    wiring.state = &feed.updates;
    wiring.offer = &feed.offer;
    wiring.texts = texts;
    wiring.now = [this] { return setup.main.now(); };
    // The pane is built by itself with a fake autostart, so only the update wiring is exercised.
    GeneralPane pane(std::make_shared<meterly::testing::FakeAutostart>(), setup.worker,
                     QString::fromStdString(meterly::testing::appVersion), std::move(wiring));
    EXPECT_EQ(pane.checkSummary()->text(), "Not checked yet");
    EXPECT_FALSE(shown(pane.banner()));

    pane.checkButton()->click();
    EXPECT_FALSE(pane.checkButton()->isEnabled());
    EXPECT_TRUE(shown(pane.checkSpinner()));
    EXPECT_EQ(pane.checkSummary()->text(), "Checking…");
    // 120 s pass between the click and the failure, and the summary reads "2 minutes ago", so the
    // time shown is when the check began.
    setup.main.advance(120);
    answers->fail();
    EXPECT_TRUE(pane.checkButton()->isEnabled());
    EXPECT_FALSE(shown(pane.checkSpinner()));
    EXPECT_EQ(pane.checkSummary()->text(), "Check failed — tried 2 minutes ago");

    pane.checkButton()->click();
    answers->answer(meterly::testing::appVersion);
    setup.main.advance(60);
    // The summary updates only on refresh(): the check answered 60 s earlier, so it reads "1
    // minute ago".
    pane.refresh();
    EXPECT_EQ(pane.checkSummary()->text(), "Up to date — checked 1 minute ago");

    pane.checkButton()->click();
    // A version other than the running one is offered, and the banner shows.
    answers->answer("1.1.0");
    EXPECT_EQ(pane.checkSummary()->text(), "1.1.0 is available");
    EXPECT_TRUE(shown(pane.banner()));
    setup.settle();
}

} // namespace
} // namespace meterly::ui
