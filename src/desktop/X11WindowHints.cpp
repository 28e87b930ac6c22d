/*
 * Reads and writes EWMH hints on the app's own X windows through X11Properties: the frame the
 * window manager puts round a window, the startup notification id, the window manager's name, and
 * the skip-taskbar and skip-pager states. Each function does nothing, or returns none or empty,
 * when there is no X connection or a needed atom cannot be had. settledFrame() checks Qt's
 * measured frame against the window manager's _NET_FRAME_EXTENTS and returns a frame only where
 * they match.
 */
#include "desktop/X11WindowHints.hpp"

#include "desktop/X11Properties.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace meterly::ui {
namespace {

// Whether the window manager tells the frames of windows: _NET_FRAME_EXTENTS among the root's
// _NET_SUPPORTED atoms.
bool framesTold(xcb_connection_t* connection, xcb_atom_t extents) {
    const xcb_window_t root = X11Properties::root(connection);
    const xcb_atom_t supported = X11Properties::atom(connection, "_NET_SUPPORTED");
    if (root == XCB_WINDOW_NONE || supported == XCB_ATOM_NONE) {
        return false;
    }
    // At most 1024 atoms are read from the root's list.
    const auto atoms = X11Properties::cardinals(connection, root, supported, XCB_ATOM_ATOM, 1024);
    return std::find(atoms.begin(), atoms.end(), extents) != atoms.end();
}

bool surrounds(const QMargins& frame) {
    // All-zero margins count as no frame, and so does any negative side.
    return !frame.isNull() && frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 &&
           frame.bottom() >= 0;
}

} // namespace

std::optional<QMargins> X11WindowHints::settledFrame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (handle == nullptr || !window.isVisible()) {
        return std::nullopt;
    }
    const QMargins measured = handle->frameMargins();
    if (!surrounds(measured)) {
        return std::nullopt;
    }
    xcb_connection_t* connection = X11Properties::connection();
    const xcb_atom_t extents = connection != nullptr
                                   ? X11Properties::atom(connection, "_NET_FRAME_EXTENTS")
                                   : xcb_atom_t{XCB_ATOM_NONE};
    if (extents == XCB_ATOM_NONE || !framesTold(connection, extents)) {
        // Without the hint, Qt's measure is all there is to go by.
        return measured;
    }
    // Left, right, top, bottom.
    const auto told = X11Properties::cardinals(
        connection, static_cast<xcb_window_t>(handle->winId()), extents, XCB_ATOM_CARDINAL, 4);
    // A missing or short _NET_FRAME_EXTENTS on the window gives none.
    if (told.size() != 4) {
        return std::nullopt;
    }
    // In the X server's pixels; Qt's are larger by the window's ratio.
    const qreal ratio = handle->devicePixelRatio();
    const auto qtPixels = [ratio](std::uint32_t length) { return qRound(length / ratio); };
    // Example: told 4, 4, 60, 4 at a ratio of 2 gives left 2, top 30, right 2 and bottom 2. A told
    // 3 would round 1.5 up to 2.
    const QMargins frame(qtPixels(told[0]), qtPixels(told[2]), qtPixels(told[1]),
                         qtPixels(told[3]));
    // Only a frame on which Qt's measure and the window manager's extents agree is returned.
    if (frame != measured) {
        return std::nullopt;
    }
    return frame;
}

void X11WindowHints::setStartupId(QWidget& window, const QByteArray& id) {
    xcb_connection_t* connection = X11Properties::connection();
    if (connection == nullptr) {
        return;
    }
    const xcb_atom_t name = X11Properties::atom(connection, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = X11Properties::atom(connection, "UTF8_STRING");
    if (name == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
        return;
    }
    // Replaces any earlier id with the bytes of `id` as an 8-bit UTF8_STRING. winId() gives the
    // widget a native window if it has none yet.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), name, utf8, 8,
                        static_cast<std::uint32_t>(id.size()), id.constData());
    // Flushed so the request reaches the server now rather than with Qt's next flush.
    xcb_flush(connection);
}

std::string X11WindowHints::windowManagerName() {
    xcb_connection_t* connection = X11Properties::connection();
    if (connection == nullptr) {
        return {};
    }
    const xcb_atom_t check = X11Properties::atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t name = X11Properties::atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = X11Properties::atom(connection, "UTF8_STRING");
    const xcb_window_t root = X11Properties::root(connection);
    if (root == XCB_WINDOW_NONE || check == XCB_ATOM_NONE || name == XCB_ATOM_NONE) {
        return {};
    }
    // An EWMH window manager sets its own name on the check window that the root names.
    const xcb_window_t manager = X11Properties::window(connection, root, check);
    if (manager == XCB_WINDOW_NONE) {
        return {};
    }
    // Reads at most 64 units, so a name longer than 256 bytes comes back cut short.
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, manager, name, utf8, 0, 64), nullptr);
    std::string found;
    if (reply != nullptr) {
        found.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return found;
}

void X11WindowHints::keepOutOfTaskbars(QWidget& window) {
    xcb_connection_t* connection = X11Properties::connection();
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = X11Properties::atom(connection, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 2> skip = {
        X11Properties::atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        X11Properties::atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    // Both atoms are needed. The pair is then appended after any states already on the window, and
    // a second call appends the pair again.
    if (state == XCB_ATOM_NONE || skip[0] == XCB_ATOM_NONE || skip[1] == XCB_ATOM_NONE) {
        return;
    }
    // Qt keeps the states it does not set itself when it maps the window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(skip.size()), skip.data());
    xcb_flush(connection);
}

} // namespace meterly::ui
