#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly::ui {

// The one place that knows the desktops: what the app can see of the session it runs in (the
// display it reaches, the X window manager's name, the tray host's process) turned into what the
// tray item and the popover do there. Plain values, so that each desktop is a row of a table.
class DesktopProfile {
public:
    // What the app sees when it starts.
    struct Seen {
        // Qt runs on an X display.
        bool x11 = false;
        // A Wayland session is there (WAYLAND_DISPLAY set): with `x11`, the app is on XWayland.
        bool wayland = false;
        // The name the X window manager gives itself (empty when none or not on X).
        std::string windowManager;
    };

    // The compositor behind an XWayland display, by its window manager's name.
    enum class Compositor { none, gnome, kde, wlroots, other };

    // What the point a tray host passes with a click is measured in.
    enum class PointUnits {
        // The X root window's pixels (X11 panels).
        xRoot,
        // GTK's logical pixels on X: the X root's divided by GTK's window scale (a GTK panel's
        // tray, such as xfce4-panel's, at Xfce's window scaling 2).
        gtkLogicalPixels,
        // Mutter's stage (GNOME Shell's extension), which XWayland's root follows: device
        // pixels in its physical layout, logical ones in its logical layout.
        stage,
        // The device pixels of the compositor's outputs, each from its logical top-left
        // (Plasma on Wayland).
        outputDevicePixels,
        // The compositor's logical pixels, which XWayland's root is when the compositor scales
        // X apps itself (Plasma on Wayland with "Legacy applications: scaled by the system").
        outputLogicalPixels,
        // Nothing about the screen (waybar passes a point inside its own bar).
        none,
    };

    // How the popover window behaves.
    enum class PopoverMode {
        // An X popup with a pointer grab: closes on any click elsewhere (plain X11).
        popup,
        // A frameless tool window that takes the keyboard and closes on Escape and when it
        // loses focus (XWayland, where a grab sees no clicks on other clients).
        focusedTool,
        // As `focusedTool`, but bypassing a window manager that would not leave it where it is
        // put (wlroots' XWayland centres managed windows).
        unmanagedTool,
    };

