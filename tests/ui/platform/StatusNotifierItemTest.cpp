// The app's StatusNotifierItem as hosts see it on a private session bus: its properties and
// icon images, the clicks hosts send, and its registration with watchers that come and go.
#include "desktop/StatusNotifierItem.hpp"

#include "../FakeSeam.hpp"
#include "XTrayOwner.hpp"
#include "desktop/DesktopTrayItem.hpp"
#include "desktop/TrayHostWatch.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/VirtualDesktop.hpp"
#include "ui/tray/TrayLabel.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <vector>

namespace meterly::ui {
namespace {

using testing::PrivateSessionBus;
using testing::VirtualDesktop;

// A StatusNotifierWatcher that records the items registered with it; it turns the first
// `refusals` registrations away, as a watcher does that has taken its name but is not ready.
class FakeWatcher : public QDBusVirtualObject {
public:
    explicit FakeWatcher(int refusals = 0) : refusals_(refusals) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Mark")) {
            // A call of the test's own: whatever the app sent before has arrived.
            ++marks;
            connection.send(message.createReply());
            return true;
        }
        if (message.member() == QLatin1String("Get") &&
            message.arguments().value(1).toString() == "RegisteredStatusNotifierItems") {
            ++listReads;
            QStringList items;
            for (const auto& item : listed) {
                items << item + "/StatusNotifierItem";
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(items))));
            return true;
        }
        if (message.member() == QLatin1String("Get") &&
            message.arguments().value(1).toString() == "IsStatusNotifierHostRegistered") {
            ++hostQuestions;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(hostRegistered))));
            return true;
        }
        if (message.member() != QLatin1String("RegisterStatusNotifierItem")) {
            return false;
        }
        if (refusals_ > 0) {
            --refusals_;
            connection.send(message.createErrorReply(QDBusError::UnknownObject, "not yet"));
            return true;
        }
        registered.push_back(message.arguments().value(0).toString());
        listed.push_back(registered.back());
        if (fetchesIcon) {
            // As a host that shows the item: its icon asked for before the item hears back.
            QDBusMessage get = QDBusMessage::createMethodCall(
                registered.back(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
            get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
            connection.asyncCall(get);
        }
        connection.send(message.createReply());
        return true;
    }

    std::vector<QString> registered;
    // The items it holds now, and how often that list was read.
    std::vector<QString> listed;
    int listReads = 0;
    int marks = 0;
    // What it answers when asked whether a host is there, and how often it was asked.
    bool hostRegistered = false;
    int hostQuestions = 0;
    // Whether its host fetches the icon of each item registered.
    bool fetchesIcon = false;

private:
    int refusals_;
};

class StatusNotifierItemTest : public ::testing::Test {
protected:
    ~StatusNotifierItemTest() override {
        for (const auto& name : opened_) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    QDBusConnection connection(const QString& name) {
        opened_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name);
    }

    // A panel: the watcher's name and object on a connection of its own.
    QDBusConnection startPanel(const QString& name, FakeWatcher& watcher) {
        auto panel = connection(name);
        EXPECT_TRUE(
            panel.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher));
        EXPECT_TRUE(panel.registerService(QString::fromUtf8(TrayHostWatch::watcherName)));
        return panel;
    }
    void stopPanel(const QString& name) {
        QDBusConnection::disconnectFromBus(name);
        std::erase(opened_, name);
    }

    QVariantMap properties(const QDBusConnection& host, const QString& service) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        get << QStringLiteral("org.kde.StatusNotifierItem");
        // The item answers on this thread: the call must not block it.
        QDBusPendingCall pending = host.asyncCall(get);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10'000));
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        QVariantMap map;
        if (!reply.arguments().isEmpty()) {
            reply.arguments().first().value<QDBusArgument>() >> map;
        }
        return map;
    }

    PrivateSessionBus bus_;
    std::vector<QString> opened_;
};

