#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <vector>

class QDBusArgument;

namespace meterly::ui {

// One item of a com.canonical.dbusmenu layout with its children: (ia{sv}av), each child a
// variant holding the same structure.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// An item's properties as GetGroupProperties and ItemsPropertiesUpdated carry them: (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// The names of an item's properties that went back to their defaults: (ias).
struct DBusMenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemRemovedProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemRemovedProperties& item);

// The tray item's menu on the session bus (com.canonical.dbusmenu at `objectPath`, the path the
// item's Menu property names): the reading's lines (setLines) as inert items, a separator, and
// an item that opens the popover. Where a host shows an item's menu for a plain click and sends
// it no Activate (GNOME Shell's AppIndicator extension from GNOME 45 on), this is the only way a
// single click reaches the app, so the menu itself tells the reading. Hosts are told of each
// change, so that an open menu stays current: of new labels (ItemsPropertiesUpdated), and of
// lines come or gone with a new layout revision (LayoutUpdated). GNOME Shell's menu loses its
// keyboard focus on each label it updates, so the lines should change with the reading only.
// A host that rebuilds the whole menu when it opens after changes told while it was closed is
// told of changes only while it has the menu open (`holdChangesWhileClosed`).
//
// Whether a host sees the items is asked once per host (`showsItemsTo`): a host that would open
// the menu on the very click it also sends as Activate gets an empty menu, which hosts never
// open. Its calls are answered once that is known.
class StatusNotifierMenu : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* objectPath = "/MenuBar";
    static constexpr const char* interfaceName = "com.canonical.dbusmenu";

    // The items' ids (0 is the root); line i of the reading is `firstLine` + i.
    enum Item : int { root = 0, separator = 1, openPopover = 2, firstLine = 10 };

    explicit StatusNotifierMenu(QDBusConnection bus, QObject* parent = nullptr);

    // The reading's lines above the separator; hosts are told of each change.
    void setLines(const QStringList& lines);
    const QStringList& lines() const { return lines_; }
    // The layout's revision: it grows each time lines come or go.
    unsigned revision() const { return revision_; }
    // From now on hosts are told of changes only while one of them has the menu open (from its
    // "opened" event to its "closed"), and of all that changed meanwhile as it opens. Their
    // calls are answered with the current lines all the same.
    void holdChangesWhileClosed() { holding_ = true; }

    // Decides for the caller `sender` (a bus name) whether it sees the items, and calls `answer`
    // with that once (at once or later). None: every host sees them.
    std::function<void(const QString& sender, std::function<void(bool shown)> answer)> showsItemsTo;
    // The item that opens the popover was clicked, by the host `sender`.
    std::function<void(const QString& sender)> onOpenPopover;
    // The host `sender` showed the menu.
    std::function<void(const QString& sender)> onShown;

    // What hosts see: the root with its children (none for a host that is not shown the items).
    DBusMenuLayoutItem layout(bool shown) const;
    // One item's properties; none for an unknown id.
    std::optional<QVariantMap> properties(int id) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void answer(const QDBusMessage& message, bool shown);
    // Signals to hosts what changed since they were last told.
    void tell();
    void event(int id, const QString& kind, const QString& sender);
    QList<DBusMenuItemProperties> groupProperties(const QList<int>& ids, const QStringList& names,
                                                  bool shown) const;

    QDBusConnection bus_;
    QStringList lines_;
    unsigned revision_ = 1;
    // The lines and the layout's revision as hosts were last told of them.
    QStringList told_;
    unsigned toldRevision_ = 1;
    bool holding_ = false;
    // The hosts that have the menu open.
    QSet<QString> openIn_;
    // What each host was told: whether it sees the items.
    QHash<QString, bool> shownTo_;
    // Calls of hosts whose answer is not known yet, in the order they came.
    QHash<QString, std::vector<QDBusMessage>> waiting_;
};

} // namespace meterly::ui

Q_DECLARE_METATYPE(meterly::ui::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(meterly::ui::DBusMenuItemProperties)
Q_DECLARE_METATYPE(meterly::ui::DBusMenuItemRemovedProperties)
