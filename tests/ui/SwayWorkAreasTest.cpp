// The room sway's bars leave on each output, from its IPC answer, as the screens' free parts.
#include "desktop/SwayWorkAreas.hpp"

#include "support/TempDir.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace meterly::ui {
namespace {

TEST(SwayWorkAreasTest, TheVisibleWorkspacesRectanglesBecomeTheScreensFreeParts) {
    const QByteArray answer = R"([
        {"num": 1, "name": "1", "visible": true, "focused": true, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 0, "width": 1280, "height": 770}},
        {"num": 2, "name": "2", "visible": false, "focused": false, "output": "HEADLESS-1",
         "rect": {"x": 0, "y": 0, "width": 1280, "height": 800}},
        {"num": 3, "name": "3", "visible": true, "focused": false, "output": "HEADLESS-2",
         "rect": {"x": 1280, "y": 60, "width": 1280, "height": 1540}}
    ])";
    const auto areas = SwayWorkAreas::parse(answer);
    ASSERT_EQ(areas.size(), 2U);
    EXPECT_EQ(areas[0], (SwayWorkAreas::Area{"HEADLESS-1", QRect(0, 0, 1280, 770), true}));
    EXPECT_EQ(areas[1], (SwayWorkAreas::Area{"HEADLESS-2", QRect(1280, 60, 1280, 1540)}));
    EXPECT_TRUE(SwayWorkAreas::parse("not json").empty());
    EXPECT_TRUE(SwayWorkAreas::parse(R"({"error": "no"})").empty());

    // Matched to the screens by place (XWayland names its outputs XWAYLAND0...), in Qt's
    // coordinates: the second screen is scaled by 2 there, from its top-left.
    const std::vector<ScreenMap::Screen> screens = {
        {"XWAYLAND0", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1},
        {"XWAYLAND1", QRect(1280, 0, 640, 800), QRect(), 2}};
    const auto free = SwayWorkAreas::withAreas(screens, areas);
    EXPECT_EQ(free[0].available, QRect(0, 0, 1280, 770));
    EXPECT_EQ(free[1].available, QRect(1280, 30, 640, 770));
    // The screen of the focused workspace comes first (the tray's corner is taken there),
    // whatever the screens' own order.
    auto onTheSecond = areas;
    onTheSecond[0].focused = false;
    onTheSecond[1].focused = true;
    const auto second = SwayWorkAreas::withAreas(screens, onTheSecond);
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[0].name, "XWAYLAND1");
    EXPECT_EQ(second[0].available, QRect(1280, 30, 640, 770));
    EXPECT_EQ(second[1].name, "XWAYLAND0");
    const std::vector<ScreenMap::Screen> reversed = {screens[1], screens[0]};
    EXPECT_EQ(SwayWorkAreas::withAreas(reversed, areas)[0].name, "XWAYLAND0");
    EXPECT_TRUE(SwayWorkAreas(QString{}).areas().empty()) << "no socket, nothing read";

    // The IPC request: the magic, an empty payload, GET_WORKSPACES.
    const QByteArray request = SwayWorkAreas::workspacesRequest();
    EXPECT_EQ(request.size(), 14);
    EXPECT_TRUE(request.startsWith("i3-ipc"));
}

QByteArray ipcMessage(quint32 type, const QByteArray& payload) {
    QByteArray message("i3-ipc");
    const quint32 fields[] = {static_cast<quint32>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    return message + payload;
}

QByteArray workspaces(const char* focusedOutput) {
    const bool first = std::strcmp(focusedOutput, "HEADLESS-1") == 0;
    return QByteArray(R"([{"visible": true, "output": "HEADLESS-1", "focused": )") +
           (first ? "true" : "false") +
           R"(, "rect": {"x": 0, "y": 30, "width": 1280, "height": 770}},
               {"visible": true, "output": "HEADLESS-2", "focused": )" +
           (first ? "false" : "true") +
           R"(, "rect": {"x": 1280, "y": 30, "width": 1920, "height": 1050}}])";
}

// A stand-in for sway's IPC socket: answers each GET_WORKSPACES with the workspaces as they are,
// keeps the connection that subscribed, and tells it of a change on request.
class FakeSwayIpc {
public:
    explicit FakeSwayIpc(const QString& path) {
        server_.listen(path);
        QObject::connect(&server_, &QLocalServer::newConnection, [this] {
            QLocalSocket* client = server_.nextPendingConnection();
            QObject::connect(client, &QLocalSocket::readyRead, [this, client] {
                const QByteArray request = client->readAll();
                quint32 type = 0;
                std::memcpy(&type, request.constData() + 10, sizeof type);
                if (type == 2) {
                    subscribed_ = client;
                    client->write(ipcMessage(2, R"({"success": true})"));
                } else {
                    ++questions;
                    client->write(ipcMessage(1, workspaces(focused)));
                    client->disconnectFromServer();
                }
            });
        });
    }
    bool subscribed() const { return subscribed_ != nullptr; }
    void focusMovesTo(const char* output) {
        focused = output;
        subscribed_->write(ipcMessage(0x80000000U, R"({"change": "focus"})"));
    }

    const char* focused = "HEADLESS-1";
    int questions = 0;

private:
    QLocalServer server_;
    QLocalSocket* subscribed_ = nullptr;
};

TEST(SwayWorkAreasTest, TheFocusMovingToAnotherOutputIsFollowedWithoutAUse) {
    const meterly::testing::TempDir folder;
    const QString path = QString::fromStdString((folder.path() / "sway-ipc.sock").string());
    FakeSwayIpc sway(path);
    SwayWorkAreas areas(path);
    const auto focusedOutput = [&areas]() -> QString {
        for (const auto& area : areas.areas()) {
            if (area.focused) {
                return area.output;
            }
        }
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway.subscribed(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedOutput() == "HEADLESS-1"; }));
    // sway tells of the change; the areas are read again, with no use in between.
    sway.focusMovesTo("HEADLESS-2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedOutput() == "HEADLESS-2"; }));
    EXPECT_EQ(areas.areas().size(), 2U);
}

} // namespace
} // namespace meterly::ui
