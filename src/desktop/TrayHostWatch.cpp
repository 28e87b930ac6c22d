/*
 * Tracks whether a tray host is present from two sources that push their changes: the X tray
 * selection watch, when a display is given, and owner changes of the StatusNotifierItem watcher's
 * bus name, seeded by one GetNameOwner call made without waiting. Both feed report(), which calls
 * onChanged only once the bus side is known. Until then, changes from the X side are dropped.
 */
#include "desktop/TrayHostWatch.hpp"

#include "desktop/XTraySelectionWatch.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>

namespace meterly::ui {

TrayHostWatch::TrayHostWatch(QDBusConnection bus, std::optional<std::string> display,
                             QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (display) {
        selection_ = new XTraySelectionWatch(*display, this);
        selection_->onChanged = [this](bool newHost) { report(newHost); };
    }
    if (!bus_.isConnected()) {
        // Settled at once as no watcher, so available() answers from the X tray alone from the
        // start, and no service watcher is made.
        watcher_ = false;
        return;
    }
    const QString name = QString::fromUtf8(watcherName);
    serviceWatcher_ =
        new QDBusServiceWatcher(name, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { watcherOwner(owner); });
    // The owner now, asked once without waiting; a change meanwhile arrives as a signal.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << name;
    // Parented to this object, the call watcher goes with it if no answer ever comes; on an answer
    // it deletes itself later.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (watcher_.has_value()) {
                    return; // a signal was first
                }
                const QDBusPendingReply<QString> reply = *call;
                // With no owner, the bus daemon answers GetNameOwner with an error, so the reply
                // is invalid and the owner counts as empty.
                watcherOwner(reply.isValid() ? reply.value() : QString());
            });
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::xembedTray() const {
    return selection_ != nullptr && selection_->owned();
}

std::optional<bool> TrayHostWatch::available() const {
    if (!watcher_) {
        return std::nullopt;
    }
    return *watcher_ || xembedTray();
}

void TrayHostWatch::watcherOwner(const QString& owner) {
    const bool known = watcher_.has_value();
    // The first answer is never a new host. Later, an owner ":1.5" replaced by ":1.9" is one, and
    // an owner going away is not.
    const bool newHost = known && !owner.isEmpty() && owner != watcherOwner_;
    watcherOwner_ = owner;
    watcher_ = !owner.isEmpty();
    report(newHost);
}

void TrayHostWatch::report(bool newHost) {
    // Before the bus side is known, available() is none and nothing is reported.
    if (onChanged && available().has_value()) {
        onChanged(newHost);
    }
}

} // namespace meterly::ui
