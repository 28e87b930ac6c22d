#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/ScreenMap.hpp"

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
    // KWin's major version (0 until it has answered).
    int majorVersion() const { return majorVersion_; }
    // How XWayland shows X apps on these outputs, given the app's `screens`.
    DesktopProfile::XScaling xScaling(const std::vector<ScreenMap::Screen>& screens) const;

    // An enabled output: its name, logical rectangle and scale.
    struct Scaled {
        QString name;
        QRect logical;
        double scale = 1;
    };
    // The outputs in KWin's support information (its "Screen <n>:" sections, each with "Name:",
    // "Enabled:", "Geometry: x,y,wxh" and "Scale:"); disabled ones left out.
    static std::vector<Scaled> scaledOutputs(const QString& supportInformation);
    // Those outputs in device pixels.
    static std::vector<ScreenMap::Output> parse(const QString& supportInformation);
    // The major version in the support information's "KWin version: x.y.z" (0 when none).
    static int majorVersionIn(const QString& supportInformation);

private:
    QDBusConnection bus_;
    std::vector<Scaled> scaled_;
    std::vector<ScreenMap::Output> outputs_;
    int majorVersion_ = 0;
};

} // namespace meterly::ui
