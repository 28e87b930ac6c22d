#include "ui/theme/ColourSchemeFollower.hpp"

#include "ui/theme/Palette.hpp"
#include "ui/theme/WindowPalette.hpp"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace meterly::ui {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colourSchemeKey = QStringLiteral("color-scheme");

} // namespace

ColourSchemeFollower::ColourSchemeFollower(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // No sender named: naming the portal's service would make Qt look its owner up with a
    // blocking call. The path and interface are the portal's alone.
    bus_.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    read(QStringLiteral("ReadOne"));
}

ColourScheme ColourSchemeFollower::schemeFrom(const QVariant& value) {
    QVariant inner = value;
    // Read (the portal's first version) wraps the value in a second variant.
    while (inner.userType() == qMetaTypeId<QDBusVariant>()) {
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    }
    if (inner.userType() != QMetaType::UInt) {
        return ColourScheme::noPreference;
    }
    switch (inner.toUInt()) {
    case 1:
        return ColourScheme::dark;
    case 2:
        return ColourScheme::light;
    default:
        return ColourScheme::noPreference;
    }
}

void ColourSchemeFollower::read(const QString& method) {
    auto call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << appearance << colourSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    // Portals before version 2 offer only Read. Without a portal, or without
                    // the setting, the desktop's palette stays.
                    if (method == QStringLiteral("ReadOne") &&
                        reply.errorName() ==
                            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
                        read(QStringLiteral("Read"));
                    }
                    return;
                }
                // A change signalled meanwhile is newer than this answer.
                if (!changeSeen_ && !reply.arguments().isEmpty()) {
                    follow(schemeFrom(reply.arguments().constFirst()));
                }
            });
}

void ColourSchemeFollower::settingChanged(const QDBusMessage& change) {
    const auto arguments = change.arguments();
    if (arguments.size() != 3 || arguments.at(0).toString() != appearance ||
        arguments.at(1).toString() != colourSchemeKey) {
        return;
    }
    changeSeen_ = true;
    follow(schemeFrom(arguments.at(2)));
}

void ColourSchemeFollower::follow(ColourScheme scheme) {
    scheme_ = scheme;
    if (!desktopPalette_) {
        // Not replaced: what the application has is the desktop's own.
        const QPalette current = QApplication::palette();
        if (scheme == ColourScheme::noPreference ||
            Palette::matching(current).dark == (scheme == ColourScheme::dark)) {
            return;
        }
        desktopPalette_ = current;
    } else if (scheme == ColourScheme::noPreference ||
               Palette::matching(*desktopPalette_).dark == (scheme == ColourScheme::dark)) {
        // Back to the desktop's palette as it was: the colours it left to the platform theme
        // come from there again, so later changes of the GTK theme come through. (Its own
        // copy: Qt takes a palette sharing the application's data for no change at all.)
        QPalette desktop = *desktopPalette_;
        const auto setRoles = desktop.resolveMask();
        desktop.setColor(QPalette::Window, desktop.color(QPalette::Window));
        desktop.setResolveMask(setRoles);
        desktopPalette_.reset();
        QApplication::setPalette(desktop);
        return;
    }
    QApplication::setPalette(scheme == ColourScheme::dark ? WindowPalette::dark()
                                                          : WindowPalette::light());
}

} // namespace meterly::ui
