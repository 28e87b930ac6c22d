// The popover and the settings window as a screen reader meets them: on a real X server (Xvfb)
// with a real accessibility bus, a helper follows the focus over AT-SPI while it presses the keys
// on the display. Opening the popover announces it, whatever it shows and whichever window was
// open before; Tab reaches every control, each named, the disconnect control is a button with a
// press action; Escape closes both.

#include "../OnQtScreens.hpp"
#include "../PopoverSamples.hpp"
#include "WindowsTestSupport.hpp"
#include "state/NotificationKind.hpp"
#include "state/SettingsRoute.hpp"
#include "support/BackgroundProgram.hpp"
#include "support/VirtualDesktop.hpp"
#include "ui/popover/PopoverPlacement.hpp"
#include "ui/popover/PopoverPresenter.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/settings/SettingsView.hpp"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace meterly::ui {
namespace {

using meterly::testing::BackgroundProgram;
using meterly::testing::VirtualDesktop;
using testing::waitFor;

const char* const busLauncher = "/usr/libexec/at-spi-bus-launcher";
const char* const python = "/usr/bin/python3";

// One focus the helper saw.
struct Focus {
    std::string role;
    std::string name;
    std::string description;
    QStringList actions;
};

// The helper that follows the focus over AT-SPI; the event loop runs while it works, since the
// accessibility bus asks this process about its widgets.
class FocusFollower {
public:
    FocusFollower(const QString& application, const VirtualDesktop& desktop) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(desktop.display()));
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(desktop.busAddress()));
        helper_.setProcessEnvironment(env);
        helper_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper_.start(QString::fromUtf8(python),
                      {QStringLiteral(METERLY_ATSPI_HELPER), application});
    }
    ~FocusFollower() {
        helper_.closeWriteChannel();
        if (!helper_.waitForFinished(5000)) {
            helper_.kill();
            helper_.waitForFinished();
        }
    }

    // True once the registry holds the helper's listener. Read without running the event loop, so
    // that the application cannot join the bus before (see atspi_focus.py).
    bool listening() {
        while (!helper_.canReadLine() && helper_.state() != QProcess::NotRunning) {
            helper_.waitForReadyRead(20'000);
        }
        return helper_.readLine().trimmed() == "listening";
    }
    // True once the application has joined the accessibility bus.
    bool ready() { return line() == "ready"; }

    // Presses a key (an X keysym name) and returns the focus that follows.
    std::optional<Focus> press(const char* key) { return ask(std::string("key ") + key); }
    std::optional<Focus> next() { return ask("next"); }
    // Does the first action of the list item called `name` and returns the focus that follows.
    std::optional<Focus> act(const std::string& name) { return ask("act " + name); }

private:
    std::optional<Focus> ask(const std::string& command) {
        helper_.write((command + "\n").c_str());
        const auto answer = QJsonDocument::fromJson(QByteArray::fromStdString(line()));
        if (!answer.isObject()) {
            return std::nullopt;
        }
        const QJsonObject object = answer.object();
        Focus focus{object["role"].toString().toStdString(),
                    object["name"].toString().toStdString(),
                    object["description"].toString().toStdString(),
                    {}};
        for (const auto& action : object["actions"].toArray()) {
            focus.actions << action.toString();
        }
        return focus;
    }

    std::string line() {
        waitFor([this] { return helper_.canReadLine() || helper_.state() == QProcess::NotRunning; },
                20'000);
        return helper_.readLine().trimmed().toStdString();
    }

    QProcess helper_;
};

bool hasPress(const Focus& focus) {
    return focus.actions.contains(QStringLiteral("press"), Qt::CaseInsensitive) ||
           focus.actions.contains(QStringLiteral("click"), Qt::CaseInsensitive);
}

// One virtual desktop with its accessibility bus, one application and one helper for the whole
// suite: Qt's accessibility bridge joins the bus once per process.
class AccessibilityDesktopTest : public ::testing::Test {
protected:
    struct Session {
        VirtualDesktop desktop{{.tray = VirtualDesktop::Tray::none, .width = 1366, .height = 768}};
        BackgroundProgram bus;
        std::unique_ptr<QApplication> application;
        std::unique_ptr<FocusFollower> follower;
        std::string problem;
    };

    static void SetUpTestSuite() {
        if (!VirtualDesktop::available(VirtualDesktop::Tray::none) ||
            !std::filesystem::exists(busLauncher) ||
            std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Atspi\", \"2.0\")' "
                        "2>/dev/null") != 0) {
            return;
        }
        session_ = std::make_unique<Session>();
        auto& desktop = session_->desktop;
        // The launcher keeps the bus's socket under XDG_RUNTIME_DIR, else in ~/.cache: both in
        // the desktop's own folder, away from the real home.
        const std::string folder = desktop.folder().string();
        std::vector<std::string> inherited{"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view variable(*entry);
            if (!variable.starts_with("HOME=") && !variable.starts_with("XDG_RUNTIME_DIR=")) {
                inherited.emplace_back(variable);
            }
        }
        session_->bus.start({busLauncher, "--launch-immediately"}, desktop.environment(inherited),
                            desktop.folder() / "at-spi-bus.log", false);
        const auto busAnswers = [&] {
            try {
                desktop.run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                             "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        for (int i = 0; i < 100 && !busAnswers(); ++i) {
            ::usleep(100'000);
        }
        if (!busAnswers()) {
            session_->problem = "the accessibility bus did not start";
            return;
        }

        ::setenv("DISPLAY", desktop.display().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        static int argc = 1;
        static char name[] = "ui_accessibility_tests";
        static char* argv[] = {name, nullptr};
        session_->application = std::make_unique<QApplication>(argc, argv);
        // A screen reader listens before the application joins the accessibility bus: one that
        // starts listening just as the application joins may never be sent an event.
        session_->follower =
            std::make_unique<FocusFollower>(QCoreApplication::applicationName(), desktop);
        if (!session_->follower->listening()) {
            session_->problem = "the helper's listener did not reach the accessibility registry";
            return;
        }
        // Qt joins the accessibility bus when accessibility is first asked about (in the app, by
        // the first widget shown).
        QAccessible::isActive();
        if (!session_->follower->ready()) {
            session_->problem = "the application did not join the accessibility bus";
        }
    }

    static void TearDownTestSuite() {
        if (session_) {
            session_->follower.reset();
            session_->application.reset();
        }
        session_.reset();
    }

    void SetUp() override {
        if (!session_) {
            GTEST_SKIP() << "Xvfb, at-spi2-core or python3-gi with the Atspi bindings missing";
        }
        ASSERT_TRUE(session_->problem.empty()) << session_->problem;
    }

    VirtualDesktop& desktop() { return session_->desktop; }
    FocusFollower& follower() { return *session_->follower; }

    static std::unique_ptr<Session> session_;
};

std::unique_ptr<AccessibilityDesktopTest::Session> AccessibilityDesktopTest::session_;

PopoverContent notConnected() {
    auto content = samples::busyAfternoon();
    content.limits.form = LimitsContent::Form::notConnected;
    content.limits.windows.clear();
    return content;
}

// Each time the popover opens, a screen reader hears it: the focus moves to it, with its name and
// what it shows. Whatever it shows, however often it opens, and whether or not a window of the
// app had the focus before (the setup window, open or closed again with "Not now").
TEST_F(AccessibilityDesktopTest, ThePopoverIsAnnouncedEachTimeItOpensWhateverItShows) {
    auto* view = new PopoverView(PopoverActions{});
    PopoverWindow popover(view);
    onQtScreens(popover);
    PopoverContent shown;
    popover.onOpening = [&] { view->setContent(shown); };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect icon(screen.right() - 27, 4, 24, 24);

    // The setup window as a new user meets it: a window of the app with the focus on its
    // "Not now" button, which closes it.
    QWidget setup(nullptr, Qt::Window);
    setup.setWindowTitle(QStringLiteral("Set up Meterly"));
    auto* notNow = new QPushButton(QStringLiteral("Not now"), &setup);
    QObject::connect(notNow, &QPushButton::clicked, &setup, &QWidget::hide);
    setup.move(200, 200);

    auto updateOffered = samples::busyAfternoon();
    updateOffered.banner = samples::updateOffer();
    auto notConnectedWithUpdate = notConnected();
    notConnectedWithUpdate.banner = samples::updateOffer();
    struct State {
        const char* name;
        PopoverContent content;
        enum class Setup { none, open, closedWithNotNow } setup = Setup::none;
    };
    const std::vector<State> states = {
        {"update offered", updateOffered},
        {"connected", samples::busyAfternoon()},
        {"not connected", notConnected()},
        {"setup window open", notConnectedWithUpdate, State::Setup::open},
        {"setup window closed with Not now", notConnectedWithUpdate,
         State::Setup::closedWithNotNow},
        {"update offered, opened again", updateOffered},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        if (state.setup != State::Setup::none) {
            setup.show();
            setup.activateWindow();
            ASSERT_TRUE(desktop().waitForWindow("^Set up Meterly$", std::chrono::seconds(10)));
            notNow->setFocus(Qt::OtherFocusReason);
            const auto before = follower().next();
            ASSERT_TRUE(before) << "the setup window's button was not heard";
            EXPECT_EQ(before->name, "Not now");
            if (state.setup == State::Setup::closedWithNotNow) {
                notNow->click();
                ASSERT_TRUE(waitFor([&] { return !setup.isVisible(); }));
            }
        }
        shown = state.content;
        popover.showAt(icon);
        const auto opened = follower().next();
        ASSERT_TRUE(opened) << "no focus event for the popover";
        EXPECT_EQ(opened->name, "Meterly");
        EXPECT_EQ(opened->description, PopoverPresenter::announcement(state.content).toStdString());
        popover.dismiss();
        ASSERT_TRUE(waitFor([&] { return !popover.isVisible(); }, 5000));
        setup.hide();
    }
}

TEST_F(AccessibilityDesktopTest, ThePopoverAndTheSettingsWindowAreUsableFromTheKeyboard) {
    auto& follower = this->follower();
    auto& desktop = this->desktop();

    // The popover, above an icon at the right end of a bottom panel.
    std::vector<std::string> calls;
    PopoverActions actions;
    actions.openSettings = [&] { calls.push_back("settings"); };
    auto* view = new PopoverView(actions);
    PopoverWindow popover(view);
    onQtScreens(popover);
    popover.onOpening = [view] { view->setContent(samples::tallest()); };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    popover.showAt(QRect(screen.right() - 27, screen.bottom() - 26, 24, 24));
    // Opening is announced: the popover takes the focus with its name and what it shows.
    auto opened = follower.next();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, "Meterly");
    EXPECT_EQ(opened->description.rfind("live; 5 hours 57% left, resets in", 0), 0u)
        << opened->description;

    std::vector<std::string> visited;
    for (int i = 0; i < 10; ++i) {
        const auto focus = follower.press("Tab");
        ASSERT_TRUE(focus) << "no focus after " << ::testing::PrintToString(visited);
        visited.push_back(focus->name);
        EXPECT_EQ(focus->role, "push-button") << focus->name;
        EXPECT_TRUE(hasPress(*focus))
            << focus->name << ": " << focus->actions.join(',').toStdString();
    }
    EXPECT_EQ(visited, (std::vector<std::string>{
                           "Quit", "Update", "What's new", "Hide this warning", "Hide this warning",
                           "meterly", "R&D <notes>", "website", "Open Claude", "Settings"}));
    follower.press("Return");
    EXPECT_EQ(calls, std::vector<std::string>{"settings"});
    follower.press("Escape");
    EXPECT_TRUE(waitFor([&] { return !popover.isVisible(); }, 5000));

    // The settings window, connected, with an update on offer and the diagnostics read: each
    // pane from the sidebar on, Tab to its last control.
    testing::SettingsScene scene;
    SettingsView& settings = *scene.view;
    settings.setWindowTitle(QStringLiteral("Settings"));
    settings.move(100, 60);
    scene.show(state::SettingsPane::general);
    settings.activateWindow();
    ASSERT_TRUE(desktop.waitForWindow("^Settings$", std::chrono::seconds(10)));
    ASSERT_TRUE(waitFor([&] { return settings.isActiveWindow(); }));
    const std::string runway = "Show \"may run out\" warnings";
    struct Pane {
        state::SettingsPane pane;
        std::string last;
    };
    for (const auto& [pane, last] : {Pane{state::SettingsPane::general, "Check for updates"},
                                     Pane{state::SettingsPane::notifications, runway},
                                     Pane{state::SettingsPane::proxy, "Disconnect Claude Code"}}) {
        SCOPED_TRACE(last);
        scene.show(pane);
        settings.sidebar()->setFocus(Qt::TabFocusReason);
        follower.next();
        std::vector<Focus> stops;
        for (int i = 0; i < 30 && (stops.empty() || stops.back().name != last); ++i) {
            const auto focus = follower.press("Tab");
            ASSERT_TRUE(focus) << "no focus after " << stops.size() << " stops";
            EXPECT_FALSE(focus->name.empty()) << focus->role << " after " << stops.size();
            // Every control does something from the keyboard, and says what (the two other
            // stops are the sidebar and the scrolling detail area, named after the pane).
            if (focus->role != "filler" && focus->role != "list") {
                EXPECT_TRUE(hasPress(*focus) ||
                            focus->actions.contains(QStringLiteral("toggle"), Qt::CaseInsensitive))
                    << focus->role << " " << focus->name << ": "
                    << focus->actions.join(',').toStdString();
            }
            stops.push_back(*focus);
        }
        ASSERT_EQ(stops.back().name, last);
        const auto count = [&](const std::string& wanted) {
            return std::count_if(stops.begin(), stops.end(),
                                 [&](const Focus& stop) { return stop.name == wanted; });
        };
        switch (pane) {
        case state::SettingsPane::general:
            EXPECT_EQ(count("Update"), 1);
            EXPECT_EQ(count("Launch at login"), 1);
            break;
        case state::SettingsPane::notifications:
            for (const auto kind : state::allNotificationKinds) {
                EXPECT_EQ(
                    count(std::string(state::title(kind)) + ", " + std::string(state::body(kind))),
                    1);
            }
            break;
        case state::SettingsPane::proxy:
            EXPECT_EQ(stops.back().role, "push-button");
            EXPECT_TRUE(hasPress(stops.back())) << stops.back().actions.join(',').toStdString();
            EXPECT_EQ(count("Copy"), 3);
            EXPECT_EQ(count("Show"), 3);
            EXPECT_EQ(count("Re-check"), 1);
            break;
        }
    }

    // A screen reader's action on a sidebar item shows its pane and says so: the focus moves to
    // the pane, named after it.
    scene.show(state::SettingsPane::general);
    settings.sidebar()->setFocus(Qt::TabFocusReason);
    follower.next();
    for (const auto& [pane, title] :
         {std::pair{state::SettingsPane::proxy, "Proxy"},
          std::pair{state::SettingsPane::notifications, "Notifications"},
          std::pair{state::SettingsPane::general, "General"}}) {
        SCOPED_TRACE(title);
        const auto focus = follower.act(title);
        ASSERT_TRUE(focus) << "no focus followed the action";
        EXPECT_EQ(focus->name, title);
        EXPECT_TRUE(waitFor([&] { return scene.route.pane() == pane; }));
        EXPECT_EQ(settings.titleLabel()->text().toStdString(), title);
    }
    follower.press("Escape");
    EXPECT_TRUE(waitFor([&] { return !settings.isVisible(); }, 5000));
}

} // namespace
} // namespace meterly::ui
