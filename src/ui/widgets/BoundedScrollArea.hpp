#pragma once

#include <QScrollArea>
#include <QSize>

namespace meterly::ui {

// A scroll area as large as its content up to a bound, past which the content scrolls. A window
// whose content sits in one follows the content's size and never grows past its screen.
class BoundedScrollArea : public QScrollArea {
public:
    explicit BoundedScrollArea(QWidget* content, QWidget* parent = nullptr);

    // The largest size the area takes (its content's own size when that is smaller).
    void setBound(const QSize& bound);
    // What the content asks for: its size hint, at its width when its height follows the width.
    QSize contentSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    QSize bound_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

} // namespace meterly::ui
