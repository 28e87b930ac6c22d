/*
 * Puts the app's tray item on the session bus and keeps it there while a watcher shows it. The
 * item holds the state and registers with the watcher. A small interface object answers the bus's
 * property reads and method calls by reading that state as a friend. After each registration, two
 * single-shot timers check that the watcher still lists the item and that some host fetched its
 * icon. The item reports a drop, or leaves the bus and registers again. A click from the bus gets
 * a delayed reply: the caller's process name is looked up once per sender, then onClicked runs and
 * the call is answered.
 */
#include "desktop/StatusNotifierItem.hpp"

#include "desktop/DesktopProfile.hpp"
#include "desktop/StatusNotifierMenu.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <optional>
#include <unistd.h>

namespace meterly::ui {
namespace {

// The short name of a process (/proc is in memory: nothing here waits on a disk).
QString processName(quint32 pid) {
    // Reads one bounded line of the process's comm file; a file that cannot be opened gives an
    // empty name.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(comm.readLine(64).trimmed());
}

} // namespace

StatusNotifierPixmap StatusNotifierPixmap::fromImage(const QImage& image) {
    // Converting to ARGB32 first gives one non-premultiplied 32-bit value per pixel, whatever the
    // source format.
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap;
    pixmap.width = straight.width();
    pixmap.height = straight.height();
    // Four bytes per pixel: a 22x22 image takes 1936 bytes. The width is widened before
    // multiplying.
    pixmap.argb.resize(static_cast<qsizetype>(straight.width()) * straight.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < straight.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            // Writes each 0xAARRGGBB value most significant byte first, so the bytes come out as
            // A, R, G, B on any host byte order. Reading each scan line only up to the width skips
            // any padding at its end.
            qToBigEndian(row[x], out);
            out += 4;
        }
    }
    return pixmap;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    // The field order must match both the reader below and the interface's (iiay) pixmap
    // structure.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

// The order follows the interface's tooltip structure: icon name, pixmaps, title, text.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

// What the bus sees of the item: the interface's properties, methods and signals. The
// item itself keeps the state; this object only answers.
class StatusNotifierItemInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(QList<meterly::ui::StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(QList<meterly::ui::StatusNotifierPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(QList<meterly::ui::StatusNotifierPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(meterly::ui::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierItemInterface(StatusNotifierItem& item) : item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_.id(); }
    QString title() const { return item_.title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyText() const { return {}; }
    // A host that shows the item fetches its icon.
    QList<StatusNotifierPixmap> iconPixmap() const {
        // A host reading the icon is the sign checkShown() waits for, so this const getter marks
        // it through the item reference.
        item_.iconFetched_ = true;
        return item_.pixmaps();
    }
    QList<StatusNotifierPixmap> noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const {
        // With toolTipInTitle_ set, the text joins the title after a line break and the text field
        // is left empty. An empty tooltip leaves the title alone.
        if (item_.toolTipInTitle_ && !item_.toolTip().isEmpty()) {
            return {{}, {}, item_.title() + QLatin1Char('\n') + item_.toolTip(), {}};
        }
        return {{}, {}, item_.title(), item_.toolTip()};
    }
    // A click is a click, not the opening of a menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(item_.menuPath()); }

public Q_SLOTS:
    void Activate(int x, int y) { click(StatusNotifierItem::Click::activate, x, y); }
    void SecondaryActivate(int x, int y) { click(StatusNotifierItem::Click::secondary, x, y); }
    void ContextMenu(int x, int y) { click(StatusNotifierItem::Click::contextMenu, x, y); }
    // Scrolling is accepted and ignored.
    void Scroll(int, const QString&) {}
    // Kept until takeActivationToken() takes it; a later token replaces one that was not taken.
    void ProvideXdgActivationToken(const QString& token) { item_.activationToken_ = token; }

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void click(StatusNotifierItem::Click kind, int x, int y) {
        // A call that does not come from the bus has no message to answer, so an empty one is
        // passed: hostOf() then gives an empty host at once, and answer() only runs onClicked.
        if (!calledFromDBus()) {
            item_.clicked(kind, QPoint(x, y), QDBusMessage());
            return;
        }
        // answer() sends the reply later, once the host is known, so the bus must not reply when
        // this slot returns.
        setDelayedReply(true);
        item_.clicked(kind, QPoint(x, y), message());
    }

    StatusNotifierItem& item_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QString title,
                                       QObject* parent)
    : QObject(parent), bus_(std::move(bus)), id_(std::move(id)), title_(std::move(title)),
      interface_(new StatusNotifierItemInterface(*this)),
      menu_(new StatusNotifierMenu(bus_, this)) {
    // Given the item as parent after construction, so it is deleted along with the item.
    interface_->setParent(this);
    // The custom types must be known to Qt's D-Bus type system before properties that use them are
    // read.
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<QList<StatusNotifierPixmap>>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
}

StatusNotifierItem::~StatusNotifierItem() {
    // Unregisters only what was registered, and releases the service name only when it is a name
    // of its own rather than the connection's unique name.
    if (menuExported_) {
        bus_.unregisterObject(QString::fromUtf8(StatusNotifierMenu::objectPath));
    }
    if (exported_) {
        bus_.unregisterObject(QString::fromUtf8(objectPath));
        if (serviceName_ != bus_.baseService()) {
            bus_.unregisterService(serviceName_);
        }
    }
}

void StatusNotifierItem::registerWithWatcher() {
    // Without a connection nothing is exported and no registration is sent.
    if (!bus_.isConnected()) {
        return;
    }
    if (!exported_) {
        exported_ = bus_.registerObject(QString::fromUtf8(objectPath), interface_,
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals |
                                            QDBusConnection::ExportAllProperties);
        // When the item cannot be exported, neither the menu nor a name is taken, and exported_
        // stays false so a later call tries again.
        if (!exported_) {
            return;
        }
        menuExported_ =
            bus_.registerVirtualObject(QString::fromUtf8(StatusNotifierMenu::objectPath), menu_);
        // The name hosts expect; the connection's own name when another item of this process
        // holds it already on this bus.
        const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
        // Falls back to the connection's unique name when the well-known one cannot be taken.
        serviceName_ = bus_.registerService(name) ? name : bus_.baseService();
    }
    // An explicit registration starts the count of re-announcements afresh.
    unseenRegistrations_ = 0;
    sendRegistration();
}

void StatusNotifierItem::sendRegistration() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // The signal connection and both timers are set up on the first registration; the lines below
    // need the timers.
    watchWatcher();
    // The item counts as not registered and not seen until the watcher answers. Stopping
    // hostTimer_ keeps a check left from an earlier registration from firing in between.
    registered_ = false;
    iconFetched_ = false;
    hostTimer_->stop();
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                // Any error reply means the watcher did not take the item, and the checks then do
                // not start.
                registered_ = !answer->isError();
                if (registered_) {
                    listTimer_->start(listCheck);
                    hostTimer_->start(hostCheck);
                }
                if (onRegistered) {
                    onRegistered(registered_);
                }
            });
}

void StatusNotifierItem::watchWatcher() {
    if (watchingWatcher_) {
        return;
    }
    watchingWatcher_ = true;
    bus_.connect(QString(), QStringLiteral("/StatusNotifierWatcher"),
                 QStringLiteral("org.kde.StatusNotifierWatcher"),
                 QStringLiteral("StatusNotifierItemUnregistered"), this,
                 SLOT(itemUnregistered(QString)));
    listTimer_ = new QTimer(this);
    listTimer_->setSingleShot(true);
    connect(listTimer_, &QTimer::timeout, this, &StatusNotifierItem::checkListed);
    hostTimer_ = new QTimer(this);
    hostTimer_->setSingleShot(true);
    connect(hostTimer_, &QTimer::timeout, this, &StatusNotifierItem::checkShown);
}

bool StatusNotifierItem::namedBy(const QString& entry) const {
    // Takes the part before the first slash, so both a bare name and a name with a path match. An
    // empty name never matches.
    const QString name = entry.section(QLatin1Char('/'), 0, 0);
    return !name.isEmpty() && (name == serviceName_ || name == bus_.baseService());
}

void StatusNotifierItem::itemUnregistered(const QString& entry) {
    // Ignored while not registered, and for other items' entries.
    if (!registered_ || !namedBy(entry)) {
        return;
    }
    registered_ = false;
    listTimer_->stop();
    hostTimer_->stop();
    if (onDropped) {
        onDropped();
    }
}

void StatusNotifierItem::readWatcher(const QString& property,
                                     std::function<void(std::optional<QVariant> value)> then) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << property;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [then = std::move(then)](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *answer;
                // An error or an invalid reply, for example when no watcher answers, becomes none.
                then(reply.isValid() ? std::optional(reply.value().variant()) : std::nullopt);
            });
}

