#pragma once

#include "desktop/ScreenMap.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QSize>
#include <QString>
#include <vector>

class QDBusArgument;

namespace meterly::ui {

// GNOME Shell's monitors as its stage measures them (the units of the points its tray extension
// passes), from mutter's DisplayConfig on the session bus: read without waiting, at start and
// again whenever the app's screens change; until an answer comes there are none.
class MutterMonitors : public QObject {
    Q_OBJECT
public:
    // What GetCurrentState says of one logical monitor.
    struct Logical {
        QPoint position;
        double scale = 1;
        // A quarter turn or three (the mode's width and height swap).
        bool sideways = false;
        // The current mode of its first monitor, in device pixels.
        QSize mode;
        QString connector;
    };
    // Mutter's layout modes: logical (a monitor's size in the layout is its mode over its
    // scale) and physical (its mode's size).
    static constexpr unsigned logicalLayout = 1;
    static constexpr unsigned physicalLayout = 2;

    explicit MutterMonitors(QDBusConnection bus, QObject* parent = nullptr);

    void refresh();
    const std::vector<ScreenMap::Output>& outputs() const { return outputs_; }

    // The monitors' rectangles on the stage.
    static std::vector<ScreenMap::Output> stage(const std::vector<Logical>& monitors,
                                                unsigned layoutMode);
    // The logical monitors and the layout mode in GetCurrentState's answer (its four
    // arguments); none when it is not of that form.
    static std::vector<ScreenMap::Output> parse(const QList<QVariant>& answer);

private:
    QDBusConnection bus_;
    std::vector<ScreenMap::Output> outputs_;
};

} // namespace meterly::ui
