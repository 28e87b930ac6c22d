#pragma once

#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace meterly::ui {

// A window of a client of its own that takes or gives up the tray selection of screen 0.
class XTrayOwner {
public:
    explicit XTrayOwner(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {}
    ~XTrayOwner() { xcb_disconnect(connection_); }

    void take() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, atom(), XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    // The tray host's window goes away (the host quits or crashes).
    void destroy() {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom() {
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : XCB_NONE;
        std::free(reply);
        return found;
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_NONE;
};

} // namespace meterly::ui
