#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace meterly::ui {

// Where an app window goes on its screen: its frame (title bar and borders included) wholly
// inside the screen's work area, the area the panels leave. Some window managers keep a window
// inside that area themselves and some (openbox) do not, so the app places its windows itself.
class WindowFit {
public:
    WindowFit() = delete;

    // The part of a screen's work area `area` (in Qt's pixels) that lies inside it on the device
    // too: at a fractional scale Qt's pixels round to device pixels either way, so a pixel at
    // each edge is left out.
    static QRect inside(const QRect& area, qreal devicePixelRatio);

    // The largest window (without its frame) whose frame fits `area`.
    static QSize largest(const QRect& area, const QMargins& frame);

    // The frame's place for a window of `size` (without its frame): centred in `area` when
    // `current` (the frame's top-left now) is none, else kept where it is; in both cases moved
    // just far enough to lie inside `area` (its top-left edge first when it is larger).
    static QRect place(const QSize& size, const QMargins& frame, const QRect& area,
                       std::optional<QPoint> current);
};

} // namespace meterly::ui
