/*
 * Follows sway's visible workspace rectangles over its IPC socket and applies them to screens as
 * their available areas. A long-lived socket subscribes to workspace and output events, and any
 * data arriving on it calls refresh. refresh opens a short-lived socket that asks for the
 * workspaces, read collects its reply until complete, and parse stores the visible areas in
 * areas_. Only one query runs at a time, and refreshes asked for meanwhile collapse into a single
 * follow-up. An empty socket path turns all of it off.
 */
#include "desktop/SwayWorkAreas.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace meterly::ui {
namespace {

// sway's IPC (i3's): the magic, then the payload's length and the message type, each 32 bits in
// the machine's order.
constexpr char magic[] = "i3-ipc";
// 6 bytes of magic without its terminating zero, then 4 for the length and 4 for the type: 14
// bytes.
constexpr qsizetype headerSize = 6 + 4 + 4;
constexpr quint32 getWorkspaces = 1;
constexpr quint32 subscribe = 2;

// The workspaces request is exactly 14 bytes: length 0, type 1, no payload.
QByteArray message(quint32 type, const QByteArray& payload) {
    QByteArray message(magic, 6);
    const quint32 fields[] = {static_cast<quint32>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    return message + payload;
}

} // namespace

// Subscribes first, then asks at once, so the areas are filled without waiting for an event.
SwayWorkAreas::SwayWorkAreas(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    follow();
    refresh();
}

QByteArray SwayWorkAreas::workspacesRequest() {
    return message(getWorkspaces, {});
}

QByteArray SwayWorkAreas::changesRequest() {
    return message(subscribe, R"(["workspace","output"])");
}

void SwayWorkAreas::follow() {
    if (socketPath_.isEmpty()) {
        return;
    }
    changes_ = new QLocalSocket(this);
    connect(changes_, &QLocalSocket::connected, this,
            [this] { changes_->write(changesRequest()); });
    // What changed matters not: the areas are asked for afresh (the first answer, to the
    // subscription itself, costs one question more).
    connect(changes_, &QLocalSocket::readyRead, this, [this] {
        changes_->readAll();
        refresh();
    });
    changes_->connectToServer(socketPath_);
}

void SwayWorkAreas::refresh() {
    if (socketPath_.isEmpty()) {
        return;
    }
    if (socket_ != nullptr) {
        // A query is in flight, so one more is marked to run after it; any number of calls here
        // lead to a single extra query.
        askAgain_ = true;
        return;
    }
    socket_ = new QLocalSocket(this);
    // Cleared for each query, since read appends to it.
    received_.clear();
    connect(socket_, &QLocalSocket::connected, this,
            [this] { socket_->write(workspacesRequest()); });
    connect(socket_, &QLocalSocket::readyRead, this, &SwayWorkAreas::read);
    // Told once, by whichever of its ends comes first (a socket asked again since is another).
    const auto done = [this, asked = socket_] {
        if (socket_ == asked) {
            socket_->deleteLater();
            socket_ = nullptr;
            if (askAgain_) {
                askAgain_ = false;
                refresh();
            }
        }
    };
    connect(socket_, &QLocalSocket::errorOccurred, this, done);
    connect(socket_, &QLocalSocket::disconnected, this, done);
    socket_->connectToServer(socketPath_);
}

void SwayWorkAreas::read() {
    // A reply can arrive in pieces, so read returns until the header and then the whole payload
    // are present.
    received_ += socket_->readAll();
    if (received_.size() < headerSize) {
        return;
    }
    quint32 length = 0;
    // memcpy avoids an unaligned read of the native-order length at offset 6.
    std::memcpy(&length, received_.constData() + 6, sizeof(length));
    // A wrong magic or a length above 1 << 24 (16777216 bytes) ends the query.
    if (!received_.startsWith(magic) || length > (1U << 24)) {
        socket_->abort();
        return;
    }
    if (received_.size() < headerSize + static_cast<qsizetype>(length)) {
        return;
    }
    areas_ = parse(received_.mid(headerSize, length));
    // Disconnecting ends the query through done, which starts any refresh asked for meanwhile.
    socket_->disconnectFromServer();
}

// Invalid JSON yields no array and so no areas. Workspaces that are not visible, or whose
// rectangle is invalid or empty, are dropped.
std::vector<SwayWorkAreas::Area> SwayWorkAreas::parse(const QByteArray& workspaces) {
    std::vector<Area> areas;
    const QJsonDocument document = QJsonDocument::fromJson(workspaces);
    for (const QJsonValue& value : document.array()) {
        const QJsonObject workspace = value.toObject();
        const QJsonObject rect = workspace.value(QLatin1String("rect")).toObject();
        const QRect area(rect.value(QLatin1String("x")).toInt(),
                         rect.value(QLatin1String("y")).toInt(),
                         rect.value(QLatin1String("width")).toInt(),
                         rect.value(QLatin1String("height")).toInt());
        if (workspace.value(QLatin1String("visible")).toBool() && area.isValid() &&
            !area.isEmpty()) {
            areas.push_back({workspace.value(QLatin1String("output")).toString(), area,
                             workspace.value(QLatin1String("focused")).toBool()});
        }
    }
    return areas;
}

std::vector<ScreenMap::Screen>
SwayWorkAreas::applied(std::vector<ScreenMap::Screen> screens) const {
    return withAreas(std::move(screens), areas_);
}

std::vector<ScreenMap::Screen> SwayWorkAreas::withAreas(std::vector<ScreenMap::Screen> screens,
                                                        const std::vector<Area>& areas) {
    // XWayland names its outputs its own way (XWAYLAND0...): an area is the screen's that holds
    // it in the X root, which is sway's layout.
    auto focused = screens.end();
    for (auto screen = screens.begin(); screen != screens.end(); ++screen) {
        const QRect root = ScreenMap::xRootRect(*screen);
        for (const auto& area : areas) {
            // An area belongs to the screen whose X root rectangle holds its center. When several
            // match, the last one wins.
            if (!root.contains(area.rect.center())) {
                continue;
            }
            screen->available = ScreenMap::fromXRoot(area.rect, *screen);
            if (area.focused) {
                focused = screen;
            }
        }
    }
    if (focused != screens.end()) {
        // Moves the focused screen to the front and keeps the rest in order: A, B, C with C
        // focused becomes C, A, B.
        std::rotate(screens.begin(), focused, focused + 1);
    }
    return screens;
}

} // namespace meterly::ui
