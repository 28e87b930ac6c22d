#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <optional>

class QDBusMessage;
class QVariant;

namespace meterly::ui {

// The light or dark preference the desktop states, as the desktop portal publishes it
// (org.freedesktop.appearance color-scheme): GNOME 42+, Plasma 5.24+ and xdg-desktop-portal-gtk.
enum class ColourScheme { noPreference, dark, light };

// Follows the desktop's stated light/dark preference: the portal's setting is read when the
// follower starts and followed as it changes. Where the desktop's own palette (the GTK theme
// through Qt's platform theme) already has the stated appearance, or no preference is stated, the
// application keeps that palette; otherwise Meterly's own light or dark palette is the
// application's, so every window and the popover follow. All calls are asynchronous.
class ColourSchemeFollower final : public QObject {
    Q_OBJECT
public:
    explicit ColourSchemeFollower(QDBusConnection bus, QObject* parent = nullptr);

    // The scheme a portal value stands for (an unsigned integer, possibly wrapped in variants);
    // anything else is no preference.
    static ColourScheme schemeFrom(const QVariant& value);

    // The scheme followed now.
    ColourScheme scheme() const { return scheme_; }

private Q_SLOTS:
    void settingChanged(const QDBusMessage& change);

private:
    void read(const QString& method);
    void follow(ColourScheme scheme);

    QDBusConnection bus_;
    ColourScheme scheme_ = ColourScheme::noPreference;
    // The palette in force before Meterly's own replaced it, while it does.
    std::optional<QPalette> desktopPalette_;
    bool changeSeen_ = false;
};

} // namespace meterly::ui
