#include "desktop/PointerFinder.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace meterly::ui {

// One clear window over a screen (but its last row: a window the size of a monitor counts as
// full-screen and hides the desktop's bar) that tells of the first pointer event on it.
class PointerCover : public QWidget {
public:
    explicit PointerCover(std::function<void(QPoint)> seen)
        : QWidget(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::Tool),
          seen_(std::move(seen)) {
        setObjectName(QStringLiteral("meterly.pointer"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);
    }

    void cover(QScreen* screen) {
        if (this->screen() != screen) {
            setScreen(screen);
        }
        setGeometry(screen->geometry().adjusted(0, 0, 0, -1));
        show();
    }

protected:
    // Not the crossing the X server makes up as the window appears under its own idea of the
    // pointer (stale on XWayland): the motion that follows once the compositor says where the
    // pointer is.
    void mouseMoveEvent(QMouseEvent* event) override { seen_(event->globalPosition().toPoint()); }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        seen_(event->globalPosition().toPoint());
    }

private:
    std::function<void(QPoint)> seen_;
};

PointerFinder::PointerFinder(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

PointerFinder::~PointerFinder() = default;

void PointerFinder::find(std::function<void(std::optional<QPoint> pointer)> done) {
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1) {
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    while (covers_.size() < static_cast<std::size_t>(screens.size())) {
        covers_.push_back(
            std::make_unique<PointerCover>([this](QPoint pointer) { finish(pointer); }));
    }
    for (qsizetype i = 0; i < screens.size(); ++i) {
        covers_[static_cast<std::size_t>(i)]->cover(screens[i]);
    }
    timer_->start(patience);
}

void PointerFinder::finish(std::optional<QPoint> pointer) {
    if (waiting_.empty()) {
        return;
    }
    timer_->stop();
    for (const auto& cover : covers_) {
        cover->hide();
    }
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& done : waiting) {
        done(pointer);
    }
}

} // namespace meterly::ui
