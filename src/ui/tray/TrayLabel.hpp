#pragma once

#include "desktop/Screen.hpp"
#include "desktop/TrayItem.hpp"
#include "ui/tray/TrayAnchor.hpp"
#include "ui/tray/TrayGauge.hpp"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace meterly::ui {

// What the app's tray item shows and where a click on it opens the popover: the ring gauge,
// redrawn only when what it shows changes, and the reading's lines. The item itself, whichever
// kind the desktop's tray takes, is the desktop's; a click reports the rectangle the popover
// opens beside: the icon itself on an X tray, else worked out from what the click told.
class TrayLabel : public QObject {
    Q_OBJECT
public:
    explicit TrayLabel(TrayItem& item, QObject* parent = nullptr);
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
    // The activation token of the click being reported (see TrayItem::Activation), once.
    QString takeActivationToken();
    // A tray host appeared or went away.
    std::function<void(bool available)> onTrayAvailabilityChanged;

private:
    void redraw();
    void itemActivated(const TrayItem::Activation& activation);
    void xembedActivated(const TrayItem::Activation& activation);
    void hostClicked(const TrayItem::Activation& activation);
    void menuChosen(const TrayItem::Activation& activation);
    void activated(QRect rect, const std::vector<Screen>& screens);

    TrayItem& item_;
    TrayGauge gauge_;
    bool drawn_ = false;
    int drawCount_ = 0;
    QStringList reading_;
    QString token_;
};

} // namespace meterly::ui
