/*
 * Asks GNOME Shell for its version over the session bus and hands the major number to each caller
 * of major(). Callers that come while the call is out wait in waiting_. The answer, or 0 on
 * failure, is kept in major_, and later callers get it at once.
 */
#include "desktop/GnomeShellVersion.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace meterly::ui {

GnomeShellVersion::GnomeShellVersion(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

int GnomeShellVersion::parse(const QString& version) {
    bool number = false;
    const int major = version.section(QLatin1Char('.'), 0, 0).toInt(&number);
    // Anything but a positive leading number gives 0: "48.7" gives 48, while "0.1" and "beta" give
    // 0.
    return number && major > 0 ? major : 0;
}

void GnomeShellVersion::major(std::function<void(int major)> done) {
    if (major_) {
        done(*major_);
        return;
    }
    waiting_.push_back(std::move(done));
    // Only the first waiter sends the call. Later ones join the list that the answer will empty.
    if (waiting_.size() > 1) {
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // A failed call also caches 0, so the shell is not asked again.
                major_ = reply.isValid() ? parse(reply.value().variant().toString()) : 0;
                // The list is taken out before the calls. A callback that asks again then finds a
                // known version, and the list starts empty.
                const auto callbacks = std::exchange(waiting_, {});
                for (const auto& callback : callbacks) {
                    callback(*major_);
                }
            });
}

} // namespace meterly::ui
