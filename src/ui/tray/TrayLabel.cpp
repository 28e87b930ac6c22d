#include "ui/tray/TrayLabel.hpp"

#include "desktop/StatusNotifierItem.hpp"
#include "desktop/StatusNotifierMenu.hpp"
#include "desktop/TrayHostWatch.hpp"
#include "desktop/WindowScreen.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/tray/RingGauge.hpp"

#include <QDebug>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace meterly::ui {
namespace {

QString shown(QPoint point) {
    return QStringLiteral("(%1,%2)").arg(point.x()).arg(point.y());
}

} // namespace

TrayLabel::TrayLabel(TrayHostWatch& hosts, Options options, QObject* parent)
    : QObject(parent), hosts_(hosts), options_(std::move(options)) {
    if (hosts_.bus().isConnected()) {
        item_ = new StatusNotifierItem(hosts_.bus(), QStringLiteral("meterly"),
                                       QStringLiteral("Meterly"), this);
        item_->onClicked = [this](StatusNotifierItem::Click click, QPoint point,
                                  const QString& host) {
            if (click != StatusNotifierItem::Click::contextMenu) {
                statusNotifierClicked(point, host);
            }
        };
        item_->onRegistered = [this](bool registered) { registrationAnswered(registered); };
        wireMenu();
        // Registered again only when the watcher no longer holds the item: a second
        // registration of an item it has resets it in GNOME Shell's extension (see dock()).
        item_->onDropped = [this] {
            if (hosts_.statusNotifierWatcher() &&
                registeredWith_ == hosts_.statusNotifierWatcherOwner() &&
                droppedRegistrations_ < maxDroppedRegistrations) {
                ++droppedRegistrations_;
                qInfo().noquote() << QStringLiteral(
                    "Meterly: the tray's watcher dropped the item; registering it again");
                registrationAttempts_ = 0;
                item_->registerWithWatcher();
            }
        };
    }
    // A tray host may come and go (a panel restarting).
    hosts_.onChanged = [this](bool newHost) { checkTray(newHost); };
    redraw();
}

TrayLabel::~TrayLabel() {
    hosts_.onChanged = nullptr;
}

QString TrayLabel::takeActivationToken() {
    return item_ != nullptr ? item_->takeActivationToken() : QString();
}

bool TrayLabel::trayAvailable() const {
    return hosts_.available().value_or(false);
}

void TrayLabel::show() {
    showing_ = true;
    checkTray(false);
}

void TrayLabel::checkTray(bool newHost) {
    const auto available = hosts_.available();
    if (!showing_ || !available) {
        return;
    }
    dock(newHost || !lastAvailable_.has_value() || (*available && !*lastAvailable_));
    const bool changed = lastAvailable_ != *available;
    lastAvailable_ = *available;
    if (changed && onTrayAvailabilityChanged) {
        onTrayAvailabilityChanged(*available);
    }
}

void TrayLabel::dock(bool newHost) {
    if (hosts_.statusNotifierWatcher() && item_ != nullptr) {
        // The watcher shows the item; an XEmbed icon beside it would show twice.
        if (icon_ != nullptr) {
            icon_->hide();
        }
        // Once for each watcher: GNOME Shell's extension takes a second registration of an
        // item it has for a reset that loses the item's id and menu, and then drops the item
        // (no icon until the next restart). An X tray coming or going beside it is no reason.
        if (registeredWith_ != hosts_.statusNotifierWatcherOwner()) {
            registeredWith_ = hosts_.statusNotifierWatcherOwner();
            registrationAttempts_ = 0;
            droppedRegistrations_ = 0;
            item_->registerWithWatcher();
        }
        return;
    }
    registeredWith_.clear();
    if (!hosts_.xembedTray()) {
        return;
    }
    // Made only once an X tray is there with no watcher: Qt picks the kind of its tray icon
    // for the whole process when the first one is made, and must pick XEmbed.
    QSystemTrayIcon& icon = xembedIcon();
    if (newHost) {
        // Dock again in the tray host that has just appeared.
        icon.hide();
    }
    icon.show();
}

QSystemTrayIcon& TrayLabel::xembedIcon() {
    if (icon_ == nullptr) {
        icon_ = new QSystemTrayIcon(this);
        icon_->setToolTip(xembedToolTip());
        icon_->setIcon(RingGauge::icon(gauge_.remaining, gauge_.exhausted, Palette::current()));
        connect(icon_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    xembedActivated(static_cast<int>(reason));
                });
    }
    return *icon_;
}

void TrayLabel::xembedActivated(int reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick &&
        reason != QSystemTrayIcon::MiddleClick) {
        return;
    }
    std::optional<QRect> where;
    const QRect geometry = icon_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) {
        where = geometry;
    } else {
        // The tray did not tell where it put the icon: by the pointer, else the tray's corner.
        TrayAnchor::Click click;
        click.pointer = options_.seam != nullptr ? options_.seam->pointer() : std::nullopt;
        const auto screens = screens_();
        if (!screens.empty()) {
            where = TrayAnchor::forClick(click, screens).rect;
        }
    }
    if (onActivated) {
        onActivated(where, std::nullopt);
    }
}

