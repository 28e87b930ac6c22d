/*
 * Tests that build MeterlyApp from fakes and drive it with virtual time. The fixture's makeApp
 * wires services whose callbacks record each polled port, quit, relaunch and arrival in the menu
 * bar, then makes a fresh DesktopTrayItem and the app on top of it. Readings are scripted through
 * the ScriptedSource kept for each port. settle() alternates the VirtualTimeExecutor with the
 * BlockingWorker until no work is pending, so a test sees start-up and setup results before it
 * asserts. TrayComingAndGoing swaps the tray bus for a private session bus and makes a tray host
 * appear or vanish by registering the watcher name.
 */
#include "ui/scene/MeterlyApp.hpp"

#include "FakeDesktop.hpp"
#include "FakeSeam.hpp"
#include "ModelFakes.hpp"
#include "desktop/DesktopTrayItem.hpp"
#include "desktop/TrayHostWatch.hpp"
#include "state/BlockingWorker.hpp"
#include "state/NotificationPreferences.hpp"
#include "support/AppVersionUnderTest.hpp"
#include "support/MemoryPreferences.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTimeExecutor.hpp"
#include "ui/popover/NoticeView.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/popover/PopoverWindow.hpp"
#include "ui/popover/WindowRow.hpp"
#include "ui/scene/WindowRegistry.hpp"
#include "ui/tray/TrayAnchor.hpp"
#include "ui/tray/TrayLabel.hpp"
#include "ui/update/UpdateBanner.hpp"
#include "ui/update/UpdateOffer.hpp"
#include "ui/widgets/TextButton.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>

namespace meterly::ui {
namespace {

// An update offer whose road the test decides: each updateNow() ends installed or not.
class FakeOffer final : public UpdateOffer {
public:
    // Content is always returned, so the popover always has a banner to show; only its stage and
    // failure text change, following `failed`.
    std::optional<UpdateBannerContent> banner() const override {
        UpdateBannerContent content;
        content.title = "Version 1.1.0 is available";
        content.stage =
            failed ? UpdateBannerContent::Stage::failed : UpdateBannerContent::Stage::idle;
        content.failure = failed ? "The download didn't match its checksum." : "";
        return content;
    }
    std::optional<std::string> currentVersion() const override {
        return meterly::testing::appVersion;
    }
    std::optional<std::string> notesURL() const override { return std::nullopt; }
    std::optional<std::string> downloadURL() const override { return std::nullopt; }
    state::ChangeSignal& changed() override { return changed_; }
    // Each call counts an attempt and sets `failed` to the opposite of `installs`. It emits
    // `changed` before calling `done`, synchronously, so the banner already shows the new stage
    // when the app learns the outcome.
    void updateNow(std::function<void(bool)> done) override {
        ++updates;
        failed = !installs;
        changed_.emit();
        done(installs);
    }
    // Decides the outcome of the next updateNow(); a test can flip it between attempts to make a
    // failure and then a success.
    bool installs = false;
    bool failed = false;
    int updates = 0;

private:
    state::ChangeSignal changed_;
};

// Members are built in declaration order and destroyed in reverse. The models use main_,
// defaults_, worker_ and home_, which are declared above them, and app_ is declared last, so it is
// destroyed before the item and the models it holds.
class MeterlyAppTest : public ::testing::Test {
protected:
    // Gives both window IDs their titles before any app exists; tests find the windows through
    // windows_.window() by these IDs.
    MeterlyAppTest() {
        windows_.add(WindowRegistry::setupID, "Set up Meterly", [] { return nullptr; });
        windows_.add(WindowRegistry::settingsID, "Settings", [] { return nullptr; });
    }

