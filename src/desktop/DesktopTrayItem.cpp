#include "desktop/DesktopTrayItem.hpp"

#include "desktop/DesktopSeam.hpp"
#include "desktop/StatusNotifierItem.hpp"
#include "desktop/StatusNotifierMenu.hpp"

#include <QDebug>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

namespace meterly::ui {

std::unique_ptr<TrayItem> TrayItem::make(QDBusConnection bus, std::optional<std::string> display,
                                         Options options) {
    return std::make_unique<DesktopTrayItem>(std::move(bus), std::move(display),
                                             std::move(options));
}

DesktopTrayItem::DesktopTrayItem(QDBusConnection bus, std::optional<std::string> display,
                                 Options options, QObject* parent)
    : QObject(parent), hosts_(std::move(bus), std::move(display)), options_(std::move(options)) {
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
}

DesktopTrayItem::~DesktopTrayItem() {
    hosts_.onChanged = nullptr;
}

std::optional<bool> DesktopTrayItem::available() const {
    return hosts_.available();
}

void DesktopTrayItem::show() {
    showing_ = true;
    checkTray(false);
}

void DesktopTrayItem::checkTray(bool newHost) {
    const auto available = hosts_.available();
    if (!showing_ || !available) {
        return;
    }
    dock(newHost || !lastAvailable_.has_value() || (*available && !*lastAvailable_));
    const bool changed = lastAvailable_ != *available;
    lastAvailable_ = *available;
    if (changed && onAvailabilityChanged) {
        onAvailabilityChanged(*available);
    }
}

void DesktopTrayItem::dock(bool newHost) {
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
            // The panel that runs the watcher is the one that shows the item's tooltip.
            const QString watcher = registeredWith_;
            item_->hostOf(watcher, [this, watcher](const QString& host) {
                if (registeredWith_ == watcher) {
                    item_->setToolTipInTitle(
                        DesktopProfile::showsToolTipTitleOnly(host.toStdString()));
                }
            });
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

QIcon DesktopTrayItem::xembedImage() const {
    QIcon icon;
    for (const QImage& image : images_) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QSystemTrayIcon& DesktopTrayItem::xembedIcon() {
    if (icon_ == nullptr) {
        icon_ = new QSystemTrayIcon(this);
        icon_->setToolTip(xembedToolTip());
        icon_->setIcon(xembedImage());
        connect(icon_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    xembedActivated(static_cast<int>(reason));
                });
    }
    return *icon_;
}

void DesktopTrayItem::xembedActivated(int reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick &&
        reason != QSystemTrayIcon::MiddleClick) {
        return;
    }
    Activation activation;
    activation.from = Activation::From::xembedIcon;
    const QRect geometry = icon_->geometry();
    if (geometry.isValid() && !geometry.isEmpty()) {
        activation.icon = geometry;
    } else if (options_.seam != nullptr) {
        // The tray did not tell where it put the icon: the pointer and the screens instead.
        activation.pointer = options_.seam->pointer();
        activation.screens = options_.seam->screens();
    }
    activate(activation);
}

void DesktopTrayItem::wireMenu() {
    StatusNotifierMenu& menu = item_->menu();
    menu.showsItemsTo = [this](const QString& sender, std::function<void(bool)> answer) {
        item_->hostOf(sender, [this, answer](const QString& host) {
            if (DesktopProfile::rebuildsItemMenuOnOpening(host.toStdString())) {
                item_->menu().holdChangesWhileClosed();
            }
            QPointer<DesktopTrayItem> self(this);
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
                QPointer<DesktopTrayItem> self(this);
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

void DesktopTrayItem::menuChosen(std::optional<QPoint> pointer, const QString& host) {
    Activation activation;
    activation.from = Activation::From::menuChoice;
    activation.screens =
        options_.seam != nullptr ? options_.seam->screens() : std::vector<Screen>{};
    activation.pointer = pointer;
    activation.host = host;
    activate(activation);
}

void DesktopTrayItem::statusNotifierClicked(QPoint point, const QString& host) {
    const DesktopSeam::TrayClick told =
        options_.seam != nullptr
            ? options_.seam->trayClick(point, host.toStdString())
            : DesktopSeam::TrayClick{{}, {std::nullopt, QStringLiteral("nothing")}, std::nullopt};
    Activation activation;
    activation.from = Activation::From::hostClick;
    activation.screens = told.screens;
    activation.passed = point;
    activation.point = told.point;
    activation.pointer = told.pointer;
    activation.host = host;
    activate(activation);
}

void DesktopTrayItem::activate(Activation activation) {
    // Taken with the click it came for, so that none is left for a later one.
    if (item_ != nullptr) {
        activation.token = item_->takeActivationToken();
    }
    if (onActivated) {
        onActivated(activation);
    }
}

void DesktopTrayItem::setReading(const QStringList& lines) {
    reading_ = lines;
    if (item_ != nullptr) {
        item_->menu().setLines(lines);
        item_->setToolTip(lines.join(QLatin1Char('\n')));
    }
    if (icon_ != nullptr) {
        icon_->setToolTip(xembedToolTip());
    }
}

QString DesktopTrayItem::xembedToolTip() const {
    return (QStringList{QStringLiteral("Meterly")} + reading_).join(QLatin1Char('\n'));
}

void DesktopTrayItem::registrationAnswered(bool registered) {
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

void DesktopTrayItem::setImages(const std::vector<QImage>& images) {
    images_ = images;
    if (item_ != nullptr) {
        item_->setIcon(images_);
    }
    if (icon_ != nullptr) {
        icon_->setIcon(xembedImage());
    }
}

} // namespace meterly::ui