void TrayLabel::wireMenu() {
    StatusNotifierMenu& menu = item_->menu();
    menu.showsItemsTo = [this](const QString& sender, std::function<void(bool)> answer) {
        item_->hostOf(sender, [this, answer](const QString& host) {
            QPointer<TrayLabel> self(this);
            const auto decide = [self, host, answer](int major) {
                if (self != nullptr) {
                    answer(self->options_.desktop.itemMenuShown(host.toStdString(), major));
                }
            };
            if (options_.shellMajor) {
                options_.shellMajor(decide);
            } else {
                decide(0);
            }
        });
    };
    menu.onShown = [this](const QString& sender) {
        item_->hostOf(sender, [](const QString& host) {
            qInfo().noquote() << QStringLiteral("Meterly: %1 showed the tray item's menu")
                                     .arg(host.isEmpty() ? QStringLiteral("the tray host") : host);
        });
    };
    // No point comes with a menu's click: the popover opens by the pointer, which is on the
    // icon or in the menu that dropped from it.
    menu.onOpenPopover = [this](const QString& sender) {
        item_->hostOf(sender, [this](const QString& host) {
            if (options_.seam != nullptr) {
                QPointer<TrayLabel> self(this);
                options_.seam->findPointer([self, host](std::optional<QPoint> pointer) {
                    if (self != nullptr) {
                        self->menuChosen(pointer, host);
                    }
                });
            } else {
                menuChosen(std::nullopt, host);
            }
        });
    };
}

void TrayLabel::menuChosen(std::optional<QPoint> pointer, const QString& host) {
    const std::vector<Screen> screens = screens_();
    const TrayAnchor::Placement placement = TrayAnchor::forMenuChoice(pointer, screens);
    const QString from = host.isEmpty() ? QStringLiteral("the tray host") : host;
    if (placement.way == TrayAnchor::Way::pointer) {
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens from %1's menu at %2 by the "
                                 "pointer %3")
                                 .arg(from, shown(placement.rect.center()), shown(*pointer));
    } else {
        qInfo().noquote() << QStringLiteral("Meterly: the popover opens from %1's menu at the "
                                            "tray's corner %2 (no pointer found)")
                                 .arg(from, shown(placement.rect.topLeft()));
    }
    if (onActivated) {
        activated(placement.rect, screens);
    }
}

void TrayLabel::setReading(const QStringList& lines) {
    reading_ = lines;
    const QString text = lines.join(QLatin1Char('\n'));
    if (item_ != nullptr) {
        item_->menu().setLines(lines);
        item_->setToolTip(text);
    }
    if (icon_ != nullptr) {
        icon_->setToolTip(xembedToolTip());
    }
}

QString TrayLabel::xembedToolTip() const {
    return (QStringList{QStringLiteral("Meterly")} + reading_).join(QLatin1Char('\n'));
}

void TrayLabel::registrationAnswered(bool registered) {
    // A watcher that has just taken its name may not answer yet: asked again a few times.
    if (registered || !hosts_.statusNotifierWatcher() || registrationAttempts_ >= 20) {
        return;
    }
    ++registrationAttempts_;
    QTimer::singleShot(registrationRetry, this, [this] {
        if (hosts_.statusNotifierWatcher()) {
            item_->registerWithWatcher();
        }
    });
}

void TrayLabel::statusNotifierClicked(QPoint point, const QString& host) {
    const DesktopSeam::TrayClick told =
        options_.seam != nullptr
            ? options_.seam->trayClick(point, host.toStdString())
            : DesktopSeam::TrayClick{{}, {std::nullopt, QStringLiteral("nothing")}, std::nullopt};
    const std::vector<Screen>& screens = told.screens;
    const HostPoint& reading = told.point;
    TrayAnchor::Click click;
    click.point = reading.point;
    const QString& through = reading.through;
    click.pointer = told.pointer;
    const TrayAnchor::Placement placement = TrayAnchor::forClick(click, screens);
    const QString from = host.isEmpty() ? QStringLiteral("the tray host") : host;
    switch (placement.way) {
    case TrayAnchor::Way::hostPoint:
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens at %1's point %2, %3 on screen "
                                 "through %4")
                                 .arg(from, shown(point), shown(*click.point), through);
        break;
    case TrayAnchor::Way::pointer:
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens at the pointer %1 (%2 passed %3)")
                                 .arg(shown(*click.pointer), from, shown(point));
        break;
    case TrayAnchor::Way::trayCorner:
        qInfo().noquote() << QStringLiteral("Meterly: the popover opens at the tray's corner %1 "
                                            "(%2 passed %3, on no screen)")
                                 .arg(shown(placement.rect.topLeft()), from, shown(point));
        break;
    }
    if (onActivated) {
        activated(placement.rect, screens);
    }
}

void TrayLabel::activated(QRect rect, const std::vector<Screen>& screens) {
    // An empty rectangle: no screen was known.
    if (rect.isEmpty()) {
        onActivated(std::nullopt, std::nullopt);
        return;
    }
    onActivated(rect, WindowScreen::holdingOrPrimary(rect.center(), screens));
}

std::vector<Screen> TrayLabel::screens_() const {
    return options_.seam != nullptr ? options_.seam->screens() : std::vector<Screen>{};
}

void TrayLabel::setGauge(const TrayGauge& gauge) {
    if (drawn_ && gauge_ == gauge) {
        return;
    }
    gauge_ = gauge;
    redraw();
}

void TrayLabel::redraw() {
    drawn_ = true;
    ++drawCount_;
    const Palette& palette = Palette::current();
    if (item_ != nullptr) {
        item_->setIcon(RingGauge::images(gauge_.remaining, gauge_.exhausted, palette));
    }
    if (icon_ != nullptr) {
        icon_->setIcon(RingGauge::icon(gauge_.remaining, gauge_.exhausted, palette));
    }
}

} // namespace meterly::ui