    // May be called more than once in a test or a loop; each call replaces both the item and the
    // app.
    void makeApp(std::optional<std::uint16_t> explicitPort, UpdateOffer* updates = nullptr,
                 TrayItem::Options tray = {}) {
        MeterlyApp::Services services;
        // Qt's offscreen screen unless a test gives its own.
        if (tray.seam == nullptr) {
            tray.seam = &seam_;
        }
        // The item outlives the scene made with it.
        app_.reset();
        item_ = std::make_unique<DesktopTrayItem>(trayBus_, std::nullopt, tray);
        services.tray = std::move(tray);
        services.explicitPort = explicitPort;
        // Reads the member at call time, so changing configuredPort_ after makeApp affects the
        // next start-up task, as PortOrderAndNoSetupWindowWhenConnected relies on.
        services.configuredPort = [this] { return configuredPort_; };
        services.defaultPort = [] { return std::uint16_t{8787}; };
        services.recordReachedMenuBar = [this] { ++reachedMenuBar_; };
        // Appends every port in the order it is polled. It keeps the latest source for each port,
        // so a test sends readings through sources_[port]; a second source on the same port
        // replaces the first in the map.
        services.makeSource = [this](std::uint16_t port) {
            polled_.push_back(port);
            auto source = std::make_shared<ScriptedSource>(main_);
            sources_[port] = source;
            return source;
        };
        services.quit = [this] { ++quits_; };
        services.relaunchAfterUpdate = [this] { relaunches_.fetch_add(1); };
        // Always false.
        services.isDirectory = [](const std::string&) { return false; };
        services.timers = &main_;
        app_ =
            std::make_unique<MeterlyApp>(MeterlyApp::Models{usage_, setup_, updates},
                                         std::move(services), windows_, desktop_, worker_, *item_);
    }

    void writeSettings(const std::string& json) { home_.write(".claude/settings.json", json); }
    void connectTo(std::uint16_t port) {
        writeSettings(R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:)" +
                      std::to_string(port) + R"("}})");
    }
    bool settingsShown() const {
        QWidget* window = windows_.window(WindowRegistry::settingsID);
        return window != nullptr && window->isVisible();
    }
    // True only while the settings window is visible and holds a visible label mentioning "no
    // system tray"; a shown window without that label does not count.
    bool noticeShown() const {
        if (!settingsShown()) {
            return false;
        }
        for (auto* label : windows_.window(WindowRegistry::settingsID)->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains("no system tray")) {
                return true;
            }
        }
        return false;
    }
    // The app started with no tray host, and the grace period over.
    void startWithoutATray() {
        connectTo(9100);
        configuredPort_ = 9100;
        makeApp(std::nullopt);
        app_->start();
        // Waits in real time because the tray bus check runs through Qt events, not through main_.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reachedMenuBar_ == 1; }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item_->available().has_value(); }, 5000));
        EXPECT_FALSE(settingsShown()) << "a notice before the grace period ended";
        // One tick short of noTrayGrace shows nothing, and the next tick shows the notice, which
        // pins the notice to exactly noTrayGrace.
        main_.advance(MeterlyApp::noTrayGrace - 1);
        EXPECT_FALSE(settingsShown());
        main_.advance(1);
        EXPECT_TRUE(noticeShown());
    }

    // Runs the main executor until the setup's readings have come back.
    // The app started on a port the proxy answers on, its start-up work done.
    void startConnected(UpdateOffer* updates = nullptr) {
        connectTo(9100);
        configuredPort_ = 9100;
        makeApp(std::nullopt, updates);
        app_->runStartUpTask();
        settle();
    }

    // A do-while, so the executor runs at least once even when nothing is pending. It runs main_
    // in 5 ms slices until the worker is idle, then runs what became ready, and gives up after 20
    // s of wall time.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            main_.runUntil([this] { return worker_.pending() == 0; }, std::chrono::milliseconds(5));
            main_.runReady();
        } while (worker_.pending() > 0 && std::chrono::steady_clock::now() < deadline);
    }
    bool setupWindowShown() const {
        QWidget* window = windows_.window(WindowRegistry::setupID);
        return window != nullptr && window->isVisible();
    }

    testing::TempDir home_{"meterly-scene"};
    state::VirtualTimeExecutor main_;
    state::MemoryPreferences defaults_;
    state::UsageViewModel usage_{main_, defaults_,
                                 std::make_shared<state::NotificationPreferences>(defaults_),
                                 std::make_shared<QuietNotifier>(), nullptr};
    state::BlockingWorker worker_{main_};
    state::SetupModel setup_{
        worker_, config::ClaudeSettingsFile(home_.path() / ".claude/settings.json"),
        [](std::uint16_t) { return std::optional<config::ProxyInstaller>(); }, true};
    FakeSeam seam_;
    WindowRegistry windows_;
    // No session bus (and no X display): no tray host.
    QDBusConnection trayBus_{QStringLiteral("none")};
    FakeDesktop desktop_;
    // Left empty, start-up falls back to defaultPort, 8787.
    std::optional<std::uint16_t> configuredPort_;
    std::vector<std::uint16_t> polled_;
    std::map<std::uint16_t, std::shared_ptr<ScriptedSource>> sources_;
    int reachedMenuBar_ = 0;
    int quits_ = 0;
    std::atomic<int> relaunches_{0};
    std::unique_ptr<DesktopTrayItem> item_;
    // Declared last, so it is destroyed first.
    std::unique_ptr<MeterlyApp> app_;
};

