/*
 * Serves a com.canonical.dbusmenu menu as a virtual D-Bus object. Incoming calls arrive at
 * handleMessage: reads of the Properties interface get fixed values at once, while each menu call
 * waits until showsItemsTo has decided whether its sender sees the items. Until then the call is
 * queued in waiting_, and afterwards the decision is cached in shownTo_. answer then builds the
 * reply from layout, properties and groupProperties, which the QDBusArgument operators marshal.
 * setLines stores new lines, and tell signals them to hosts, held back by holding_ until some host
 * reports "opened".
 */
#include "desktop/StatusNotifierMenu.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QPointer>
#include <algorithm>

namespace meterly::ui {
namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A label as the menu protocol reads it: an underscore marks an access key, two stand for one.
QString menuLabel(QString text) {
    // For example, "CPU_1" becomes "CPU__1", so the host shows the underscore instead of taking
    // the 1 as an access key.
    return text.replace(QLatin1Char('_'), QStringLiteral("__"));
}

// An empty list of names keeps every property. Names the item lacks are skipped, so asking a
// separator for ["label"] gives an empty map.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) {
        return properties;
    }
    QVariantMap kept;
    for (const auto& name : names) {
        if (auto found = properties.constFind(name); found != properties.constEnd()) {
            kept.insert(name, *found);
        }
    }
    return kept;
}

} // namespace

// Each child is wrapped in a QDBusVariant and marshalled through this same operator, so the tree
// nests to any depth.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is given so that an empty children list still has the signature av.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const auto& child : item.children) {
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Cleared first so that reading into a reused item does not keep the children it had before.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayoutItem read;
        // A child's variant holds a nested QDBusArgument, which this operator reads recursively.
        child.variant().value<QDBusArgument>() >> read;
        item.children.append(read);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemRemovedProperties& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument,
                                DBusMenuItemRemovedProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// The registrations let QVariant::fromValue of these types and lists be marshalled in replies and
// signals, so they must come before anything is sent.
StatusNotifierMenu::StatusNotifierMenu(QDBusConnection bus, QObject* parent)
    : QDBusVirtualObject(parent), bus_(std::move(bus)) {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
    qDBusRegisterMetaType<DBusMenuItemRemovedProperties>();
    qDBusRegisterMetaType<QList<DBusMenuItemRemovedProperties>>();
}

void StatusNotifierMenu::setLines(const QStringList& lines) {
    // Equal lists change nothing and send no signal.
    if (lines == lines_) {
        return;
    }
    // The revision grows only when the number of lines changes. Going from 3 lines to 4 moves the
    // revision from 1 to 2, while new text in the same 3 lines keeps it, so tell sends only the
    // labels that changed.
    if (lines.size() != lines_.size()) {
        ++revision_;
    }
    lines_ = lines;
    // While holding with no host open, lines_ drifts away from told_, and the next "opened" event
    // catches hosts up in a single tell.
    if (!holding_ || !openIn_.isEmpty()) {
        tell();
    }
}

