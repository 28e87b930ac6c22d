#include "desktop/X11WorkAreas.hpp"

#include "desktop/X11Properties.hpp"

#include <limits>
#include <string>

namespace meterly::ui {
namespace {

// Enough for every monitor a desktop has.
constexpr std::uint32_t mostValues = 4 * 64;

} // namespace

std::vector<QRect> X11WorkAreas::read() {
    xcb_connection_t* connection = X11Properties::connection();
    if (connection == nullptr) {
        return {};
    }
    const xcb_window_t root = X11Properties::root(connection);
    const xcb_atom_t current = X11Properties::atom(connection, "_NET_CURRENT_DESKTOP");
    if (root == XCB_WINDOW_NONE || current == XCB_ATOM_NONE) {
        return {};
    }
    // mutter sets no current desktop on XWayland's root: the first one then, as GTK reads it.
    const auto desktop = X11Properties::cardinals(connection, root, current, XCB_ATOM_CARDINAL, 1);
    const std::string name =
        "_GTK_WORKAREAS_D" + std::to_string(desktop.empty() ? 0 : desktop.front());
    const xcb_atom_t areas = X11Properties::atom(connection, name.c_str());
    if (areas == XCB_ATOM_NONE) {
        return {};
    }
    return parse(X11Properties::cardinals(connection, root, areas, XCB_ATOM_CARDINAL, mostValues));
}

std::vector<QRect> X11WorkAreas::parse(const std::vector<std::uint32_t>& values) {
    constexpr auto most = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    if (values.size() % 4 != 0) {
        return {};
    }
    std::vector<QRect> rects;
    for (std::size_t at = 0; at < values.size(); at += 4) {
        const std::uint32_t x = values[at];
        const std::uint32_t y = values[at + 1];
        const std::uint32_t width = values[at + 2];
        const std::uint32_t height = values[at + 3];
        if (width == 0 || height == 0 || x > most - width || y > most - height) {
            return {};
        }
        rects.emplace_back(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                           static_cast<int>(height));
    }
    return rects;
}

std::vector<ScreenMap::Screen> X11WorkAreas::withAreas(std::vector<ScreenMap::Screen> screens,
                                                       const std::vector<QRect>& areas) {
    // The window manager lists one area for each monitor, each within its monitor; Qt's screens
    // may list them in another order.
    for (auto& screen : screens) {
        const QRect root = ScreenMap::xRootRect(screen);
        for (const QRect& area : areas) {
            if (root.contains(area)) {
                screen.available = ScreenMap::fromXRoot(area, screen);
                break;
            }
        }
    }
    return screens;
}

} // namespace meterly::ui
