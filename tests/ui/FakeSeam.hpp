#pragma once

// The desktop seam as a test sets it: Qt's own screens unless told others, hosts' points taken
// through the X root, and a pointer that is where the test says (none by default).
#include "desktop/DesktopSeam.hpp"
#include "desktop/TrayClickPoint.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace meterly::ui {

class FakeSeam : public DesktopSeam {
public:
    std::function<std::vector<Screen>()> screensGiven = &qtScreens;
    std::optional<QPoint> pointerAt;

    std::vector<Screen> screens() override { return screensGiven(); }
    TrayClick trayClick(QPoint point, const std::string&) override {
        auto all = screens();
        const HostPoint taken =
            TrayClickPoint::toApp(point, DesktopProfile::PointUnits::xRoot, {}, all);
        return {std::move(all), taken, pointerAt};
    }
    std::optional<QPoint> pointer() const override { return pointerAt; }
    void findPointer(std::function<void(std::optional<QPoint>)> done) override { done(pointerAt); }
};

} // namespace meterly::ui
