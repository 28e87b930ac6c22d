/*
 * Turns mutter's GetCurrentState answer into monitor rectangles on GNOME Shell's stage. refresh()
 * sends the call without waiting. parse() maps each connector to its current mode through
 * currentModes(), then walks the logical monitors, taking each one's position, scale, turn and the
 * mode of its first connector. stage() then sizes them by the layout mode. A failed call keeps the
 * previous outputs_, while an answer of the wrong form empties them.
 */
#include "desktop/MutterMonitors.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QHash>
#include <cmath>

namespace meterly::ui {
namespace {

// The (ssss) that names a monitor: its connector first.
QString connectorOf(const QDBusArgument& argument) {
    // All four strings are read to step past the structure, though only the connector is kept.
    QString connector, vendor, product, serial;
    argument.beginStructure();
    argument >> connector >> vendor >> product >> serial;
    argument.endStructure();
    return connector;
}

// Also used just to step over an a{sv} whose contents are not needed.
QVariantMap propertiesOf(const QDBusArgument& argument) {
    QVariantMap map;
    argument >> map;
    return map;
}

// The monitors (a((ssss)a(siiddada{sv})a{sv})): each connector's current mode.
QHash<QString, QSize> currentModes(const QDBusArgument& argument) {
    QHash<QString, QSize> modes;
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        const QString connector = connectorOf(argument);
        argument.beginArray();
        while (!argument.atEnd()) {
            QString id;
            int width = 0;
            int height = 0;
            double refresh = 0;
            double preferredScale = 0;
            QList<double> scales;
            argument.beginStructure();
            // D-Bus arguments are read in order, so every field of the mode is read to reach its
            // properties, used or not.
            argument >> id >> width >> height >> refresh >> preferredScale >> scales;
            const QVariantMap properties = propertiesOf(argument);
            argument.endStructure();
            // A monitor with no mode marked is-current gets no entry. Its logical monitor then has
            // an empty size and is dropped by stage().
            if (properties.value(QStringLiteral("is-current")).toBool()) {
                modes.insert(connector, QSize(width, height));
            }
        }
        argument.endArray();
        // Skips the monitor's own properties.
        propertiesOf(argument);
        argument.endStructure();
    }
    argument.endArray();
    return modes;
}

} // namespace

MutterMonitors::MutterMonitors(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    refresh();
    ScreenMap::followScreens(*this, [this] { refresh(); });
}

void MutterMonitors::refresh() {
    if (!bus_.isConnected()) {
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Mutter.DisplayConfig"),
        QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
        QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("GetCurrentState"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                if (!answer->isError()) {
                    outputs_ = parse(answer->reply().arguments());
                }
            });
}

std::vector<ScreenMap::Output> MutterMonitors::stage(const std::vector<Logical>& monitors,
                                                     unsigned layoutMode) {
    std::vector<ScreenMap::Output> outputs;
    for (const auto& monitor : monitors) {
        // A sideways monitor's mode is transposed first: 1920x1080 turned a quarter lays out as
        // 1080x1920.
        QSize size = monitor.sideways ? monitor.mode.transposed() : monitor.mode;
        // In the logical layout the size is divided by the scale and rounded. For example,
        // 3840x2160 at scale 2 gives 1920x1080, and 2560x1440 at 1.5 gives 1707x960. A
        // non-positive scale leaves the mode's size.
        if (layoutMode == logicalLayout && monitor.scale > 0) {
            size = QSize(static_cast<int>(std::lround(size.width() / monitor.scale)),
                         static_cast<int>(std::lround(size.height() / monitor.scale)));
        }
        // Empty sizes, as from a connector without a current mode, give no output.
        if (!size.isEmpty()) {
            outputs.push_back({monitor.connector, QRect(monitor.position, size)});
        }
    }
    return outputs;
}

std::vector<ScreenMap::Output> MutterMonitors::parse(const QList<QVariant>& answer) {
    // (u serial, monitors, logical monitors a(iiduba(ssss)a{sv}), properties a{sv}); a mutter
    // that names no layout mode has only the physical one.
    if (answer.size() != 4 || !answer[1].canConvert<QDBusArgument>() ||
        !answer[2].canConvert<QDBusArgument>() || !answer[3].canConvert<QDBusArgument>()) {
        return {};
    }
    const QHash<QString, QSize> modes = currentModes(answer[1].value<QDBusArgument>());
    std::vector<Logical> monitors;
    const QDBusArgument logical = answer[2].value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        Logical monitor;
        int x = 0;
        int y = 0;
        uint transform = 0;
        bool primary = false;
        logical.beginStructure();
        // Fields come in iiduba(ssss)a{sv} order: position, scale, transform, then the primary
        // flag, which is read only to move past it.
        logical >> x >> y >> monitor.scale >> transform >> primary;
        logical.beginArray();
        while (!logical.atEnd()) {
            const QString connector = connectorOf(logical);
            // Every connector is read to finish the array. The first non-empty one names the
            // monitor.
            if (monitor.connector.isEmpty()) {
                monitor.connector = connector;
            }
        }
        logical.endArray();
        propertiesOf(logical);
        logical.endStructure();
        monitor.position = QPoint(x, y);
        // Transforms 1, 3, 5 and 7 turn the monitor by a quarter.
        monitor.sideways = transform % 2 == 1;
        monitor.mode = modes.value(monitor.connector);
        monitors.push_back(monitor);
    }
    logical.endArray();
    const QVariantMap properties = propertiesOf(answer[3].value<QDBusArgument>());
    const unsigned mode = properties.value(QStringLiteral("layout-mode"), physicalLayout).toUInt();
    return stage(monitors, mode);
}

} // namespace meterly::ui
