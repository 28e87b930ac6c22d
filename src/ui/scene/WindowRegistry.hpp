#pragma once

#include "desktop/DesktopProfile.hpp"
#include "desktop/Screen.hpp"
#include "desktop/X11WindowHints.hpp"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;

namespace meterly::ui {

class BoundedScrollArea;

// The app's windows by identifier ("meterly.setup", "meterly.settings"). A window is made on
// first opening from its registered content and kept; opening it again brings it to the front.
// Each window can carry a notice line above its content (such as "no tray on this desktop").
// A window is as large as its content and never larger than the work area of its screen, title
// bar and borders included: past that, the content scrolls. Which screen that is and what part
// of it is free, the desktop tells (see WindowScreen).
class WindowRegistry : public QObject {
public:
    static constexpr const char* setupID = "meterly.setup";
    static constexpr const char* settingsID = "meterly.settings";
    static constexpr int minimumWidth = 380;

    // Makes the window's content; the registry owns what it returns.
    using ContentFactory = std::function<QWidget*()>;

    WindowRegistry() = default;
    ~WindowRegistry() override;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // What the registry asks of the desktop.
    struct Surroundings {
        // Whether the pointer can be read, and whether the window manager centres windows.
        DesktopProfile desktop;
        // The app's screens, the primary first, each with the part that panels leave free.
        std::function<std::vector<Screen>()> screens = &qtScreens;
        // A point on the tray's panel (where its icon was last clicked), when known.
        std::function<std::optional<QPoint>()> panel;
        // The frame the window manager has put round a shown window, once it is done.
        std::function<std::optional<QMargins>(const QWidget&)> frame =
            &X11WindowHints::settledFrame;
        // Where the pointer is, where it can be read at once (none when not set).
        std::function<std::optional<QPoint>()> pointer;
    };
    // Called before the first window opens; by default plain X11 with Qt's screens.
    void setSurroundings(Surroundings surroundings) { surroundings_ = std::move(surroundings); }

    // Registers (or replaces, for windows not yet made) the window `id` with its title.
    void add(const std::string& id, const QString& title, ContentFactory content);
    bool contains(const std::string& id) const;

    // Opens the window `id` and brings it to the front: the first time centred in the work area
    // of the screen the user is on (WindowScreen), later where it was, in both cases inside the
    // work area of its screen. A notice shows above its content (none hides an earlier one).
    // Returns the window, or nullptr for an identifier nobody registered.
    QWidget* open(const std::string& id, std::optional<QString> notice = std::nullopt);

    // The window when it has been made, else nullptr.
    QWidget* window(const std::string& id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QString title;
        ContentFactory content;
        QPointer<QWidget> window;
        QPointer<QLabel> notice;
        QPointer<BoundedScrollArea> body;
        // From opening until the window manager has framed the window: its size and place
        // follow the frame as it becomes known.
        bool placing = false;
    };

    QWidget* make(Entry& entry, const std::string& id);
    // Sizes the window to fit its screen's work area with `frame` around it and puts it inside;
    // centred when `centre`.
    void fit(Entry& entry, const QMargins& frame, bool centre);
    Entry* entryOf(QObject* window);
    std::optional<QMargins> frameOf(const QWidget& window) const;

    Surroundings surroundings_;
    std::map<std::string, Entry, std::less<>> entries_;
    // The frame the window manager last put around one of the windows: the best guess for the
    // next window before the window manager has framed it.
    std::optional<QMargins> frame_;
    // Set while fit() moves or sizes a window: the events that brings are its own.
    bool fitting_ = false;
};

} // namespace meterly::ui
