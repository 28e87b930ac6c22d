// The tray item's menu as hosts read it over a private session bus: its layout, its items'
// properties, the clicks they send and the changes they are told of, for a host that is shown
// the items and one that is given an empty menu.
#include "desktop/StatusNotifierMenu.hpp"

#include "support/PrivateSessionBus.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace meterly::ui {
namespace {

using testing::PrivateSessionBus;

const QStringList reading{QStringLiteral("5 hours: 57% left, resets 4:05 PM"),
                          QStringLiteral("live"), QStringLiteral("opus-4_1 · 2m ago")};

// Records the menu's ItemsPropertiesUpdated and LayoutUpdated signals on a host's connection,
// in the order they came.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    // A label update, or a layout revision (with no items).
    struct Signal {
        QList<DBusMenuItemProperties> updated;
        std::optional<unsigned> revision;
    };
    std::vector<Signal> signals_;

public Q_SLOTS:
    void updated(const QDBusMessage& message) {
        QList<DBusMenuItemProperties> changed;
        message.arguments().value(0).value<QDBusArgument>() >> changed;
        signals_.push_back({changed, std::nullopt});
    }
    void layoutUpdated(const QDBusMessage& message) {
        EXPECT_EQ(message.arguments().value(1).toInt(), 0);
        signals_.push_back({{}, message.arguments().value(0).toUInt()});
    }
};

class StatusNotifierMenuTest : public ::testing::Test {
protected:
    StatusNotifierMenuTest() : app_(connect("app")), menu_(app_) {
        EXPECT_TRUE(app_.registerVirtualObject(StatusNotifierMenu::objectPath, &menu_));
        menu_.setLines(reading);
    }
    ~StatusNotifierMenuTest() override {
        app_.unregisterObject(StatusNotifierMenu::objectPath);
        for (const auto& name : opened_) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    QDBusConnection connect(const QString& name) {
        opened_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name);
    }

    QDBusPendingCall send(const QDBusConnection& host, const QString& method,
                          const QList<QVariant>& args) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(app_.baseService(), StatusNotifierMenu::objectPath,
                                           StatusNotifierMenu::interfaceName, method);
        call.setArguments(args);
        return host.asyncCall(call);
    }

    QDBusMessage call(const QDBusConnection& host, const QString& method,
                      const QList<QVariant>& args) {
        QDBusPendingCall pending = send(host, method, args);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10'000));
        return pending.reply();
    }

    DBusMenuLayoutItem layout(const QDBusConnection& host, const QStringList& names = {}) {
        const QDBusMessage reply = call(host, "GetLayout", {0, -1, names});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), "u(ia{sv}av)");
        DBusMenuLayoutItem item;
        if (reply.arguments().size() == 2) {
            reply.arguments().at(1).value<QDBusArgument>() >> item;
        }
        return item;
    }

    // Records on `host` the changes the menu tells of.
    bool listen(QDBusConnection& host, SignalRecorder& recorder) {
        return host.connect(app_.baseService(), StatusNotifierMenu::objectPath,
                            StatusNotifierMenu::interfaceName, "ItemsPropertiesUpdated", &recorder,
                            SLOT(updated(QDBusMessage))) &&
               host.connect(app_.baseService(), StatusNotifierMenu::objectPath,
                            StatusNotifierMenu::interfaceName, "LayoutUpdated", &recorder,
                            SLOT(layoutUpdated(QDBusMessage)));
    }

    void click(const QDBusConnection& host, int id, const QString& kind = "clicked") {
        const QDBusMessage reply =
            call(host, "Event",
                 {id, kind, QVariant::fromValue(QDBusVariant(0)), QVariant::fromValue(uint(1234))});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    PrivateSessionBus bus_;
    std::vector<QString> opened_;
    QDBusConnection app_;
    StatusNotifierMenu menu_;
};

