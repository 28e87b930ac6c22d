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

// Records the menu's ItemsPropertiesUpdated signals on a host's connection.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QList<DBusMenuItemProperties>> updates;

public Q_SLOTS:
    void updated(const QDBusMessage& message) {
        QList<DBusMenuItemProperties> changed;
        message.arguments().value(0).value<QDBusArgument>() >> changed;
        updates.push_back(changed);
    }
};

class StatusNotifierMenuTest : public ::testing::Test {
protected:
    StatusNotifierMenuTest() : app_(connect("app")), menu_(app_) {
        EXPECT_TRUE(app_.registerVirtualObject(StatusNotifierMenu::objectPath, &menu_));
        menu_.setHeader("Live", QString("opus-4_1 · 2m ago"));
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

TEST_F(StatusNotifierMenuTest, AShownHostReadsTheHeaderLinesAndOpensThePopoverWithTheLastItem) {
    auto host = connect("host");
    std::vector<QString> opened;
    menu_.onOpenPopover = [&](const QString& sender) { opened.push_back(sender); };

    const DBusMenuLayoutItem root = layout(host);
    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
    ASSERT_EQ(root.children.size(), 4);
    const auto& status = root.children[0].properties;
    EXPECT_EQ(status.value("label").toString(), "Live");
    EXPECT_EQ(status.value("enabled").toBool(), false);
    // An underscore in outside text is doubled: a single one marks an access key.
    const auto& model = root.children[1].properties;
    EXPECT_EQ(model.value("label").toString(), "opus-4__1 · 2m ago");
    EXPECT_EQ(model.value("visible").toBool(), true);
    EXPECT_EQ(root.children[2].properties.value("type").toString(), "separator");
    EXPECT_EQ(root.children[3].properties.value("label").toString(), "Open Meterly");
    EXPECT_FALSE(root.children[3].properties.contains("enabled"));

    // Only the properties asked for (GNOME Shell's extension asks for two).
    const DBusMenuLayoutItem slim = layout(host, {"type", "children-display"});
    EXPECT_EQ(slim.children[0].properties.size(), 0);
    EXPECT_EQ(slim.children[2].properties.keys(), QStringList{"type"});

    const QDBusMessage group = call(host, "GetGroupProperties",
                                    {QVariant::fromValue(QList<int>{1, 4, 99}), QStringList()});
    QList<DBusMenuItemProperties> items;
    group.arguments().value(0).value<QDBusArgument>() >> items;
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].id, 1);
    EXPECT_EQ(items[1].properties.value("label").toString(), "Open Meterly");

    // The menu opening, the inert lines and the separator open nothing; the last item does.
    click(host, 0, "opened");
    click(host, 1);
    click(host, 3);
    EXPECT_TRUE(opened.empty());
    click(host, 4);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], host.baseService());

    const QDBusMessage shows = call(host, "AboutToShow", {0});
    EXPECT_EQ(shows.arguments().value(0).toBool(), false);
    const QDBusMessage missing = call(host, "GetProperty", {7, QString("label")});
    EXPECT_EQ(missing.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage label = call(host, "GetProperty", {4, QString("label")});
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
    click(empty, 4);
    EXPECT_EQ(opened, 0);

    QDBusPendingCall other = send(shown, "GetLayout", {0, -1, QStringList()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 2; }, 10'000));
    answers[1](true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.isFinished(); }, 10'000));
    other.reply().arguments().at(1).value<QDBusArgument>() >> root;
    EXPECT_EQ(root.children.size(), 4);
    click(shown, 4);
    EXPECT_EQ(opened, 1);

    // Asked once per host: later calls are answered from what it was told.
    EXPECT_EQ(layout(empty).children.size(), 0);
    EXPECT_EQ(layout(shown).children.size(), 4);
    EXPECT_EQ(asked, (std::vector<QString>{empty.baseService(), shown.baseService()}));
}

TEST_F(StatusNotifierMenuTest, HostsAreToldOfChangedLinesOnlyAndAGoneModelLineHides) {
    auto host = connect("host");
    SignalRecorder recorder;
    ASSERT_TRUE(host.connect(app_.baseService(), StatusNotifierMenu::objectPath,
                             StatusNotifierMenu::interfaceName, "ItemsPropertiesUpdated", &recorder,
                             SLOT(updated(QDBusMessage))));
    // Reaching the menu once makes sure the match is in place before the changes.
    layout(host);

    menu_.setHeader("Live", QString("opus-4_1 · 2m ago"));
    menu_.setHeader("Idle", QString("opus-4_1 · 2m ago"));
    menu_.setHeader("Idle", std::nullopt);
    layout(host);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.updates.size() == 2; }, 10'000));
    QTest::qWait(50);
    ASSERT_EQ(recorder.updates.size(), 2u);
    ASSERT_EQ(recorder.updates[0].size(), 1);
    EXPECT_EQ(recorder.updates[0][0].id, 1);
    EXPECT_EQ(recorder.updates[0][0].properties.value("label").toString(), "Idle");
    ASSERT_EQ(recorder.updates[1].size(), 1);
    EXPECT_EQ(recorder.updates[1][0].id, 2);
    EXPECT_EQ(recorder.updates[1][0].properties.value("visible").toBool(), false);
    EXPECT_EQ(layout(host).children[1].properties.value("visible").toBool(), false);
}

} // namespace
} // namespace meterly::ui

#include "StatusNotifierMenuTest.moc"