void StatusNotifierItem::checkListed() {
    if (!registered_) {
        return;
    }
    readWatcher(QStringLiteral("RegisteredStatusNotifierItems"),
                [this](const std::optional<QVariant>& value) {
                    // Registration may have been lost while the read was pending.
                    if (!registered_) {
                        return;
                    }
                    // A watcher that cannot say (gone, or busy) is asked again later.
                    if (value) {
                        const QStringList items = value->toStringList();
                        if (std::none_of(items.begin(), items.end(),
                                         [this](const QString& item) { return namedBy(item); })) {
                            // Missing from the list is handled like the watcher's own drop signal.
                            // serviceName_ always passes namedBy().
                            itemUnregistered(serviceName_);
                            return;
                        }
                    }
                    // The next check is scheduled only while the item is listed, or when the
                    // watcher could not say. After a drop the cycle waits for the next
                    // registration.
                    listTimer_->start(listCheck);
                });
}

void StatusNotifierItem::checkShown() {
    // A fetch resets the count, and no further check is scheduled.
    if (iconFetched_) {
        unseenRegistrations_ = 0;
        return;
    }
    // Only a name of its own can go and come back; without a host there is nobody to show
    // the item until one comes and asks the watcher.
    if (!registered_ || serviceName_ == bus_.baseService()) {
        return;
    }
    readWatcher(QStringLiteral("IsStatusNotifierHostRegistered"),
                [this](const std::optional<QVariant>& value) {
                    // Re-announces only while still registered, unseen, with a host present, and
                    // below the limit. With a limit of 3, at most three re-announcements follow
                    // one registerWithWatcher() call.
                    if (registered_ && !iconFetched_ && value && value->toBool() &&
                        unseenRegistrations_ < maxUnseenRegistrations) {
                        reannounce();
                    }
                });
}

