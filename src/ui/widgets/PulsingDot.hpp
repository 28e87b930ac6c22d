#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>

namespace meterly::ui {

// A small coloured dot whose opacity breathes from 1.0 to 0.35 and back, 0.9 s each way eased
// in and out, once it is on screen. A slow fade of a few pixels needs no more than ten
// frames a second, so it is drawn at that pace rather than at the animation rate of the
// toolkit, and only when its opacity moved: an open window with a dot in it stays cheap.
class PulsingDot : public QWidget {
    Q_OBJECT
public:
    // The time between two frames while it breathes (10 frames a second).
    static constexpr std::chrono::milliseconds frameInterval{100};
    // One breath: down and back up.
    static constexpr std::chrono::milliseconds period{1800};

    PulsingDot(double diameter, QWidget* parent = nullptr);

    // The opacity `elapsed` after the dot came on screen: 1.0, then 0.35 at 0.9 s, then 1.0 at
    // 1.8 s, and so on; each swing eases in and out.
    static double opacityAt(std::chrono::milliseconds elapsed);

    void setColour(const QColor& colour);
    const QColor& colour() const { return colour_; }
    double opacity() const { return opacity_; }
    bool isPulsing() const { return frames_.isActive(); }
    // Moves the breath on to `elapsed` after it started; repaints only when the drawn opacity
    // changes. Called by the dot's own timer.
    void advance(std::chrono::milliseconds elapsed);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    double diameter_;
    QColor colour_;
    double opacity_ = 1.0;
    QBasicTimer frames_;
    QElapsedTimer since_;
};

} // namespace meterly::ui