TEST_F(StatusNotifierMenuTest, AShownHostReadsTheLinesAndOpensThePopoverWithTheLastItem) {
    auto host = connect("host");
    std::vector<QString> opened;
    menu_.onOpenPopover = [&](const QString& sender) { opened.push_back(sender); };

    const DBusMenuLayoutItem root = layout(host);
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
    ASSERT_EQ(root.children.size(), 5);
    EXPECT_EQ(root.children[0].id, 10);
    const auto& limit = root.children[0].properties;
    EXPECT_EQ(limit.value("label").toString(), QStringLiteral("5 hours: 57% left, resets 4:05 PM"));
    EXPECT_EQ(limit.value("enabled").toBool(), false);
    EXPECT_EQ(root.children[1].properties.value("label").toString(), "live");
    // An underscore in outside text is doubled: a single one marks an access key.
    EXPECT_EQ(root.children[2].properties.value("label").toString(),
              QStringLiteral("opus-4__1 · 2m ago"));
    EXPECT_EQ(root.children[3].properties.value("type").toString(), "separator");
    EXPECT_EQ(root.children[4].id, 2);
    EXPECT_EQ(root.children[4].properties.value("label").toString(), "Open Meterly");
    EXPECT_FALSE(root.children[4].properties.contains("enabled"));

    // Only the properties asked for (GNOME Shell's extension asks for two).
    const DBusMenuLayoutItem slim = layout(host, {"type", "children-display"});
    EXPECT_EQ(slim.children[0].properties.size(), 0);
    EXPECT_EQ(slim.children[3].properties.keys(), QStringList{"type"});

    const QDBusMessage group =
        call(host, "GetGroupProperties",
             {QVariant::fromValue(QList<int>{11, 2, 13, 99}), QStringList()});
    QList<DBusMenuItemProperties> items;
    group.arguments().value(0).value<QDBusArgument>() >> items;
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].id, 11);
    EXPECT_EQ(items[0].properties.value("label").toString(), "live");
    EXPECT_EQ(items[1].properties.value("label").toString(), "Open Meterly");

    // The menu opening, the inert lines and the separator open nothing; the last item does.
    click(host, 0, "opened");
    click(host, 10);
    click(host, 1);
    EXPECT_TRUE(opened.empty());
    click(host, 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], host.baseService());

    const QDBusMessage shows = call(host, "AboutToShow", {0});
    EXPECT_EQ(shows.arguments().value(0).toBool(), false);
    const QDBusMessage missing = call(host, "GetProperty", {13, QString("label")});
    EXPECT_EQ(missing.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage label = call(host, "GetProperty", {2, QString("label")});
    EXPECT_EQ(label.arguments().value(0).value<QDBusVariant>().variant().toString(),
              "Open Meterly");
}

TEST_F(StatusNotifierMenuTest, EachHostIsAskedOnceAndItsCallsWaitForTheAnswer) {
    auto shown = connect("shown");
    auto empty = connect("empty");
    std::vector<QString> asked;
    std::vector<std::function<void(bool)>> answers;
    menu_.showsItemsTo = [&](const QString& sender, std::function<void(bool)> answer) {
        asked.push_back(sender);
        answers.push_back(std::move(answer));
    };
    int opened = 0;
    menu_.onOpenPopover = [&](const QString&) { ++opened; };

    QDBusPendingCall first = send(empty, "GetLayout", {0, -1, QStringList()});
    QDBusPendingCall second =
        send(empty, "GetGroupProperties", {QVariant::fromValue(QList<int>{0, 1}), QStringList()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 1; }, 10'000));
    QTest::qWait(50);
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());
    answers[0](false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isFinished() && second.isFinished(); }, 10'000));
    DBusMenuLayoutItem root;
    first.reply().arguments().at(1).value<QDBusArgument>() >> root;
    EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
    EXPECT_TRUE(root.children.isEmpty());
    QList<DBusMenuItemProperties> items;
    second.reply().arguments().value(0).value<QDBusArgument>() >> items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id, 0);
    // A host with an empty menu opens nothing, whatever it sends.
    click(empty, StatusNotifierMenu::openPopover);
    EXPECT_EQ(opened, 0);

    QDBusPendingCall other = send(shown, "GetLayout", {0, -1, QStringList()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 2; }, 10'000));
    answers[1](true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isFinished(); }, 10'000));
    other.reply().arguments().at(1).value<QDBusArgument>() >> root;
    EXPECT_EQ(root.children.size(), 5);
    click(shown, StatusNotifierMenu::openPopover);
    EXPECT_EQ(opened, 1);

    // Asked once per host: later calls are answered from what it was told.
    EXPECT_EQ(layout(empty).children.size(), 0);
    EXPECT_EQ(layout(shown).children.size(), 5);
    EXPECT_EQ(asked, (std::vector<QString>{empty.baseService(), shown.baseService()}));
}