TEST_F(StatusNotifierItemTest, OffersItsIconAsStraightArgbInNetworkOrderAndItsMenu) {
    StatusNotifierItem item(connection("app"), "meterly", "Meterly");
    // Half-transparent red, then opaque blue; drawn premultiplied, as the gauge is.
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixelColor(0, 0, QColor(255, 0, 0, 128));
    image.setPixelColor(1, 0, QColor(0, 0, 255));
    item.setIcon({image, QImage(4, 4, QImage::Format_ARGB32)});
    FakeWatcher watcher;
    auto panel = startPanel("panel", watcher);
    item.registerWithWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registered.empty(); }, 10'000));
    ASSERT_EQ(watcher.registered.front(), item.serviceName());
    EXPECT_TRUE(item.serviceName().startsWith("org.kde.StatusNotifierItem-"));

    const QVariantMap props = properties(panel, item.serviceName());
    EXPECT_EQ(props.value("Id").toString(), "meterly");
    EXPECT_EQ(props.value("Title").toString(), "Meterly");
    EXPECT_EQ(props.value("Status").toString(), "Active");
    EXPECT_EQ(props.value("Category").toString(), "ApplicationStatus");
    // Not a menu: a host's plain click is an Activate; the menu is beside it.
    EXPECT_EQ(props.value("ItemIsMenu").toBool(), false);
    EXPECT_EQ(props.value("Menu").value<QDBusObjectPath>().path(), "/MenuBar");

    QList<StatusNotifierPixmap> pixmaps;
    const auto icon = props.value("IconPixmap").value<QDBusArgument>();
    EXPECT_EQ(icon.currentSignature(), "a(iiay)");
    icon >> pixmaps;
    ASSERT_EQ(pixmaps.size(), 2);
    EXPECT_EQ(pixmaps[0].width, 2);
    EXPECT_EQ(pixmaps[0].height, 1);
    const QByteArray expected("\x80\xff\x00\x00\xff\x00\x00\xff", 8);
    EXPECT_EQ(pixmaps[0].argb.toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(pixmaps[1].argb.size(), 4 * 4 * 4);
}

// Counts a D-Bus signal that carries nothing (the item's New* signals).
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void signalled() { ++count; }
};

TEST_F(StatusNotifierItemTest, ItsToolTipCarriesTheReadingUnderItsTitleAndHostsHearOfChanges) {
    StatusNotifierItem item(connection("app"), "meterly", "Meterly");
    item.setToolTip("5 hours: 57% left, resets 4:05 PM\nlive");
    FakeWatcher watcher;
    auto panel = startPanel("panel", watcher);
    item.registerWithWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registered.empty(); }, 10'000));
    SignalCounter changes;
    ASSERT_TRUE(panel.connect(item.serviceName(), "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem", "NewToolTip", &changes,
                              SLOT(signalled())));

    const auto read = [&] {
        StatusNotifierToolTip tip;
        const auto value = properties(panel, item.serviceName()).value("ToolTip");
        EXPECT_EQ(value.value<QDBusArgument>().currentSignature(), "(sa(iiay)ss)");
        value.value<QDBusArgument>() >> tip;
        return tip;
    };
    StatusNotifierToolTip tip = read();
    EXPECT_EQ(tip.title, "Meterly");
    EXPECT_EQ(tip.text, "5 hours: 57% left, resets 4:05 PM\nlive");

    // The same text again says nothing; a new one is announced once.
    item.setToolTip("5 hours: 57% left, resets 4:05 PM\nlive");
    item.setToolTip("Waiting for data\nquiet");
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count == 1; }, 10'000));
    tip = read();
    EXPECT_EQ(tip.text, "Waiting for data\nquiet");
    EXPECT_EQ(changes.count, 1);

    // For a host that shows the title alone, the lines go under the name in the title.
    item.setToolTipInTitle(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count == 2; }, 10'000));
    tip = read();
    EXPECT_EQ(tip.title, "Meterly\nWaiting for data\nquiet");
    EXPECT_EQ(tip.text, "");
    item.setToolTipInTitle(true);
    item.setToolTipInTitle(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count == 3; }, 10'000));
    EXPECT_EQ(read().title, "Meterly");
}

TEST_F(StatusNotifierItemTest, ClicksArriveWithTheHostsPointAndItsName) {
    StatusNotifierItem item(connection("app"), "meterly", "Meterly");
    struct Seen {
        StatusNotifierItem::Click click;
        QPoint point;
        QString host;
    };
    std::vector<Seen> seen;
    item.onClicked = [&](StatusNotifierItem::Click click, QPoint point, const QString& host) {
        seen.push_back({click, point, host});
    };
    FakeWatcher watcher;
    auto panel = startPanel("panel", watcher);
    item.registerWithWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registered.empty(); }, 10'000));

    std::vector<QDBusPendingCall> replies;
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item.serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method);
        call << 1200 << 14;
        replies.push_back(panel.asyncCall(call));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 3; }, 10'000));
    EXPECT_EQ(seen[0].click, StatusNotifierItem::Click::activate);
    EXPECT_EQ(seen[1].click, StatusNotifierItem::Click::secondary);
    EXPECT_EQ(seen[2].click, StatusNotifierItem::Click::contextMenu);
    // Every click is answered, and without an error to a host other than GNOME Shell.
    for (auto& reply : replies) {
        reply.waitForFinished();
        EXPECT_FALSE(reply.isError()) << reply.error().name().toStdString();
    }
    // The host is named by its process: here this test's own.
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString self = QString::fromUtf8(comm.readLine().trimmed());
    for (const auto& click : seen) {
        EXPECT_EQ(click.point, QPoint(1200, 14));
        EXPECT_EQ(click.host, self);
    }
}