void StatusNotifierMenu::tell() {
    // Compares against what hosts were last told, not the previous setLines, so several held
    // changes go out as one signal.
    if (told_ == lines_) {
        return;
    }
    // Equal revisions imply told_ has as many lines as lines_, because any change of count in
    // between raised revision_. That keeps told_[i] in range.
    const bool sameItems = toldRevision_ == revision_;
    QList<DBusMenuItemProperties> changed;
    for (qsizetype i = 0; i < lines_.size() && sameItems; ++i) {
        if (lines_[i] != told_[i]) {
            const int id = static_cast<int>(Item::firstLine + i);
            // properties never returns none here, since i is below lines_.size().
            changed.append(DBusMenuItemProperties{id, *properties(id)});
        }
    }
    told_ = lines_;
    toldRevision_ = revision_;
    const QString path = QString::fromUtf8(objectPath);
    const QString interface = QString::fromUtf8(interfaceName);
    if (!sameItems) {
        // Lines came or went: hosts read the whole layout again.
        QDBusMessage signal =
            QDBusMessage::createSignal(path, interface, QStringLiteral("LayoutUpdated"));
        // Naming the root as parent makes hosts fetch the whole layout again through GetLayout.
        signal << revision_ << static_cast<int>(Item::root);
        bus_.send(signal);
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(path, interface, QStringLiteral("ItemsPropertiesUpdated"));
    // Wrapped as QVariant so the registered lists marshal as a(ia{sv}) and a(ias). The removed
    // list is sent empty.
    signal << QVariant::fromValue(changed)
           << QVariant::fromValue(QList<DBusMenuItemRemovedProperties>());
    bus_.send(signal);
}

std::optional<QVariantMap> StatusNotifierMenu::properties(int id) const {
    switch (id) {
    case Item::root:
        return QVariantMap{{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    case Item::separator:
        return QVariantMap{{QStringLiteral("type"), QStringLiteral("separator")}};
    case Item::openPopover:
        return QVariantMap{{QStringLiteral("label"), QStringLiteral("Open Meterly")}};
    default:
        break;
    }
    const qsizetype line = id - Item::firstLine;
    if (line < 0 || line >= lines_.size()) {
        return std::nullopt;
    }
    return QVariantMap{{QStringLiteral("label"), menuLabel(lines_[line])},
                       {QStringLiteral("enabled"), false}};
}

// Children are the lines, then the separator, then the open item: with 2 lines the ids are 10, 11,
// 1, 2. With shown false, only the root is returned, which is an empty menu.
DBusMenuLayoutItem StatusNotifierMenu::layout(bool shown) const {
    DBusMenuLayoutItem top{Item::root, *properties(Item::root), {}};
    if (shown) {
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            const int id = static_cast<int>(Item::firstLine + i);
            top.children.append(DBusMenuLayoutItem{id, *properties(id), {}});
        }
        for (int id : {Item::separator, Item::openPopover}) {
            top.children.append(DBusMenuLayoutItem{id, *properties(id), {}});
        }
    }
    return top;
}

QList<DBusMenuItemProperties> StatusNotifierMenu::groupProperties(const QList<int>& ids,
                                                                  const QStringList& names,
                                                                  bool shown) const {
    QList<DBusMenuItemProperties> found;
    for (int id : ids) {
        // For a host that does not see the items, non-root ids are skipped just like unknown ids,
        // so the reply lists only what that host may see.
        if (id != Item::root && !shown) {
            continue;
        }
        if (auto props = properties(id)) {
            found.append({id, only(*props, names)});
        }
    }
    return found;
}

QString StatusNotifierMenu::introspect(const QString&) const {
    // The same description is given whatever path is asked.
    return QStringLiteral(R"xml(<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/>
    <arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/>
    <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/>
    <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/>
    <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps"/>
    <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
    <arg type="u" name="revision"/>
    <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
    <arg type="i" name="id"/>
    <arg type="u" name="timestamp"/>
  </signal>
</interface>
)xml");
}

bool StatusNotifierMenu::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    if (message.interface() == propertiesInterface) {
        // Fixed values, answered the same to every sender without asking showsItemsTo.
        const QVariantMap all{{QStringLiteral("Version"), 3u},
                              {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
                              {QStringLiteral("Status"), QStringLiteral("normal")},
                              {QStringLiteral("IconThemePath"), QStringList()}};
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(QVariant::fromValue(all)));
            return true;
        }
        if (message.member() == QLatin1String("Get")) {
            // Get carries the interface name and then the property name. A missing argument gives
            // an empty name, which falls to the error.
            const QString name = message.arguments().value(1).toString();
            if (!all.contains(name)) {
                connection.send(
                    message.createErrorReply(QDBusError::UnknownProperty, name + " is unknown"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all[name]))));
            return true;
        }
        // Set and any other member are left unhandled.
        return false;
    }
    // An empty interface is accepted, since D-Bus calls may omit it.
    if (message.interface() != QLatin1String(interfaceName) && !message.interface().isEmpty()) {
        return false;
    }
    const QString sender = message.service();
    // A sender already decided is answered at once with its cached decision.
    if (auto known = shownTo_.constFind(sender); known != shownTo_.constEnd()) {
        answer(message, *known);
        return true;
    }
    if (auto queued = waiting_.find(sender); queued != waiting_.end()) {
        // Calls from a sender still being decided join its queue in arrival order and are answered
        // together.
        queued->push_back(message);
        return true;
    }
    // With no callback, or no sender name, the items are shown at once. An empty sender is cached
    // under the empty key.
    if (!showsItemsTo || sender.isEmpty()) {
        shownTo_.insert(sender, true);
        answer(message, true);
        return true;
    }
    // The queue is created before asking, so calls arriving before the callback's answer are
    // queued rather than triggering another question.
    waiting_.insert(sender, {message});
    // The QPointer lets a late answer arrive safely after the menu is destroyed.
    QPointer<StatusNotifierMenu> self(this);
    showsItemsTo(sender, [self, sender](bool shown) {
        // Only the first answer for a sender counts. Later invocations of the same callback return
        // early.
        if (self == nullptr || self->shownTo_.contains(sender)) {
            return;
        }
        self->shownTo_.insert(sender, shown);
        // take removes the queue, so later calls from this sender go through shownTo_.
        const std::vector<QDBusMessage> calls = self->waiting_.take(sender);
        for (const auto& call : calls) {
            self->answer(call, shown);
        }
    });
    return true;
}

