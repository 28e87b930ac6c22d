#pragma once

#include "desktop/TrayHostWatch.hpp"
#include "desktop/TrayItem.hpp"

#include <QIcon>
#include <QObject>
#include <chrono>

class QSystemTrayIcon;

namespace meterly::ui {

class StatusNotifierItem;

// The tray item on this desktop: where a StatusNotifierItem watcher runs, the app's own item on
// the session bus, registered again with every watcher that appears; where only an X tray runs,
// an XEmbed icon. A click is read as its kind of item tells it: the icon's rectangle on an X
// tray, else the point the host passed, read on the screens.
class DesktopTrayItem : public QObject, public TrayItem {
    Q_OBJECT
public:
    // How often one watcher may drop the item and have it registered again (a watcher whose
    // list the item cannot read itself in would otherwise be asked without end).
    static constexpr int maxDroppedRegistrations = 10;
    // The wait before asking a watcher again that did not take the item.
    static constexpr std::chrono::milliseconds registrationRetry{250};

    DesktopTrayItem(QDBusConnection bus, std::optional<std::string> display, Options options,
                    QObject* parent = nullptr);
    ~DesktopTrayItem() override;

    void show() override;
    std::optional<bool> available() const override;
    void setImages(const std::vector<QImage>& images) override;
    void setReading(const QStringList& lines) override;

    // The XEmbed icon, once one was needed.
    QSystemTrayIcon* trayIcon() const { return icon_; }
    StatusNotifierItem* statusNotifierItem() const { return item_; }
    // The tray hosts the item docks with.
    TrayHostWatch& hosts() { return hosts_; }

    // A click of the host process `host` at `point`, as the item's host reported it.
    void statusNotifierClicked(QPoint point, const QString& host);

private:
    void checkTray(bool newHost);
    void dock(bool newHost);
    QSystemTrayIcon& xembedIcon();
    void xembedActivated(int reason);
    void registrationAnswered(bool registered);
    void wireMenu();
    void menuChosen(std::optional<QPoint> pointer, const QString& host);
    QString xembedToolTip() const;
    QIcon xembedImage() const;
    void activate(Activation activation);

    TrayHostWatch hosts_;
    Options options_;
    StatusNotifierItem* item_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    bool showing_ = false;
    std::optional<bool> lastAvailable_;
    int registrationAttempts_ = 0;
    int droppedRegistrations_ = 0;
    // The watcher the item was last registered with (its owner's bus name).
    QString registeredWith_;
    QStringList reading_;
    std::vector<QImage> images_;
};

} // namespace meterly::ui