TEST_F(StatusNotifierItemTest, TheTrayRegistersWithEachWatcherThatAppearsAndOpensAtItsPoint) {
    // The app starts before any panel.
    auto app = connection("app");
    TrayItem::Options options;
    options.desktop.pointerReadable = false;
    // A host that passes the X root's points, on Qt's screens.
    FakeSeam seam;
    options.seam = &seam;
    DesktopTrayItem item(app, std::nullopt, options);
    TrayHostWatch& hosts = item.hosts();
    TrayLabel tray(item);
    std::vector<bool> availability;
    tray.onTrayAvailabilityChanged = [&](bool available) { availability.push_back(available); };
    std::vector<std::optional<QRect>> opened;
    tray.onActivated = [&](std::optional<QRect> icon, const std::optional<Screen>&) {
        opened.push_back(icon);
    };
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosts.available().has_value(); }, 10'000));
    EXPECT_EQ(item.trayIcon(), nullptr) << "no X tray: no XEmbed icon";

    // A panel whose watcher is not ready at once, then one that restarts.
    FakeWatcher first(2);
    startPanel("panel", first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.registered.empty(); }, 10'000));
    EXPECT_EQ(first.registered.size(), 1U);
    stopPanel("panel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosts.available() == false; }, 10'000));
    FakeWatcher second;
    auto again = startPanel("panel-again", second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.registered.empty(); }, 10'000));
    EXPECT_EQ(second.registered.front(), item.statusNotifierItem()->serviceName());
    EXPECT_EQ(availability, (std::vector<bool>{false, true, false, true}));

    // A click of a host that passes its point in screen coordinates opens there, with the
    // activation token the host gave just before it (once: none is left for a later click).
    QDBusMessage token = QDBusMessage::createMethodCall(
        item.statusNotifierItem()->serviceName(), "/StatusNotifierItem",
        "org.kde.StatusNotifierItem", "ProvideXdgActivationToken");
    token << QStringLiteral("token-of-the-click");
    again.asyncCall(token);
    QString tokenAtClick;
    tray.onActivated = [&](std::optional<QRect> icon, const std::optional<Screen>&) {
        opened.push_back(icon);
        tokenAtClick = tray.takeActivationToken();
    };
    QDBusMessage call = QDBusMessage::createMethodCall(item.statusNotifierItem()->serviceName(),
                                                       "/StatusNotifierItem",
                                                       "org.kde.StatusNotifierItem", "Activate");
    call << 300 << 12;
    again.asyncCall(call);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10'000));
    ASSERT_TRUE(opened.front().has_value());
    EXPECT_TRUE(opened.front()->contains(QPoint(300, 12)));
    EXPECT_EQ(opened.front()->size(), QSize(TrayAnchor::pointSide, TrayAnchor::pointSide));
    EXPECT_EQ(tokenAtClick, QStringLiteral("token-of-the-click"));
    EXPECT_EQ(tray.takeActivationToken(), QString());
}

TEST_F(StatusNotifierItemTest, TheItemRegistersOnceWithEachWatcherWhateverTheXTrayDoes) {
    if (!VirtualDesktop::available(VirtualDesktop::Tray::none)) {
        GTEST_SKIP() << "Xvfb or dbus-daemon missing";
    }
    VirtualDesktop desktop(VirtualDesktop::Options{.tray = VirtualDesktop::Tray::none});
    FakeWatcher watcher;
    // Not kept: a connection held here would outlive the panel's stop.
    const QString panel = startPanel("panel", watcher).baseService();
    auto app = connection("app");
    TrayItem::Options options;
    options.desktop.pointerReadable = false;
    DesktopTrayItem item(app, desktop.display(), options);
    TrayHostWatch& hosts = item.hosts();
    TrayLabel tray(item);
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.registered.empty(); }, 10'000));

    // GNOME Shell's extension also takes the X tray selection, and gives it up and takes it
    // again with the screen lock: a second registration there resets the item and loses it.
    XTrayOwner xtray(desktop.display());
    for (int round = 0; round < 2; ++round) {
        xtray.take();
        ASSERT_TRUE(QTest::qWaitFor([&] { return hosts.xembedTray(); }, 10'000));
        xtray.destroy();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hosts.xembedTray(); }, 10'000));
    }
    // Whatever the app sent the watcher by now arrives before this.
    app.asyncCall(QDBusMessage::createMethodCall(panel, "/StatusNotifierWatcher",
                                                 "org.kde.StatusNotifierWatcher", "Mark"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.marks == 1; }, 10'000));
    EXPECT_EQ(watcher.registered.size(), 1U);
    EXPECT_EQ(item.trayIcon(), nullptr) << "beside a watcher, no XEmbed icon";

    // A watcher that goes and comes back is a new one: registered with again.
    stopPanel("panel");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hosts.statusNotifierWatcher(); }, 10'000));
    FakeWatcher again;
    startPanel("panel-again", again);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.registered.size() == 1; }, 10'000));
}