// The explicit 9999 wins over the configured 9100, and settings without a base URL still open
// setup with its registered title.
TEST_F(MeterlyAppTest, StartUpTaskPollsTheExplicitPortAndOpensSetupWithoutABaseURL) {
    writeSettings(R"({"env": {}})");
    configuredPort_ = 9100;
    makeApp(9999);
    app_->runStartUpTask();
    settle();
    EXPECT_EQ(polled_, std::vector<std::uint16_t>{9999});
    EXPECT_EQ(reachedMenuBar_, 1);
    EXPECT_TRUE(setupWindowShown());
    EXPECT_EQ(windows_.window(WindowRegistry::setupID)->windowTitle(), "Set up Meterly");
}

// laptopFree is the laptop minus a 44-pixel band at its foot (800 − 756), which is how the panel's
// screen is recognised before any click.
TEST_F(MeterlyAppTest, WherePointerIsUnreadableWindowsOpenOnTheTrayPanelsScreen) {
    // Plasma on XWayland with its panel at the foot of the laptop, and a second monitor.
    const QRect laptop(0, 0, 1280, 800);
    const QRect laptopFree(0, 0, 1280, 756);
    const QRect monitor(1280, 0, 1920, 1080);
    TrayItem::Options tray;
    tray.desktop = DesktopProfile::of({true, true, "KWin"});
    tray.seam = &seam_;
    seam_.screensGiven = [=] {
        return std::vector<Screen>{{"eDP-1", laptop, laptopFree, 1},
                                   {"HDMI-1", monitor, monitor, 1}};
    };
    // Port 9100 is passed as the explicit port; the test never starts polling, since it only
    // places windows.
    makeApp(9100, nullptr, tray);
    // Before any click: the screen whose panel leaves a band.
    app_->openWindow(WindowRegistry::settingsID);
    QWidget* settings = windows_.window(WindowRegistry::settingsID);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(laptopFree.contains(settings->frameGeometry())) << settings->x();
    settings->hide();
    // The panel moved to the monitor and its icon was clicked there: the popover's screen.
    app_->tray().onActivated(QRect(monitor.right() - 30, monitor.bottom() - 30, 24, 24),
                             std::nullopt);
    app_->openWindow(WindowRegistry::settingsID);
    EXPECT_TRUE(monitor.contains(settings->frameGeometry())) << settings->x();
}

TEST_F(MeterlyAppTest, OnEachDesktopATrayClickOpensThePopoverItsWayBesideThePoint) {
    // One row per desktop: what the app sees, the host that reports the click, and what the
    // popover is there.
    struct Row {
        std::string desktop;
        DesktopProfile::Seen seen;
        std::string host;
        Qt::WindowType kind;
        bool closesOnFocusLoss;
        bool catchesClicksOutside;
    };
    const std::vector<Row> rows = {
        {"Xfce on X11", {true, false, "Xfwm4"}, "panel-2-systray", Qt::Popup, false, false},
        {"GNOME on Wayland", {true, true, "GNOME Shell"}, "gnome-shell", Qt::Tool, true, true},
        {"Plasma on Wayland", {true, true, "KWin"}, "plasmashell", Qt::Tool, true, false},
        {"sway", {true, true, "wlroots wm"}, "waybar", Qt::Window, true, true},
        {"another compositor", {true, true, "Weston WM"}, "a-panel", Qt::Tool, true, false},
    };
    // The point lies 40 pixels in from the right edge and 12 up from the bottom, as on a bottom
    // panel.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint point(screen.right() - 40, screen.bottom() - 12);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.desktop);
        TrayItem::Options tray;
        tray.desktop = DesktopProfile::of(row.seen);
        connectTo(9100);
        configuredPort_ = 9100;
        makeApp(std::nullopt, nullptr, tray);
        app_->runStartUpTask();
        settle();
        // The host name passed here is the one this row's desktop reports the click from.
        item_->statusNotifierClicked(point, QString::fromStdString(row.host));
        PopoverWindow& popover = app_->popover();
        ASSERT_TRUE(popover.isVisible());
        EXPECT_EQ(popover.windowType(), row.kind);
        EXPECT_EQ(popover.closesOnFocusLoss(), row.closesOnFocusLoss);
        EXPECT_EQ(!popover.outsideClickCatchers().empty(), row.catchesClicksOutside);
        // Above the point on the bottom panel, across from it.
        const QRect frame = popover.geometry();
        EXPECT_LT(frame.bottom(), point.y());
        // The gap between the point and the popover's bottom lies between half of pointSide and
        // the whole of it.
        EXPECT_GE(point.y() - frame.bottom(), TrayAnchor::pointSide / 2);
        EXPECT_LE(point.y() - frame.bottom(), TrayAnchor::pointSide);
        EXPECT_LE(frame.left(), point.x());
        // The popover must span the point horizontally, clamped to the screen's right edge.
        EXPECT_GE(frame.right(), std::min(point.x(), screen.right()));
        popover.dismiss();
        // Each row builds its own app, so the popover kind set by the profile never carries over
        // to the next row.
        app_.reset();
    }
}

