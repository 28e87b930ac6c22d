#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/DesktopSeam.hpp"
#include "ui/tray/TrayAnchor.hpp"
#include "ui/tray/TrayGauge.hpp"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QSystemTrayIcon;

namespace meterly::ui {

class StatusNotifierItem;
class TrayHostWatch;

// The app's item in the desktop's tray: the ring gauge, redrawn only when what it shows
// changes. Where a StatusNotifierItem watcher runs, the item is the app's own on the session
// bus, registered again with every watcher that appears; where only an X tray runs, it is an
// XEmbed icon. A click reports the rectangle the popover opens beside: the icon itself on an X
// tray, else worked out from the point the host passed.
class TrayLabel : public QObject {
    Q_OBJECT
public:
    // How often one watcher may drop the item and have it registered again (a watcher whose
    // list the item cannot read itself in would otherwise be asked without end).
    static constexpr int maxDroppedRegistrations = 10;
    // The wait before asking a watcher again that did not take the item.
    static constexpr std::chrono::milliseconds registrationRetry{250};

    struct Options {
        // What the desktop's hosts pass and whether the pointer can be read.
        DesktopProfile desktop;
        // What the tray asks the desktop: the screens, where a click lands, the pointer. With
        // none, no click has a place.
        DesktopSeam* seam = nullptr;
        // Gives the desktop shell's major version to its callback once known (0 when no shell
        // answers); none: 0.
        std::function<void(std::function<void(int major)>)> shellMajor;
    };

    TrayLabel(TrayHostWatch& hosts, Options options, QObject* parent = nullptr);
    explicit TrayLabel(TrayHostWatch& hosts, QObject* parent = nullptr)
        : TrayLabel(hosts, Options{}, parent) {}
    ~TrayLabel() override;

    // Shows the icon (or starts waiting for a tray host).
    void show();

    void setGauge(const TrayGauge& gauge);
    // The reading in a few lines: the item's menu shows them above its "Open Meterly", and
    // its tooltip under the app's name.
    void setReading(const QStringList& lines);
    const QStringList& reading() const { return reading_; }
    const TrayGauge& gauge() const { return gauge_; }
    // How many times the icon was drawn (tests: it is drawn only on a change).
    int drawCount() const { return drawCount_; }

    // Whether a tray host is there to show the icon (false until that is known).
    bool trayAvailable() const;

    // The icon was clicked; the rectangle is where the popover opens beside, when known.
    // With it the screen that holds it, when the click told the screens.
    std::function<void(std::optional<QRect> icon, const std::optional<Screen>& screen)> onActivated;
    // The activation token of the click being reported (see StatusNotifierItem), once.
    QString takeActivationToken();
    // A tray host appeared or went away.
    std::function<void(bool available)> onTrayAvailabilityChanged;

    // The XEmbed icon, once one was needed.
    QSystemTrayIcon* trayIcon() const { return icon_; }
    StatusNotifierItem* statusNotifierItem() const { return item_; }

    // What a click of the host process `host` means for the popover.
    void statusNotifierClicked(QPoint point, const QString& host);

private:
    void redraw();
    void checkTray(bool newHost);
    void dock(bool newHost);
    QSystemTrayIcon& xembedIcon();
    void xembedActivated(int reason);
    void registrationAnswered(bool registered);
    void wireMenu();
    void menuChosen(std::optional<QPoint> pointer, const QString& host);
    std::vector<Screen> screens_() const;
    QString xembedToolTip() const;
    void activated(QRect rect, const std::vector<Screen>& screens);

    TrayHostWatch& hosts_;
    Options options_;
    StatusNotifierItem* item_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    bool showing_ = false;
    TrayGauge gauge_;
    bool drawn_ = false;
    int drawCount_ = 0;
    std::optional<bool> lastAvailable_;
    int registrationAttempts_ = 0;
    int droppedRegistrations_ = 0;
    // The watcher the item was last registered with (its owner's bus name).
    QString registeredWith_;
    QStringList reading_;
};

} // namespace meterly::ui