void StatusNotifierItem::reannounce() {
    ++unseenRegistrations_;
    qInfo().noquote() << QStringLiteral(
        "Meterly: the tray's watcher took the item but its host did not show it; announcing "
        "it again");
    // The watcher forgets an item whose name goes: it takes the registration that follows for
    // a new item and tells its host.
    const QString name = serviceName_;
    // Releases the name and takes it again. If taking it again fails, the unique name is used
    // instead, and checkShown() then stops re-announcing.
    bus_.unregisterService(name);
    serviceName_ = bus_.registerService(name) ? name : bus_.baseService();
    sendRegistration();
}

void StatusNotifierItem::setIcon(const std::vector<QImage>& images) {
    QList<StatusNotifierPixmap> pixmaps;
    for (const auto& image : images) {
        pixmaps.append(StatusNotifierPixmap::fromImage(image));
    }
    // Unchanged images send no signal, so hosts do not fetch the icon again for nothing.
    if (pixmaps == pixmaps_) {
        return;
    }
    pixmaps_ = std::move(pixmaps);
    // Signals go out only once the interface is on the bus.
    if (exported_) {
        Q_EMIT interface_->NewIcon();
    }
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text == toolTip_) {
        return;
    }
    toolTip_ = text;
    if (exported_) {
        Q_EMIT interface_->NewToolTip();
    }
}

void StatusNotifierItem::setToolTipInTitle(bool inTitle) {
    if (inTitle == toolTipInTitle_) {
        return;
    }
    toolTipInTitle_ = inTitle;
    if (exported_) {
        Q_EMIT interface_->NewToolTip();
    }
}

QString StatusNotifierItem::menuPath() const {
    return QString::fromUtf8(menuExported_ ? StatusNotifierMenu::objectPath : noMenuPath);
}

void StatusNotifierItem::clicked(Click click, QPoint point, const QDBusMessage& message) {
    // The message is copied into the callback, so the delayed reply can still be sent after this
    // call returns.
    hostOf(message.service(), [this, click, point, message](const QString& host) {
        answer(click, point, message, host);
    });
}

void StatusNotifierItem::hostOf(const QString& sender,
                                std::function<void(const QString& host)> then) {
    // Calls from outside the bus have no sender, and `then` runs with an empty host before
    // hostOf() returns.
    if (sender.isEmpty()) {
        then({});
        return;
    }
    // For a sender already known, `then` runs before hostOf() returns.
    if (auto known = hosts_.constFind(sender); known != hosts_.constEnd()) {
        then(*known);
        return;
    }
    // Which host this is decides what its point means, how it wants its answer and what its
    // menu holds: asked once per host, without waiting. Its calls meanwhile wait, and go on in
    // the order they came.
    if (auto queued = waiting_.find(sender); queued != waiting_.end()) {
        queued->push_back(std::move(then));
        return;
    }
    // The first call for a sender creates its queue and sends the one lookup; calls that come
    // meanwhile join the queue above.
    waiting_[sender].push_back(std::move(then));
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    ask << sender;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, sender](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<quint32> reply = *call;
                // A failed lookup caches an empty host too, so each sender is asked at most once.
                const QString host = reply.isValid() ? processName(reply.value()) : QString();
                hosts_.insert(sender, host);
                // The name is cached and the queue removed before any callback runs, so a callback
                // that asks again for the same sender finds the cached name.
                const auto waiting = waiting_.take(sender);
                for (const auto& next : waiting) {
                    next(host);
                }
            });
}

void StatusNotifierItem::answer(Click click, QPoint point, const QDBusMessage& message,
                                const QString& host) {
    // onClicked runs for every click, including clicks that did not come from the bus, before any
    // reply.
    if (onClicked) {
        onClicked(click, point, host);
    }
    // Only a method call can be answered; the empty message of a direct call stops here.
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return;
    }
    // For hosts that the profile names, Activate gets the cancelled error instead of a plain
    // reply. Every other click gets an empty success reply.
    if (click == Click::activate &&
        DesktopProfile::answersActivateAsCancelled(host.toStdString())) {
        bus_.send(message.createErrorReply(QString::fromUtf8(cancelledError),
                                           QStringLiteral("Handled; ask again on the next click")));
        return;
    }
    bus_.send(message.createReply());
}

} // namespace meterly::ui

#include "StatusNotifierItem.moc"
