/*
 * Connects a TrayItem to the rest of the app: it turns the item's activations into a rectangle and
 * screen for the popover, and pushes reading text and gauge images to the item. Activations arrive
 * through the callback the constructor installs, are dispatched by their source, placed by
 * TrayAnchor or by the icon rectangle the activation carries, logged, and passed to onActivated.
 * The latest activation's token is held until takeActivationToken takes it, and setGauge redraws
 * only for a changed gauge.
 */
#include "ui/tray/TrayLabel.hpp"

#include "desktop/WindowScreen.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/tray/RingGauge.hpp"

#include <QDebug>
#include <utility>

namespace meterly::ui {
namespace {

QString shown(QPoint point) {
    return QStringLiteral("(%1,%2)").arg(point.x()).arg(point.y());
}

QString named(const QString& host) {
    return host.isEmpty() ? QStringLiteral("the tray host") : host;
}

} // namespace

// Both callbacks capture this, which is why the destructor clears them; the redraw at the end
// gives the item images for the initial gauge_ and marks it drawn.
TrayLabel::TrayLabel(TrayItem& item, QObject* parent) : QObject(parent), item_(item) {
    item_.onActivated = [this](const TrayItem::Activation& activation) {
        itemActivated(activation);
    };
    item_.onAvailabilityChanged = [this](bool available) {
        if (onTrayAvailabilityChanged) {
            onTrayAvailabilityChanged(available);
        }
    };
    redraw();
}

TrayLabel::~TrayLabel() {
    item_.onActivated = nullptr;
    item_.onAvailabilityChanged = nullptr;
}

// Returns the last activation's token and leaves an empty string, so a second call gets nothing
// until the next activation.
QString TrayLabel::takeActivationToken() {
    return std::exchange(token_, QString());
}

bool TrayLabel::trayAvailable() const {
    // An availability the item does not know yet counts as unavailable.
    return item_.available().value_or(false);
}

void TrayLabel::show() {
    item_.show();
}

void TrayLabel::itemActivated(const TrayItem::Activation& activation) {
    // Stored before dispatch, so the onActivated handler reached below can already take it.
    token_ = activation.token;
    switch (activation.from) {
    case TrayItem::Activation::From::xembedIcon:
        xembedActivated(activation);
        break;
    case TrayItem::Activation::From::hostClick:
        hostClicked(activation);
        break;
    case TrayItem::Activation::From::menuChoice:
        menuChosen(activation);
        break;
    }
}

void TrayLabel::xembedActivated(const TrayItem::Activation& activation) {
    // An icon rectangle from the tray wins; without it only the pointer is offered to TrayAnchor,
    // and with no screens either where stays empty. No screen is passed along.
    std::optional<QRect> where = activation.icon;
    if (!where && !activation.screens.empty()) {
        // The tray did not tell where it put the icon: by the pointer, else the tray's corner.
        TrayAnchor::Click click;
        click.pointer = activation.pointer;
        where = TrayAnchor::forClick(click, activation.screens).rect;
    }
    if (onActivated) {
        onActivated(where, std::nullopt);
    }
}

void TrayLabel::menuChosen(const TrayItem::Activation& activation) {
    const TrayAnchor::Placement placement =
        TrayAnchor::forMenuChoice(activation.pointer, activation.screens);
    const QString from = named(activation.host);
    // forMenuChoice answers by the pointer only when one was given and lay on a screen, so the
    // dereference below holds.
    if (placement.way == TrayAnchor::Way::pointer) {
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens from %1's menu at %2 by the "
                                 "pointer %3")
                                 .arg(from, shown(placement.rect.center()),
                                      shown(*activation.pointer));
    } else {
        qInfo().noquote() << QStringLiteral("Meterly: the popover opens from %1's menu at the "
                                            "tray's corner %2 (no pointer found)")
                                 .arg(from, shown(placement.rect.topLeft()));
    }
    activated(placement.rect, activation.screens);
}

void TrayLabel::hostClicked(const TrayItem::Activation& activation) {
    TrayAnchor::Click click;
    click.point = activation.point.point;
    click.pointer = activation.pointer;
    const TrayAnchor::Placement placement = TrayAnchor::forClick(click, activation.screens);
    const QString from = named(activation.host);
    const QPoint passed = activation.passed;
    // hostPoint is chosen only with click.point set and pointer only with click.pointer set, so
    // each case's dereference holds.
    switch (placement.way) {
    case TrayAnchor::Way::hostPoint:
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens at %1's point %2, %3 on screen "
                                 "through %4")
                                 .arg(from, shown(passed), shown(*click.point),
                                      activation.point.through);
        break;
    case TrayAnchor::Way::pointer:
        qInfo().noquote() << QStringLiteral(
                                 "Meterly: the popover opens at the pointer %1 (%2 passed %3)")
                                 .arg(shown(*click.pointer), from, shown(passed));
        break;
    case TrayAnchor::Way::trayCorner:
        qInfo().noquote() << QStringLiteral("Meterly: the popover opens at the tray's corner %1 "
                                            "(%2 passed %3, on no screen)")
                                 .arg(shown(placement.rect.topLeft()), from, shown(passed));
        break;
    }
    activated(placement.rect, activation.screens);
}

void TrayLabel::activated(QRect rect, const std::vector<Screen>& screens) {
    if (!onActivated) {
        return;
    }
    // An empty rectangle: no screen was known.
    if (rect.isEmpty()) {
        onActivated(std::nullopt, std::nullopt);
        return;
    }
    // The screen is the one WindowScreen::holdingOrPrimary picks for the rectangle's centre.
    onActivated(rect, WindowScreen::holdingOrPrimary(rect.center(), screens));
}

void TrayLabel::setReading(const QStringList& lines) {
    reading_ = lines;
    item_.setReading(lines);
}

void TrayLabel::setGauge(const TrayGauge& gauge) {
    // An unchanged gauge is skipped only once something has been drawn; the constructor's redraw
    // already sets drawn_.
    if (drawn_ && gauge_ == gauge) {
        return;
    }
    gauge_ = gauge;
    redraw();
}

void TrayLabel::redraw() {
    drawn_ = true;
    // The palette is read at each redraw, so the images follow the palette current at that moment.
    ++drawCount_;
    item_.setImages(RingGauge::images(gauge_.remaining, gauge_.exhausted, Palette::current()));
}

} // namespace meterly::ui
