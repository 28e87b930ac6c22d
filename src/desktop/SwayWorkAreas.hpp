#pragma once

#include "desktop/ScreenMap.hpp"

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>
#include <vector>

class QLocalSocket;

namespace meterly::ui {

// The part of each output that sway leaves to windows (its visible workspace's rectangle, which
// leaves out the bars), read over sway's IPC socket without waiting: at start, whenever sway
// tells of a workspace or output change (the focus moving to another output among them), and
// again after each use. wlroots' XWayland sets no work area, so Qt's screens know nothing of the
// bars.
class SwayWorkAreas : public QObject {
    Q_OBJECT
public:
    struct Area {
        QString output;
        // In the X root's pixels (sway's layout).
        QRect rect;
        // The workspace has the focus: its output is the one the user is on (sway moves the
        // focus to the output the pointer enters, its bar included).
        bool focused = false;
        bool operator==(const Area&) const = default;
    };

    // `socketPath` is $SWAYSOCK; empty reads nothing.
    explicit SwayWorkAreas(QString socketPath, QObject* parent = nullptr);

    // Asks sway again (one question at a time).
    void refresh();
    const std::vector<Area>& areas() const { return areas_; }

    // `screens` with the free part of each one sway knows set to its work area.
    std::vector<ScreenMap::Screen> applied(std::vector<ScreenMap::Screen> screens) const;

    // `screens` with the free part of each one that holds an area (in the X root) set to it,
    // the one that holds the focused area first: waybar's point does not tell the output of the
    // bar clicked, and the tray's corner is taken on the first screen.
    static std::vector<ScreenMap::Screen> withAreas(std::vector<ScreenMap::Screen> screens,
                                                    const std::vector<Area>& areas);
    // The visible workspaces' rectangles in sway's answer to GET_WORKSPACES (a JSON array).
    static std::vector<Area> parse(const QByteArray& workspaces);
    // The IPC message asking for the workspaces.
    static QByteArray workspacesRequest();
    // The IPC message asking to be told of workspace and output changes.
    static QByteArray changesRequest();

private:
    void read();
    void follow();

    QString socketPath_;
    QLocalSocket* socket_ = nullptr;
    // Asked again once the question on its way is answered (a change came meanwhile).
    bool askAgain_ = false;
    // Stays connected: sway's events about workspaces and outputs.
    QLocalSocket* changes_ = nullptr;
    QByteArray received_;
    std::vector<Area> areas_;
};

} // namespace meterly::ui