TEST_F(MeterlyAppTest, PortOrderAndNoSetupWindowWhenConnected) {
    startConnected();
    EXPECT_EQ(polled_, std::vector<std::uint16_t>{9100});
    EXPECT_FALSE(setupWindowShown());

    // With no configured port and no explicit one, the second start-up task falls back to 8787,
    // and reachedMenuBar_ counts both tasks.
    configuredPort_.reset();
    app_->runStartUpTask(); // the item came on screen again
    settle();
    EXPECT_EQ(polled_, (std::vector<std::uint16_t>{9100, 8787}));
    EXPECT_EQ(reachedMenuBar_, 2);
}

TEST_F(MeterlyAppTest, FollowsTheConfiguredPortUnlessOneWasGiven) {
    writeSettings(R"({"env": {}})");
    makeApp(std::nullopt);
    app_->runStartUpTask();
    settle();
    // No base URL and no configured port: the default 8787 is polled.
    ASSERT_EQ(polled_, std::vector<std::uint16_t>{8787});
    // Setup installed the proxy on another port (8787 was busy).
    connectTo(8788);
    // Refreshing setup re-reads settings.json; the app follows the port it now names.
    setup_.refresh();
    settle();
    EXPECT_EQ(polled_, (std::vector<std::uint16_t>{8787, 8788}));
    EXPECT_EQ(app_->polledPort(), 8788);
    setup_.refresh();
    settle();
    EXPECT_EQ(polled_.size(), 2u); // the same port is not restarted
}

// With 9999 given explicitly, a settings change to 8788 starts no new source.
TEST_F(MeterlyAppTest, AnExplicitPortStaysWhateverSetupDoes) {
    writeSettings(R"({"env": {}})");
    makeApp(9999);
    app_->runStartUpTask();
    settle();
    connectTo(8788);
    setup_.refresh();
    settle();
    EXPECT_EQ(polled_, std::vector<std::uint16_t>{9999});
}

TEST_F(MeterlyAppTest, GaugeFollowsTheReadingAndRedrawsOnlyOnChange) {
    connectTo(9100);
    configuredPort_ = 9100;
    makeApp(std::nullopt);
    EXPECT_TRUE(app_->tray().gauge().isPlaceholder());
    app_->runStartUpTask();
    settle();
    const int drawn = app_->tray().drawCount();
    // A reading built from 0.2 shows as a gauge of 0.8 and as "80%" elsewhere in these tests.
    sources_[9100]->send(
        core::UsageSourceEvent::status(snapshot(0.2, main_.now()), 1, std::nullopt));
    ASSERT_TRUE(main_.runUntil([&] { return usage_.snapshot().has_value(); }));
    EXPECT_EQ(app_->tray().gauge(), (TrayGauge{0.8, false}));
    // Exactly one redraw for the changed gauge.
    EXPECT_EQ(app_->tray().drawCount(), drawn + 1);
    main_.advance(5); // five ticks: the clock moves, the gauge does not
    EXPECT_EQ(app_->tray().drawCount(), drawn + 1);
    main_.advance(600); // the reading is ten minutes old
    EXPECT_TRUE(app_->tray().gauge().isPlaceholder());
}

