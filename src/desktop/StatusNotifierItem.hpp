#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QDBusArgument;
class QTimer;

namespace meterly::ui {

// One image of the item's icon as the StatusNotifierItem interface carries it: width, height and
// the pixels as ARGB32 in network byte order (A, R, G, B per pixel, not premultiplied).
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;

    static StatusNotifierPixmap fromImage(const QImage& image);
    bool operator==(const StatusNotifierPixmap&) const = default;
};

// The tooltip structure of the interface: icon name, icon images, title, text.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierPixmap> pixmaps;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip);

class StatusNotifierItemInterface;
class StatusNotifierMenu;

// The app's item on the session bus (org.kde.StatusNotifierItem at /StatusNotifierItem, under a
// name "org.kde.StatusNotifierItem-<pid>-<n>"): its icon as images at the sizes hosts ask for,
// and every click with the point the host passes. It is no menu (ItemIsMenu false), so hosts send
// a plain click as Activate; its menu (menu()) is what they show on a right click, and what
// GNOME Shell's extension shows for a single one. registerWithWatcher() tells the current
// watcher about it; the caller calls it again each time a watcher appears (a panel that starts
// late or restarts).
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* objectPath = "/StatusNotifierItem";
    static constexpr const char* interfaceName = "org.kde.StatusNotifierItem";
    // The menu path that says "no menu" to hosts (when the menu could not be exported).
    static constexpr const char* noMenuPath = "/NO_DBUSMENU";

    StatusNotifierItem(QDBusConnection bus, QString id, QString title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Exports the item (first time only) and asks the watcher to show it, without waiting.
    void registerWithWatcher();
    // The activation token the host passed with the click being handled (GNOME Shell passes one
    // before each Activate), once; empty when none came. The window the click opens carries it
    // so that the desktop gives that window the focus.
    QString takeActivationToken() { return std::exchange(activationToken_, QString()); }

    // Whether the item is on the bus.
    bool exported() const { return exported_; }
    QString serviceName() const { return serviceName_; }

    // The icon, one image per size; hosts are told that it changed.
    void setIcon(const std::vector<QImage>& images);
    const QList<StatusNotifierPixmap>& pixmaps() const { return pixmaps_; }
    const QString& id() const { return id_; }
    StatusNotifierMenu& menu() const { return *menu_; }
    // The path of the menu the item names (noMenuPath until the menu is on the bus).
    QString menuPath() const;

    // Calls `then` with the short name of the process behind the bus name `sender` (as
    // /proc/<pid>/comm gives it; empty when unknown), asked once per sender without waiting;
    // the calls for one sender come in the order they were made.
    void hostOf(const QString& sender, std::function<void(const QString& host)> then);
    const QString& title() const { return title_; }
    // The tooltip's text under the title, for hosts that show one; hosts are told of each change.
    void setToolTip(const QString& text);
    const QString& toolTip() const { return toolTip_; }
    // Whether the tooltip's text goes into its title instead, under the app's name, for a host
    // that shows a tooltip's title alone; hosts are told of each change.
    void setToolTipInTitle(bool inTitle);

    // A click on the item: the host's point and the short name of the host's process (as
    // /proc/<pid>/comm gives it; empty when unknown). `activate` is the primary click,
    // `secondary` the middle one.
    enum class Click { activate, secondary, contextMenu };
    std::function<void(Click click, QPoint point, const QString& host)> onClicked;

    // The answer to Activate for hosts that want it cancelled (see
    // DesktopProfile::answersActivateAsCancelled): GIO's "cancelled" as GDBus names an error of
    // its own.
    static constexpr const char* cancelledError =
        "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code19";
    // The watcher answered a registration (true when it took the item).
    std::function<void(bool registered)> onRegistered;

    // A watcher that took the item dropped it while it stays (it said so, or its list of items
    // no longer holds this one): the caller registers again. GNOME Shell's extension drops an
    // item whose proxy it failed to set up, and says nothing more.
    std::function<void()> onDropped;
    // How often, once registered, the watcher's list of items is read to see that the item is
    // still in it.
    std::chrono::milliseconds listCheck{3000};
    // How long after a watcher took the item its host has to fetch the icon. A watcher can take
    // an item that its host never hears of (lxqt-panel's, when the item registers while the
    // panel is still starting: it lists the item and never shows it); when a host is there and
    // has not asked for the icon by then, the item leaves the bus under its name and comes
    // back, which the watcher and its host see as a new item, at most `maxUnseenRegistrations`
    // times in a row.
    std::chrono::milliseconds hostCheck{1500};
    static constexpr int maxUnseenRegistrations = 3;
    // Whether `entry` of a watcher's list (a bus name, or a bus name and an object path) names
    // this item.
    bool namedBy(const QString& entry) const;

private Q_SLOTS:
    // The watcher's signal that it dropped an item.
    void itemUnregistered(const QString& entry);

private:
    void sendRegistration();
    void watchWatcher();
    // Reads a property of the watcher without waiting: its value, or none when the watcher
    // does not answer.
    void readWatcher(const QString& property,
                     std::function<void(std::optional<QVariant> value)> then);
    void checkListed();
    void checkShown();
    // Gives the item's name up and takes it again, then registers once more.
    void reannounce();
    friend class StatusNotifierItemInterface;
    // A click called as `message`: handed on and answered once the caller's process is known.
    void clicked(Click click, QPoint point, const QDBusMessage& message);
    void answer(Click click, QPoint point, const QDBusMessage& message, const QString& host);

    QDBusConnection bus_;
    QString id_;
    QString title_;
    QString toolTip_;
    bool toolTipInTitle_ = false;
    QString serviceName_;
    QList<StatusNotifierPixmap> pixmaps_;
    StatusNotifierItemInterface* interface_;
    StatusNotifierMenu* menu_;
    bool exported_ = false;
    bool menuExported_ = false;
    QString activationToken_;
    // The process names of the hosts that clicked so far, by bus name.
    QHash<QString, QString> hosts_;
    bool watchingWatcher_ = false;
    bool registered_ = false;
    QTimer* listTimer_ = nullptr;
    QTimer* hostTimer_ = nullptr;
    // Whether a host fetched the icon since the last registration, and how many registrations
    // in a row no host fetched it after.
    bool iconFetched_ = false;
    int unseenRegistrations_ = 0;
    // What waits for the process name of a host that is being asked for, in the order it came.
    QHash<QString, std::vector<std::function<void(const QString&)>>> waiting_;
};

} // namespace meterly::ui

Q_DECLARE_METATYPE(meterly::ui::StatusNotifierPixmap)
Q_DECLARE_METATYPE(meterly::ui::StatusNotifierToolTip)