TEST_F(StatusNotifierItemTest, AnItemTheWatcherDropsIsRegisteredAgainAndOnlyThen) {
    FakeWatcher watcher;
    auto panel = startPanel("panel", watcher);
    auto app = connection("app");
    TrayItem::Options options;
    options.desktop.pointerReadable = false;
    DesktopTrayItem trayItem(app, std::nullopt, options);
    TrayLabel tray(trayItem);
    trayItem.statusNotifierItem()->listCheck = std::chrono::milliseconds(50);
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registered.size() == 1; }, 10'000));
    const QString item = watcher.registered.front();

    // The watcher says it dropped the item.
    watcher.listed.clear();
    QDBusMessage dropped =
        QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemUnregistered");
    dropped << item;
    panel.send(dropped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registered.size() == 2; }, 10'000));

    // It drops the item and says nothing (GNOME Shell's extension when it fails to set it up):
    // its list no longer holds it.
    watcher.listed.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.registered.size() == 3; }, 10'000));

    // While the list holds it, it is not registered again (a second registration of an item
    // the extension has resets it), and another item's going is none of its business.
    dropped = QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                         "StatusNotifierItemUnregistered");
    dropped << QStringLiteral(":1.99/StatusNotifierItem");
    panel.send(dropped);
    const int reads = watcher.listReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.listReads >= reads + 3; }, 10'000));
    EXPECT_EQ(watcher.registered.size(), 3U);
    EXPECT_EQ(watcher.registered, (std::vector<QString>{item, item, item}));
}

// A watcher and its host as they meet a newly registered item, and how often the item then
// registers.
struct HostCase {
    const char* name;
    bool hostRegistered;
    bool hostFetchesIcon;
    std::size_t registrations;
};

void PrintTo(const HostCase& hostCase, std::ostream* out) {
    *out << hostCase.name;
}

class StatusNotifierHostTest : public StatusNotifierItemTest,
                               public ::testing::WithParamInterface<HostCase> {};

TEST_P(StatusNotifierHostTest, TheItemRegistersAgainOnlyWhenAHostIsThereAndDidNotFetchTheIcon) {
    const HostCase& host = GetParam();
    FakeWatcher watcher;
    watcher.hostRegistered = host.hostRegistered;
    watcher.fetchesIcon = host.hostFetchesIcon;
    auto panel = startPanel("panel", watcher);
    auto app = connection("app");
    StatusNotifierItem item(app, "meterly", "Meterly");
    item.hostCheck = std::chrono::milliseconds(50);
    item.listCheck = std::chrono::milliseconds(50);
    item.registerWithWatcher();
    const QString name = item.serviceName();
    ASSERT_NE(name, app.baseService());
    // Each time the name goes, which is what makes a watcher forget the item.
    int nameGone = 0;
    QDBusServiceWatcher names(name, panel, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&names, &QDBusServiceWatcher::serviceUnregistered,
                     [&](const QString&) { ++nameGone; });

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return watcher.registered.size() == host.registrations; }, 10'000));
    // The item's checks after its last registration: its list read, then (without a fetch)
    // its question whether a host is there. Each round trip to the watcher brings back what the
    // app did with the last answer.
    const int reads = watcher.listReads;
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.listReads >= reads + 3; }, 10'000));
    for (int trip = 0; trip < 2; ++trip) {
        const int marks = watcher.marks;
        app.asyncCall(QDBusMessage::createMethodCall(panel.baseService(), "/StatusNotifierWatcher",
                                                     "org.kde.StatusNotifierWatcher", "Mark"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.marks == marks + 1; }, 10'000));
    }
    EXPECT_EQ(watcher.registered.size(), host.registrations);
    EXPECT_EQ(watcher.registered, std::vector<QString>(host.registrations, name))
        << "the same name comes back";
    EXPECT_TRUE(QTest::qWaitFor([&] { return nameGone == int(host.registrations) - 1; }, 10'000));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StatusNotifierHostTest,
    ::testing::Values(
        // A host that shows the item fetches its icon.
        HostCase{"HostShowsIt", true, true, 1},
        // lxqt-panel's watcher when the item registered while the panel was starting: it lists
        // the item and says a host is there, but its host never heard of the item. Announced
        // again a few times, then left alone.
        HostCase{"HostNeverHeardOfIt", true, false, 1 + StatusNotifierItem::maxUnseenRegistrations},
        // No host yet: the item waits in the watcher for one to come and ask.
        HostCase{"NoHost", false, false, 1}),
    [](const ::testing::TestParamInfo<HostCase>& hostCase) {
        return std::string(hostCase.param.name);
    });

} // namespace
} // namespace meterly::ui

#include "StatusNotifierItemTest.moc"
