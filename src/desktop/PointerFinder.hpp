#pragma once

#include <QObject>
#include <QPoint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace meterly::ui {

class PointerCover;

// Where the pointer is on XWayland, which knows it only while it is over one of the app's own
// windows: a clear window over each screen (above the compositor's own bar, as the popover's
// outside-click catcher is) shown until the first pointer event on one of them tells the
// position, or until `patience` has passed with none. The compositor tells a window that
// appears under a resting pointer at once; a menu of its own that still holds the pointer
// tells it as soon as it closes.
class PointerFinder : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds patience{500};

    explicit PointerFinder(QObject* parent = nullptr);
    ~PointerFinder() override;

    // Calls `done` with the pointer in the app's coordinates, or none when no event came.
    void find(std::function<void(std::optional<QPoint> pointer)> done);

private:
    void finish(std::optional<QPoint> pointer);

    std::vector<std::unique_ptr<PointerCover>> covers_;
    QTimer* timer_;
    std::vector<std::function<void(std::optional<QPoint>)>> waiting_;
};

} // namespace meterly::ui