TEST_F(StatusNotifierMenuTest, AnOpenMenuIsKeptCurrentLabelByLabelAndLineByLine) {
    auto host = connect("host");
    SignalRecorder recorder;
    ASSERT_TRUE(listen(host, recorder));
    // Reaching the menu once makes sure the matches are in place before the changes.
    const unsigned first = call(host, "GetLayout", {0, -1, QStringList()}).arguments()[0].toUInt();

    // The same lines again say nothing; a new reading changes one label.
    menu_.setLines(reading);
    QStringList nextReading = reading;
    nextReading[0] = QStringLiteral("5 hours: 56% left, resets 4:05 PM");
    menu_.setLines(nextReading);
    // A runway warning comes: a line more, so a new layout.
    QStringList warned = nextReading;
    warned.insert(1, QStringLiteral("may run out before it resets"));
    menu_.setLines(warned);
    // No reading any more: fewer lines, a newer layout still.
    menu_.setLines({QStringLiteral("Waiting for data"), QStringLiteral("quiet")});

    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.signals_.size() == 3; }, 10'000));
    layout(host);
    QTest::qWait(50);
    ASSERT_EQ(recorder.signals_.size(), 3u);
    const auto& label = recorder.signals_[0];
    EXPECT_FALSE(label.revision.has_value());
    ASSERT_EQ(label.updated.size(), 1);
    EXPECT_EQ(label.updated[0].id, 10);
    EXPECT_EQ(label.updated[0].properties.value("label").toString(),
              QStringLiteral("5 hours: 56% left, resets 4:05 PM"));
    EXPECT_EQ(recorder.signals_[1].revision, first + 1);
    EXPECT_EQ(recorder.signals_[2].revision, first + 2);

    // The layout read now is the newest, with its revision.
    const QDBusMessage reply = call(host, "GetLayout", {0, -1, QStringList()});
    EXPECT_EQ(reply.arguments()[0].toUInt(), first + 2);
    DBusMenuLayoutItem root;
    reply.arguments().at(1).value<QDBusArgument>() >> root;
    ASSERT_EQ(root.children.size(), 4);
    EXPECT_EQ(root.children[0].properties.value("label").toString(), "Waiting for data");
    EXPECT_EQ(root.children[1].properties.value("label").toString(), "quiet");
    EXPECT_EQ(root.children[3].properties.value("label").toString(), "Open Meterly");
}

TEST_F(StatusNotifierMenuTest, AHostThatRebuildsTheMenuOnOpeningIsToldOfChangesWhileItIsOpen) {
    auto host = connect("host");
    SignalRecorder recorder;
    ASSERT_TRUE(listen(host, recorder));
    const unsigned first = call(host, "GetLayout", {0, -1, QStringList()}).arguments()[0].toUInt();
    menu_.holdChangesWhileClosed();

    // Closed: two readings come and nothing is said, but a host that asks reads the newest.
    QStringList second = reading;
    second[0] = QStringLiteral("5 hours: 56% left, resets 4:05 PM");
    menu_.setLines(second);
    QStringList third = second;
    third[1] = QStringLiteral("live · 1 min");
    menu_.setLines(third);
    EXPECT_EQ(layout(host).children[1].properties.value("label").toString(), "live · 1 min");
    QTest::qWait(50);
    EXPECT_TRUE(recorder.signals_.empty());

    // Opening: both changed labels at once, in one signal.
    click(host, 0, "opened");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.signals_.size() == 1; }, 10'000));
    const auto& opened = recorder.signals_[0].updated;
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].id, 10);
    EXPECT_EQ(opened[0].properties.value("label").toString(),
              QStringLiteral("5 hours: 56% left, resets 4:05 PM"));
    EXPECT_EQ(opened[1].id, 11);
    EXPECT_EQ(opened[1].properties.value("label").toString(), QStringLiteral("live · 1 min"));

    // Open: each change at once.
    QStringList fourth = third;
    fourth[0] = QStringLiteral("5 hours: 55% left, resets 4:05 PM");
    menu_.setLines(fourth);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.signals_.size() == 2; }, 10'000));
    ASSERT_EQ(recorder.signals_[1].updated.size(), 1);
    EXPECT_EQ(recorder.signals_[1].updated[0].id, 10);

    // Closed again: a line comes and goes while closed; the layout has moved on twice, which
    // the next opening says with the newest revision.
    click(host, 0, "closed");
    QStringList warned = fourth;
    warned.insert(1, QStringLiteral("may run out before it resets"));
    menu_.setLines(warned);
    menu_.setLines(third);
    QTest::qWait(50);
    EXPECT_EQ(recorder.signals_.size(), 2u);
    click(host, 0, "opened");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.signals_.size() == 3; }, 10'000));
    EXPECT_EQ(recorder.signals_[2].revision, first + 2);
    // Opening with nothing new says nothing.
    click(host, 0, "closed");
    click(host, 0, "opened");
    QTest::qWait(50);
    EXPECT_EQ(recorder.signals_.size(), 3u);
}

} // namespace
} // namespace meterly::ui

#include "StatusNotifierMenuTest.moc"
