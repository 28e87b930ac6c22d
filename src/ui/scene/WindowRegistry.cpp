#include "ui/scene/WindowRegistry.hpp"

#include "desktop/WindowScreen.hpp"
#include "ui/scene/WindowFit.hpp"
#include "ui/theme/AppIcon.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/BoundedScrollArea.hpp"
#include "ui/widgets/PlainText.hpp"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QScopedValueRollback>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWindow>

namespace meterly::ui {

namespace {

// Until a window manager has framed one of the windows: a title bar of two lines of text and
// thin borders, about what the common ones draw.
QMargins guessedFrame() {
    const int title = 2 * QFontMetrics(QApplication::font()).height();
    return QMargins(4, title, 4, 4);
}

} // namespace

WindowRegistry::~WindowRegistry() {
    for (auto& [id, entry] : entries_) {
        delete entry.window.data();
    }
}

void WindowRegistry::add(const std::string& id, const QString& title, ContentFactory content) {
    auto& entry = entries_[id];
    entry.title = title;
    entry.content = std::move(content);
}

bool WindowRegistry::contains(const std::string& id) const {
    return entries_.contains(id);
}

QWidget* WindowRegistry::window(const std::string& id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.window.data();
}

QWidget* WindowRegistry::make(Entry& entry, const std::string& id) {
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(entry.title);
    window->setWindowIcon(AppIcon::icon());
    window->setObjectName(QString::fromStdString(id));
    auto* column = new QVBoxLayout(window);
    // Only as large as its content (up to its screen): the window cannot be resized past it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // Never narrower than a readable line, whatever the content.
    const auto margins = column->contentsMargins();
    column->addSpacerItem(new QSpacerItem(minimumWidth - margins.left() - margins.right(), 0,
                                          QSizePolicy::Fixed, QSizePolicy::Fixed));
    auto* line = PlainText::label(window);
    line->setWordWrap(true);
    Typography::style(line, Typography::caption(), Palette::current().orangeText);
    line->hide();
    column->addWidget(line);
    QWidget* content = entry.content ? entry.content() : nullptr;
    auto* body = new BoundedScrollArea(content != nullptr ? content : new QWidget);
    column->addWidget(body);
    entry.window = window;
    entry.notice = line;
    entry.body = body;
    window->installEventFilter(this);
    return window;
}

QWidget* WindowRegistry::open(const std::string& id, std::optional<QString> notice) {
    auto found = entries_.find(id);
    if (found == entries_.end()) {
        return nullptr;
    }
    Entry& entry = found->second;
    const bool fresh = entry.window == nullptr;
    QWidget* window = fresh ? make(entry, id) : entry.window.data();
    entry.notice->setText(notice.value_or(QString()));
    entry.notice->setVisible(notice.has_value());
    QMargins frame = frame_.value_or(guessedFrame());
    if (window->isVisible()) {
        frame = frameOf(*window).value_or(frame);
    }
    fit(entry, frame, fresh);
    entry.placing = fresh;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void WindowRegistry::fit(Entry& entry, const QMargins& frame, bool centre) {
    if (fitting_) {
        return;
    }
    const QScopedValueRollback busy(fitting_, true);
    QWidget* window = entry.window;
    const std::vector<Screen> screens = surroundings_.screens();
    std::optional<Screen> screen;
    if (!centre && window->isVisible()) {
        screen = WindowScreen::holding(window->frameGeometry().center(), screens);
    }
    if (!screen) {
        const auto panel = surroundings_.panel ? surroundings_.panel() : std::nullopt;
        const auto pointer = surroundings_.pointer ? surroundings_.pointer() : std::nullopt;
        screen = WindowScreen::choose(screens, surroundings_.desktop, panel, pointer);
    }
    if (!screen) {
        window->adjustSize();
        return;
    }
    const QRect area =
        WindowFit::inside(WindowScreen::windowArea(*screen, surroundings_.desktop), screen->ratio);
    const QSize room = WindowFit::largest(area, frame);
    const QMargins margins = window->layout()->contentsMargins();
    // The body first gets all the room inside the window's margins, then gives back what the
    // notice line above it takes.
    QSize bound(room.width() - margins.left() - margins.right(),
                room.height() - margins.top() - margins.bottom());
    entry.body->setBound(bound);
    window->layout()->activate();
    if (window->height() > room.height()) {
        bound.rheight() -= window->height() - room.height();
        entry.body->setBound(bound);
        window->layout()->activate();
    }
    // A shown window is placed by its own top-left, inside `frame`: what Qt last measured of
    // the frame may be one the window manager has since replaced.
    const QPoint inside(frame.left(), frame.top());
    std::optional<QPoint> current;
    if (!centre) {
        current = window->geometry().topLeft() - inside;
    }
    const QRect place = WindowFit::place(window->size(), frame, area, current);
    if (!window->isVisible()) {
        // By its frame, which the window manager puts there when it shows the window (always
        // before the first showing: a window the app never placed the window manager places).
        if (centre || window->frameGeometry().topLeft() != place.topLeft()) {
            window->move(place.topLeft());
        }
    } else if (window->geometry().topLeft() != place.topLeft() + inside) {
        window->setGeometry(QRect(place.topLeft() + inside, window->size()));
    }
}

std::optional<QMargins> WindowRegistry::frameOf(const QWidget& window) const {
    return surroundings_.frame ? surroundings_.frame(window) : std::nullopt;
}

WindowRegistry::Entry* WindowRegistry::entryOf(QObject* window) {
    for (auto& [id, entry] : entries_) {
        if (entry.window == window) {
            return &entry;
        }
    }
    return nullptr;
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) {
        Entry* entry = entryOf(watched);
        QWindow* handle = entry != nullptr ? entry->window->windowHandle() : nullptr;
        if (entry != nullptr && entry->placing && handle != nullptr && entry->window->isVisible()) {
            // Once the window manager has framed the window, it is fitted to that frame,
            // centred as on opening, and from then on it is the user's to move. Where the window
            // manager puts it while it makes the frame is not where the window goes: mutter
            // reparents it into a frame that first stands at the screen's corner.
            if (const auto frame = frameOf(*entry->window)) {
                frame_ = *frame;
                entry->placing = false;
                fit(*entry, *frame, true);
            } else if (handle->frameMargins().isNull()) {
                // No frame yet (or no window manager): kept inside its screen as it grows.
                fit(*entry, frame_.value_or(guessedFrame()), false);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace meterly::ui
