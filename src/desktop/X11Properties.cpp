/*
 * Thin wrappers over xcb requests on the connection that Qt's X11 platform holds. Each one sends a
 * single request, blocks on its reply and frees that reply with free(), as xcb requires. A failed
 * request gives a null reply, which each wrapper turns into none or an empty result, so callers
 * only check the returned value. connection() and atom() come first, before any of the property
 * reads.
 */
#include "desktop/X11Properties.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>

namespace meterly::ui {

xcb_connection_t* X11Properties::connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Qt gives out the X11 interface only when it runs on the xcb platform.
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t X11Properties::root(xcb_connection_t* connection) {
    // Takes the first screen that the server's setup lists.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen != nullptr ? screen->root : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t X11Properties::atom(xcb_connection_t* connection, const char* name) {
    // With only_if_exists set to 0, the server creates the atom when it does not have it yet, so
    // none comes only from a failed request.
    auto* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
}

xcb_window_t X11Properties::window(xcb_connection_t* connection, xcb_window_t window,
                                   xcb_atom_t name) {
    // Asks for one 32-bit unit of type WINDOW. When the property has another type, the server
    // sends back no value, hence the checks on type and length.
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t found = XCB_WINDOW_NONE;
    if (reply != nullptr && reply->type == XCB_ATOM_WINDOW &&
        xcb_get_property_value_length(reply) >= 4) {
        std::memcpy(&found, xcb_get_property_value(reply), sizeof found);
    }
    std::free(reply);
    return found;
}

std::vector<std::uint32_t> X11Properties::cardinals(xcb_connection_t* connection,
                                                    xcb_window_t window, xcb_atom_t name,
                                                    xcb_atom_t type, std::uint32_t most) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, most), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The value length is counted in bytes, so 12 bytes give three values.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<std::uint8_t> X11Properties::bytes(xcb_connection_t* connection, xcb_window_t window,
                                               xcb_atom_t name, std::uint32_t most) {
    // The length is counted in 32-bit units.
    auto* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, (most + 3) / 4),
        nullptr);
    // Asking for 5 bytes requests 2 units, so up to 8 bytes can come back.
    std::vector<std::uint8_t> values;
    // Any type is accepted, but only 8-bit data is read.
    if (reply != nullptr && reply->format == 8) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return values;
}

xcb_window_t X11Properties::selectionOwner(xcb_connection_t* connection, xcb_atom_t name) {
    auto* reply = xcb_get_selection_owner_reply(connection,
                                                xcb_get_selection_owner(connection, name), nullptr);
    // A selection with no owner answers with XCB_WINDOW_NONE.
    const xcb_window_t owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return owner;
}

} // namespace meterly::ui