void StatusNotifierMenu::answer(const QDBusMessage& message, bool shown) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    // The layout is at most two levels deep, so recursionDepth is not read and the whole subtree
    // is returned.
    if (member == QLatin1String("GetLayout")) {
        const int parent = args.value(0).toInt();
        const QStringList names = args.value(2).toStringList();
        DBusMenuLayoutItem item = layout(shown);
        // A non-root parent is searched among the root's children only. Parent 10 gives that
        // line's leaf. For a host that does not see the items, every non-root parent is an error,
        // because its layout has no children.
        if (parent != Item::root) {
            const auto found = std::find_if(
                item.children.cbegin(), item.children.cend(),
                [parent](const DBusMenuLayoutItem& child) { return child.id == parent; });
            if (found == item.children.cend()) {
                bus_.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                   QStringLiteral("No item %1").arg(parent)));
                return;
            }
            item = *found;
        }
        item.properties = only(item.properties, names);
        for (auto& child : item.children) {
            child.properties = only(child.properties, names);
        }
        // The revision lets the host match this layout against LayoutUpdated signals.
        reply = message.createReply(
            QVariantList{QVariant::fromValue(revision_), QVariant::fromValue(item)});
    } else if (member == QLatin1String("GetGroupProperties")) {
        // ai arrives as a QDBusArgument, which qdbus_cast turns into a list.
        const auto ids = qdbus_cast<QList<int>>(args.value(0));
        reply = message.createReply(
            QVariant::fromValue(groupProperties(ids, args.value(1).toStringList(), shown)));
    } else if (member == QLatin1String("GetProperty")) {
        const int id = args.value(0).toInt();
        // A host that does not see the items can read only the root's properties.
        const auto props = shown || id == Item::root ? properties(id) : std::nullopt;
        const QString name = args.value(1).toString();
        if (!props || !props->contains(name)) {
            reply = message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("No property %1 of item %2").arg(name).arg(id));
        } else {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(props->value(name))));
        }
    } else if (member == QLatin1String("Event")) {
        // Events from hosts that do not see the items get an empty reply and are not acted on.
        if (shown) {
            event(args.value(0).toInt(), args.value(1).toString(), message.service());
        }
        reply = message.createReply();
    } else if (member == QLatin1String("EventGroup")) {
        // The a(isvu) tuples are read by hand. The data and timestamp are read but not used.
        const QDBusArgument events = args.value(0).value<QDBusArgument>();
        QList<int> unknown;
        events.beginArray();
        while (!events.atEnd()) {
            int id = 0;
            QString kind;
            QDBusVariant data;
            uint timestamp = 0;
            events.beginStructure();
            events >> id >> kind >> data >> timestamp;
            events.endStructure();
            // Whether an id is known does not depend on shown, so only truly unknown ids go into
            // idErrors. Known ids from a host that does not see the items are dropped silently.
            if (!properties(id)) {
                unknown.append(id);
            } else if (shown) {
                event(id, kind, message.service());
            }
        }
        events.endArray();
        reply = message.createReply(QVariant::fromValue(unknown));
    } else if (member == QLatin1String("AboutToShow")) {
        // false, since hosts are signalled of changes and need no update here.
        reply = message.createReply(false);
    } else if (member == QLatin1String("AboutToShowGroup")) {
        // Both updatesNeeded and idErrors are empty.
        reply = message.createReply(
            QVariantList{QVariant::fromValue(QList<int>()), QVariant::fromValue(QList<int>())});
    } else {
        reply = message.createErrorReply(QDBusError::UnknownMethod,
                                         member + QStringLiteral(" is not a method of the menu"));
    }
    bus_.send(reply);
}

void StatusNotifierMenu::event(int id, const QString& kind, const QString& sender) {
    // Only three events have an effect: a click on the open item, and "opened" or "closed" on the
    // root.
    if (id == Item::openPopover && kind == QLatin1String("clicked") && onOpenPopover) {
        onOpenPopover(sender);
    } else if (id == Item::root && kind == QLatin1String("opened")) {
        // The sender joins openIn_ before tell, so held changes are flushed. Until the host
        // reports "closed", setLines keeps telling hosts directly.
        openIn_.insert(sender);
        tell();
        if (onShown) {
            onShown(sender);
        }
    } else if (id == Item::root && kind == QLatin1String("closed")) {
        openIn_.remove(sender);
    }
}

} // namespace meterly::ui