// Rows are updated in place while shown; the test keeps the row pointer and checks that the same
// widget changes.
TEST_F(MeterlyAppTest, PopoverFollowsTheModelsWhileShown) {
    startConnected();
    app_->popover().showAt(QRect(1200, 0, 24, 24));
    auto& view = app_->popoverView();
    EXPECT_FALSE(view.waiting()->isHidden());
    sources_[9100]->send(
        core::UsageSourceEvent::status(snapshot(0.2, main_.now()), 1, std::nullopt));
    ASSERT_TRUE(main_.runUntil([&] { return usage_.snapshot().has_value(); }));
    WindowRow* row = view.fiveHourRow();
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(row->content().percentText, "80%");
    const QString before = row->content().resetsIn;
    main_.advance(1);
    EXPECT_NE(row->content().resetsIn, before); // the countdown moves with the tick
    EXPECT_EQ(view.fiveHourRow(), row);         // the same row, updated

    // Setup no longer connected: the "Not connected" row, whatever the snapshot says.
    writeSettings(R"({"env": {}})");
    setup_.refresh();
    settle();
    EXPECT_FALSE(view.notConnected()->isHidden());
    EXPECT_TRUE(row->isHidden());
    app_->popover().hide();
}

TEST_F(MeterlyAppTest, TheTrayTellsTheReadingAndFollowsItWithThePopoverClosed) {
    startConnected();
    // Before any reading there are two lines; after one there are three: two windows and a state.
    EXPECT_EQ(app_->tray().reading(), (QStringList{"Waiting for data", "quiet"}));
    sources_[9100]->send(
        core::UsageSourceEvent::status(snapshot(0.2, main_.now()), 1, std::nullopt));
    ASSERT_TRUE(main_.runUntil([&] { return usage_.snapshot().has_value(); }));
    const QStringList first = app_->tray().reading();
    ASSERT_EQ(first.size(), 3);
    EXPECT_TRUE(first[0].startsWith("5 hours: 80% left, resets ")) << first[0].toStdString();
    EXPECT_TRUE(first[1].startsWith("Week: 70% left, resets ")) << first[1].toStdString();
    EXPECT_EQ(first[2], "live");
    // The countdown's ticks change no line; its end does, the popover closed.
    main_.advance(1);
    EXPECT_EQ(app_->tray().reading(), first);
    // After 7200 more, the five-hour countdown has run out and the first line says so, even with
    // the popover closed.
    main_.advance(7200);
    EXPECT_EQ(app_->tray().reading().value(0), QStringLiteral("5 hours: 80% left, resetting…"));

    writeSettings(R"({"env": {}})");
    setup_.refresh();
    settle();
    EXPECT_EQ(app_->tray().reading().value(0), "Not connected");
}

TEST_F(MeterlyAppTest, ThePopoverIsPlacedForTheContentOfEachOpening) {
    FakeOffer offer;
    startConnected(&offer);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // An icon on a bottom panel.
    const QRect icon(screen.right() - 40, screen.bottom() - 23, 24, 24);
    const auto openedWhole = [&] {
        const QRect popup = app_->popover().geometry();
        // The popover's bottom must sit exactly `gap` pixels above the icon's first row, i.e. on
        // row icon.top() − 1 − gap.
        return screen.contains(popup) && popup.bottom() == icon.top() - 1 - PopoverPlacement::gap;
    };
    // Placed once, for this opening's content: nothing moves once it is on screen.
    QRect placed;
    // Geometry is compared after processEvents, so any later layout pass that moved the popover
    // would fail here.
    const auto open = [&] {
        app_->popover().showAt(icon);
        placed = app_->popover().geometry();
        QApplication::processEvents();
        EXPECT_EQ(app_->popover().geometry(), placed);
    };
    // The first opening after start: the update banner and the waiting notice were never shown.
    open();
    EXPECT_FALSE(app_->popoverView().banner()->isHidden());
    EXPECT_TRUE(openedWhole()) << app_->popover().geometry().y();
    // Kept so the second opening can be checked as taller once the reading's rows are added.
    const int first = app_->popover().height();
    app_->popover().hide();

    // The first reading arrives while the popover is closed: two window rows, a taller popover.
    sources_[9100]->send(
        core::UsageSourceEvent::status(snapshot(0.2, main_.now()), 1, std::nullopt));
    ASSERT_TRUE(main_.runUntil([&] { return usage_.snapshot().has_value(); }));
    open();
    EXPECT_GT(app_->popover().height(), first);
    EXPECT_TRUE(openedWhole()) << app_->popover().geometry().y();
    app_->popover().hide();
}

TEST_F(MeterlyAppTest, WithoutATrayTheLaunchCountsAndSettingsSaysSoAfterTheGracePeriod) {
    startWithoutATray();
    EXPECT_EQ(item_->available(), false);
}

