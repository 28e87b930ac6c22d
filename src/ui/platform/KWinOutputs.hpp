#pragma once

#include "ui/platform/ScreenMap.hpp"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <vector>

namespace meterly::ui {

// KWin's outputs (name, logical rectangle, scale) as the compositor reports them on the session
// bus, in the device pixels Plasma's click points are measured in. Read without waiting, at
// start and again whenever the app's screens change; until an answer comes there are none.
class KWinOutputs : public QObject {
    Q_OBJECT
public:
    explicit KWinOutputs(QDBusConnection bus, QObject* parent = nullptr);

    // Asks KWin again.
    void refresh();
    const std::vector<ScreenMap::Output>& outputs() const { return outputs_; }

    // The outputs in KWin's support information (its "Screen <n>:" sections, each with "Name:",
    // "Enabled:", "Geometry: x,y,wxh" and "Scale:"), in device pixels; disabled ones left out.
    static std::vector<ScreenMap::Output> parse(const QString& supportInformation);

private:
    QDBusConnection bus_;
    std::vector<ScreenMap::Output> outputs_;
};

} // namespace meterly::ui
