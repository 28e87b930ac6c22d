#pragma once

#include <cstdint>
#include <vector>
#include <xcb/xcb.h>

namespace meterly::ui {

// Properties of X windows read over the app's own connection to the X server. Each read waits
// for the server's answer, which a local server gives at once.
class X11Properties {
public:
    X11Properties() = delete;

    // The app's connection to the X server; null outside X11.
    static xcb_connection_t* connection();
    // The root window of the app's X screen; none when the server names no screen.
    static xcb_window_t root(xcb_connection_t* connection);
    // The atom named `name`; none when it cannot be had.
    static xcb_atom_t atom(xcb_connection_t* connection, const char* name);
    // The first window named by a WINDOW property of `window`; none when it is not set.
    static xcb_window_t window(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name);
    // The first `most` 32-bit values of the property `name` of `window` when it has the type
    // `type`; empty when it is not set.
    static std::vector<std::uint32_t> cardinals(xcb_connection_t* connection, xcb_window_t window,
                                                xcb_atom_t name, xcb_atom_t type,
                                                std::uint32_t most);
    // The first `most` bytes of the 8-bit property `name` of `window`, of any type; empty when
    // it is not set.
    static std::vector<std::uint8_t> bytes(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t name, std::uint32_t most);
    // The window that owns the selection `name`; none when no one does.
    static xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t name);
};

} // namespace meterly::ui