    // How XWayland shows X apps on the compositor's scaled outputs.
    enum class XScaling {
        // Not known yet, or no output is scaled (both ways then measure alike).
        unknown,
        // The apps scale themselves: XWayland's root is in the outputs' device pixels.
        byApps,
        // The compositor scales them: XWayland's root is its logical layout.
        bySystem,
    };
    // A rectangle in whole pixels.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Area&) const = default;
    };
    // A compositor's output: its logical rectangle and its scale.
    struct ScaledOutput {
        Area logical;
        double scale = 1;
    };

    static DesktopProfile of(const Seen& seen);

    // How XWayland scales, from the compositor's outputs and XWayland's screens (their
    // rectangles in the X root): by the system when the X root holds a scaled output at its
    // logical size, by the apps when it holds one at another size.
    static XScaling xScalingOf(const std::vector<ScaledOutput>& outputs,
                               const std::vector<Area>& xRootScreens);

    // What is known of Plasma's tray, whose points follow a setting of its own.
    struct PlasmaTray {
        // KWin's (and so Plasma's) major version; 0 while KWin has not answered.
        int majorVersion = 0;
        // Whether the tray multiplies its points by the output's scale: kdeglobals' [KScreen]
        // XwaylandClientsScale, true where no file sets it; none until it was read. Plasma 6's
        // KWin scales XWayland by the same setting, 5.27's by kwinrc's [Xwayland] Scale alone,
        // so that 5.27's tray passes device pixels while KWin scales X apps (its default).
        std::optional<bool> scalesPoints;
    };

    // What a click point of the host process `host` (as /proc/<pid>/comm names it) means, where
    // XWayland scales as `scaling` says.
    PointUnits pointUnits(std::string_view host, XScaling scaling, const PlasmaTray& plasma) const;
    // The same with nothing known of Plasma's tray yet.
    PointUnits pointUnits(std::string_view host, XScaling scaling = XScaling::unknown) const;

    // How far, in logical pixels, panels are drawn beyond the room they reserve into the part
    // of the screen left free, under KWin of major version `kwinMajorVersion` (0 while not
    // known): Plasma 6's panels float, lifted off the screen's edge while the room they reserve
    // stays against it.
    int panelOverhang(int kwinMajorVersion) const;

    Compositor compositor = Compositor::none;
    // Whether the pointer's position can be read (not on XWayland, whose pointer stays where it
    // last was over one of the app's own windows).
    bool pointerReadable = true;
    PopoverMode popoverMode = PopoverMode::popup;
    // Whether a clear window round the open popover catches clicks that the compositor takes on
    // its own surfaces without moving the focus (GNOME Shell's top bar and bare desktop).
    bool catchesClicksOutside = false;
    // Whether the popover's loss of the X focus is a click elsewhere. Not where the window
    // manager takes the focus back as soon as a window that bypasses it takes it (wlroots'
    // XWayland): there the popover would close by itself moments after opening, and the
    // catchers and Escape close it instead.
    bool focusLossClosesPopover = true;
    // Where the part of each screen that panels leave free is known from.
    enum class WorkArea {
        // The X window manager's: each monitor's where it tells them one by one, else the
        // screens' own (the X work area panels reserve, known to Qt with one monitor only).
        screens,
        // sway's IPC: wlroots' XWayland has no work area, and its bars reserve their room
        // with the compositor only.
        swayIpc,
    };
    WorkArea workArea = WorkArea::screens;
    // Whether the window manager puts the app's windows in the middle of their whole screen,
    // whatever place they ask for (sway floats a window of fixed size centred on its output,
    // bars or not): a window then fits only the part of the free area that lies as far from
    // each edge of the screen as from the opposite one.
    bool centresWindowsOnScreen = false;

    // Whether the tray item's menu shows its items to the host process `host`, given GNOME
    // Shell's major version (0 when no shell answered). GNOME Shell's AppIndicator extension
    // shows an item's menu for a plain click. From GNOME 45 on it then sends no Activate (only a
    // double click does), so the menu is the one way a single click reaches the app; before, it
    // opened the menu on the press and sent Activate on the release of the same click, so it is
    // given an empty menu, which it never opens. Other hosts show the menu on a right click only.
    bool itemMenuShown(std::string_view host, int gnomeShellMajor) const;
    // Whether the host `host` rebuilds the whole menu as it opens after changes it was told of
    // while the menu was closed: GNOME Shell's AppIndicator extension keeps them until then, and
    // then fetches every item again and replaces each one, which leaves the open menu deaf to
    // the keyboard (Down and Return choose nothing). Such a host is told of changes while it
    // has the menu open only.
    static bool rebuildsItemMenuOnOpening(std::string_view host);
    // The first GNOME Shell whose AppIndicator extension takes a single click to the menu.
    static constexpr int firstShellWithClicksThroughMenu = 45;

    bool operator==(const DesktopProfile&) const = default;

    // The tray host that GNOME Shell's AppIndicator extension runs in (its /proc/<pid>/comm).
    static constexpr std::string_view gnomeShellHost = "gnome-shell";

    // Whether the tray host `host` shows an item's tooltip by its title alone: lxqt-panel shows
    // nothing of the tooltip's text, so there the reading goes into the title.
    static bool showsToolTipTitleOnly(std::string_view host);

    // Whether the item answers the host `host`'s Activate call as a cancelled call. GNOME
    // Shell's extension sends a plain click as Activate only until an item has answered one;
    // from then on it waits for double clicks, as it does for items with a menu. An answer that
    // it reads as a cancelled call keeps it sending every click.
    static bool answersActivateAsCancelled(std::string_view host);

    // Whether a host's points in `units` can be taken through the X root's monitors while the
    // compositor has not told its own yet: mutter's stage is XWayland's root, which follows it.
    static bool xRootStandsInFor(PointUnits units);

    // Whether the tray host `host` is a GTK program (its points in GTK's logical pixels).
    static bool gtkHost(std::string_view host);

    // The window managers' names, as their XWayland displays give them.
    static constexpr std::string_view mutterWindowManager = "GNOME Shell";
    static constexpr std::string_view kwinWindowManager = "KWin";
    static constexpr std::string_view wlrootsWindowManager = "wlroots wm";
};

} // namespace meterly::ui