// A panel of the test's own on a private bus: the StatusNotifierItem watcher's name.
class TrayComingAndGoing : public MeterlyAppTest {
protected:
    // The app and item go first, then trayBus_ drops its copy of the "scene-app" connection, so
    // both named connections can be dropped from the private bus.
    ~TrayComingAndGoing() override {
        app_.reset();
        item_.reset();
        trayBus_ = QDBusConnection(QStringLiteral("none"));
        for (const char* name : {"scene-app", "scene-panel"}) {
            QDBusConnection::disconnectFromBus(QString::fromUtf8(name));
        }
    }
    // Runs before each test body, so makeApp builds the item on the private bus rather than on the
    // "none" connection.
    void SetUp() override { trayBus_ = connect("scene-app"); }
    QDBusConnection connect(const char* name) {
        return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()),
                                             QString::fromUtf8(name));
    }
    // Owning the watcher name on a second connection is what makes the item see a host; waits up
    // to 10 s for it.
    void panelStarts() {
        ASSERT_TRUE(
            connect("scene-panel").registerService(QString::fromUtf8(TrayHostWatch::watcherName)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item_->available() == true; }, 10'000));
    }
    // Dropping that connection releases the name, and the item must report no host.
    void panelQuits() {
        QDBusConnection::disconnectFromBus(QStringLiteral("scene-panel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item_->available() == false; }, 10'000));
    }

    // Its address feeds every connect() here; it is destroyed after the destructor body has
    // dropped both connections.
    testing::PrivateSessionBus bus_;
};

TEST_F(TrayComingAndGoing, AHostArrivingClosesTheUntouchedNoticeAndOneLeavingOpensNothing) {
    startWithoutATray();
    panelStarts();
    EXPECT_FALSE(settingsShown()) << "the window opened only for the notice stayed";
    // The host goes away (a screen lock, a panel restart) and comes back: no window either time.
    panelQuits();
    // Ten grace periods pass with no host, yet no second notice appears.
    main_.advance(10 * MeterlyApp::noTrayGrace);
    QTest::qWait(50);
    EXPECT_FALSE(settingsShown());
    panelStarts();
    EXPECT_FALSE(settingsShown());
}

TEST_F(TrayComingAndGoing, ANoticeWindowTheUserUsedStaysWithoutTheNotice) {
    startWithoutATray();
    QWidget* settings = windows_.window(WindowRegistry::settingsID);
    // A click inside the notice's window marks it as used, so a host arriving later hides only the
    // notice text.
    QTest::mouseClick(settings, Qt::LeftButton, {}, QPoint(5, 5));
    panelStarts();
    EXPECT_TRUE(settingsShown());
    EXPECT_FALSE(noticeShown());
}

TEST_F(TrayComingAndGoing, AHostWithinTheGracePeriodMeansNoNotice) {
    connectTo(9100);
    configuredPort_ = 9100;
    makeApp(std::nullopt);
    app_->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item_->available().has_value(); }, 10'000));
    // The host arrives one tick before the grace period ends, so no notice ever comes.
    main_.advance(MeterlyApp::noTrayGrace - 1);
    panelStarts();
    main_.advance(10 * MeterlyApp::noTrayGrace);
    EXPECT_FALSE(settingsShown());
}

TEST_F(MeterlyAppTest, TryAgainTakesTheRoadOfUpdateThroughToTheRelaunch) {
    FakeOffer offer;
    startConnected(&offer);
    app_->popover().showAt(QRect(1200, 0, 24, 24));
    auto* banner = app_->popoverView().banner();
    ASSERT_FALSE(banner->isHidden());
    EXPECT_EQ(banner->content().title, "Version 1.1.0 is available");
    EXPECT_EQ(app_->popoverView().versionFooter()->text().toStdString(),
              "v" + meterly::testing::appVersion);

    // The first attempt fails: the banner shows why, and nothing relaunches.
    banner->updateButton()->click();
    EXPECT_EQ(offer.updates, 1);
    EXPECT_EQ(banner->content().stage, UpdateBannerContent::Stage::failed);
    EXPECT_FALSE(banner->failedArea()->isHidden());
    // Runs anything queued on main_, so a queued relaunch would be caught here.
    main_.runReady();
    EXPECT_EQ(relaunches_.load(), 0);

    // "Try again" downloads and installs, then relaunches, like "Update".
    offer.installs = true;
    banner->tryAgainButton()->click();
    EXPECT_EQ(offer.updates, 2);
    // The relaunch reaches the main executor only after the install succeeds, so the test waits
    // for it rather than reading it at once.
    ASSERT_TRUE(main_.runUntil([&] { return relaunches_.load() == 1; }));
    app_->popover().hide();
}

} // namespace
} // namespace meterly::ui
