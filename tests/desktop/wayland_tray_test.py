#!/usr/bin/python3
"""The real meterly executable in a Wayland session of each kind (sway with waybar, GNOME Shell
with the AppIndicator extension, KDE Plasma), with clicks of a virtual pointer through the real
panels. Usage: wayland_tray_test.py --desktop sway|gnome|kde [unittest options]. The app and the
virtual pointer come from METERLY_EXECUTABLE and METERLY_WAYLAND_POINTER; with METERLY_SCREENSHOTS
set, the screenshot of the open popover is kept in that folder. Each measurement is printed as a
"measured:" line."""

import argparse
import json
import math
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import wayland_desktop as wd  # noqa: E402

KIND = None
POPOVER = "^Meterly$"
# Any window of the app other than the popover (the settings window with the no-tray notice, the
# setup window).
APP_WINDOWS = "Meterly|Settings"
# Another application's window (GNOME).
ELSEWHERE = "Elsewhere"
# The popover's width in logical pixels.
POPOVER_WIDTH = 240


def measured(text):
    print(f"measured: {KIND}: {text}", flush=True)


def gap(window, icon):
    """The distance in pixels between a window and the icon's rectangle (0 when they touch or
    overlap)."""
    x, y, width, height = icon
    dx = max(x - (window.x + window.width), window.x - (x + width), 0)
    dy = max(y - (window.y + window.height), window.y - (y + height), 0)
    return math.hypot(dx, dy)


class WaylandTrayTest(unittest.TestCase):
    def setUp(self):
        absent = wd.missing(KIND)
        if absent:
            self.skipTest("not installed: " + ", ".join(absent))
        self.status = wd.StatusServer()
        self.addCleanup(self.status.stop)

    def start(self, panel=True, **options):
        desktop = wd.WaylandDesktop(KIND, start_panel=panel, **options)
        self.addCleanup(desktop.stop)
        return desktop

    def only_on(self, kind):
        if KIND != kind:
            self.skipTest(f"a {kind} layout")

    def start_app(self, desktop, connected=True):
        return wd.start_app(desktop, os.environ["METERLY_EXECUTABLE"], self.status.port,
                            connected)

    def panel_band(self, desktop):
        # Where the tray sits: the top bar's right half (GNOME, waybar), Plasma's bottom panel's
        # (the whole of a short one at the left end, whose launchers are gone), waybar at the
        # bottom.
        width, height = desktop.first
        if KIND == "kde":
            if desktop.panel_script:
                return (0, height - 60, width, 60)
            return (width // 2, height - 60, width // 2, 60)
        if KIND == "sway" and desktop.bar == "bottom":
            return (width // 2, height - 34, width // 2, 34)
        return (width // 2, 0, width // 2, 34 * desktop.unit)

    def find_icon(self, desktop, name="icon.png", limit=10):
        shot = os.path.join(desktop.folder, name)
        self.icon_shot = name

        def look():
            desktop.screenshot(shot)
            return wd.green_box(shot, self.panel_band(desktop))

        # Found twice in the same place a second apart: a panel still laying out its icons
        # (or the reading still on its way) moves it. The time is that of the first sighting in
        # the place where it stays, so that the second look does not count.
        previous = [None, None]

        def settled():
            box = look()
            if box is not None and box == previous[0]:
                return box
            previous[:] = [box, time.monotonic()]
            time.sleep(1)
            return None

        box = wd.wait_until(settled, limit, 0)
        self.icon_seen_at = previous[1]
        return box

    def panel_top(self, desktop, icon, shot):
        """The first row of the panel drawn round the icon (a floating panel stands off the
        screen's edge and reaches beyond the room it reserves): going down a column just beside
        the icon from well above the panel, the first sharp change of colour."""
        x = max(icon[0] - 3 * desktop.unit, 0)
        top = max(icon[1] - 40 * desktop.unit, 0)
        _, _, rows = wd.read_png(shot, (x, top, 1, icon[1] - top))
        for y in range(1, len(rows)):
            if max(abs(a - b) for a, b in zip(rows[y][0], rows[y - 1][0])) > 24:
                return top + y
        return icon[1]

    def no_icon(self, desktop, what):
        """The failure message for a missing icon: what the watcher holds, and the panel's and
        the app's logs; the last screenshot is kept beside the build's test output."""
        kept = os.path.join(os.getcwd(), f"no-icon-{KIND}.png")
        try:
            wd.shutil.copy(os.path.join(desktop.folder, "icon.png"), kept)
        except OSError:
            kept = "none"
        return (f"{what}; items {desktop.registered_items()}; screenshot {kept}\n"
                f"panel: {desktop.log('panel.log')[-1500:]}\napp: {desktop.log('app.log')[-1500:]}")

    def logs(self, desktop, what):
        """A failure message with the tail of the app's and the panel's logs."""
        return (f"{what}\napp: {desktop.log('app.log')[-1500:]}\n"
                f"panel: {desktop.log('panel.log')[-800:]}")

    def popover(self, desktop, limit=5):
        """The popover once the user can see it. On sway an X window is mapped before sway
        draws it and gives it the keyboard: a key pressed in between goes elsewhere."""
        found = wd.wait_until(lambda: desktop.x_windows(POPOVER), limit)
        if not found:
            return None
        if KIND == "sway":
            wd.wait_until(lambda: desktop.drawn(found[0]), limit)
        return found[0]

    def closed(self, desktop, limit=3):
        return wd.wait_until(lambda: not desktop.x_windows(POPOVER), limit) is not None

    def test_a_click_opens_the_popover_beside_the_icon_and_every_way_out_closes_it(self):
        desktop = self.start()
        self.start_app(desktop)
        if KIND == "gnome":
            # Another application's window, there before the popover opens, away from the bare
            # desktop's click.
            desktop.spawn(["xmessage", "-title", ELSEWHERE, "-geometry", "360x160+60+560",
                           "Another application"], "elsewhere.log")
        icon = self.find_icon(desktop, limit=20)
        self.assertIsNotNone(icon, self.no_icon(desktop, "no icon in the panel"))
        centre = (icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)

        menu_shot = None
        if desktop.clicks_through_menu and os.environ.get("METERLY_SCREENSHOTS"):
            menu_shot = os.path.join(os.environ["METERLY_SCREENSHOTS"], f"wayland-{KIND}-menu.png")
        desktop.open_from_icon(*centre, menu_shot=menu_shot)
        if desktop.clicks_through_menu:
            # The menu the click shows tells the reading: both limits, what is left and when
            # each resets (the status server's 80 % and 70 % left), before "Open Meterly", which
            # the keyboard reached above.
            labels = desktop.item_menu_labels()
            measured(f"the item's menu: {labels}")
            self.assertRegex(" | ".join(labels),
                             r"^5 hours: 80% left, resets \d+:\d\d [AP]M \| "
                             r"Week: 70% left, resets \w+ \d+:\d\d [AP]M \| live \| .*Open Meterly$")
        popover = self.popover(desktop)
        self.assertIsNotNone(popover, "the first click opened no popover")
        measured(f"icon {icon}, popover {popover}, gap {gap(popover, icon):.0f} px")
        # Wholly on screen.
        self.assertGreaterEqual(popover.x, 0)
        self.assertGreaterEqual(popover.y, 0)
        self.assertLessEqual(popover.x + popover.width, desktop.width)
        self.assertLessEqual(popover.y + popover.height, desktop.height)
        if KIND == "sway":
            # waybar passes no usable point: the popover opens at the bar's corner, below it.
            self.assertGreaterEqual(popover.x + popover.width, desktop.width - 48)
            self.assertGreaterEqual(popover.y, 30)
            self.assertLessEqual(popover.y, 60)
        else:
            self.assertLessEqual(gap(popover, icon), 50)
            # Clear of the panel.
            if KIND == "kde":
                self.assert_clear_of_the_panel(desktop, icon, popover)
            else:
                self.assertGreaterEqual(popover.y, icon[1] + icon[3])
        # Drawn by now (a loaded machine may take a moment).
        time.sleep(1.5)
        shot = os.path.join(desktop.folder, f"popover-{KIND}.png")
        desktop.screenshot(shot)
        if os.environ.get("METERLY_SCREENSHOTS"):
            name = self.plasma_name(desktop) if KIND == "kde" else KIND
            wd.shutil.copy(shot, os.path.join(os.environ["METERLY_SCREENSHOTS"],
                                              f"wayland-{name}-popover.png"))
        self.check_not_an_application_window(desktop, popover)

        desktop.key("Escape")
        closed = self.closed(desktop)
        measured("Escape " + ("closes it" if closed else "leaves it open"))
        self.assertTrue(closed, "Escape left the popover open")

        if KIND == "sway":
            self.single_clicks_open_it(desktop, centre, 6)
        # Every single click opens or closes it (GNOME's extension once sent only the first;
        # GNOME 45+ opens it through the item's menu).
        for attempt in range(2):
            time.sleep(0.6)
            desktop.open_from_icon(*centre)
            self.assertIsNotNone(self.popover(desktop),
                                 self.logs(desktop, f"click {2 * attempt + 2} did not open it"))
            time.sleep(0.6)
            desktop.click(*centre)
            self.assertTrue(self.closed(desktop),
                            self.logs(desktop, f"click {2 * attempt + 3} did not close it"))
        measured("single clicks open and close it, four in a row")

        if KIND == "gnome":
            # A click into another application's window takes the focus: that closes it.
            time.sleep(0.6)
            desktop.open_from_icon(*centre)
            self.assertIsNotNone(self.popover(desktop))
            other = desktop.x_windows(f"^{ELSEWHERE}$")
            self.assertTrue(other, "the other application's window is not there")
            time.sleep(0.6)
            desktop.click(other[0].x + other[0].width // 2, other[0].y + other[0].height // 3)
            self.assertTrue(self.closed(desktop), "a click into another window left it open")
            measured("a click into another application's window closes it")
        # A moment later, as a person would (a focus loss right at opening is the panel's): a
        # click on the bare desktop, and on GNOME on an empty part of the top bar (the shell's
        # own surfaces, where a click moves no focus).
        elsewhere = [("the bare desktop", (desktop.width // 3, desktop.height // 2))]
        if KIND == "gnome":
            elsewhere.append(("the top bar", (desktop.width // 3, 12)))
        for place, point in elsewhere:
            time.sleep(0.6)
            desktop.open_from_icon(*centre)
            self.assertIsNotNone(self.popover(desktop),
                                 self.logs(desktop, f"the click before {place} opened nothing"))
            time.sleep(0.6)
            desktop.click(*point)
            self.assertTrue(self.closed(desktop), f"a click on {place} left the popover open")
            measured(f"a click on {place} closes it")

    def single_clicks_open_it(self, desktop, centre, rounds):
        """Round after round, one click on the icon opens the popover, and it stays open until
        it is closed, in turn by Escape, a click on the icon and a click on the bare desktop.
        (On sway the window manager takes the focus back from the popover moments after it
        opens: taken for a click elsewhere, that once closed it by itself and swallowed the next
        click.)"""
        ways = ("Escape", "a click on the icon", "a click on the bare desktop")
        for number in range(1, rounds + 1):
            way = ways[(number - 1) % len(ways)]
            # The next click comes as soon as a person's would, well within the time in which
            # a click is taken for the one that closed the popover.
            time.sleep(0.6)
            desktop.click(*centre)
            self.assertIsNotNone(self.popover(desktop),
                                 self.logs(desktop, f"round {number}: one click opened nothing"))
            # Nothing but the user closes it.
            time.sleep(1)
            self.assertTrue(desktop.x_windows(POPOVER),
                            self.logs(desktop, f"round {number}: it closed by itself"))
            if way == "Escape":
                desktop.key("Escape")
            elif way == "a click on the icon":
                desktop.click(*centre)
            else:
                desktop.click(desktop.width // 3, desktop.height // 2)
            self.assertTrue(self.closed(desktop),
                            self.logs(desktop, f"round {number}: {way} left it open"))
        measured(f"{rounds} of {rounds} single clicks opened it, each open until Escape, the "
                 "icon or the bare desktop closed it")

    def assert_clear_of_the_panel(self, desktop, icon, popover):
        """The popover ends above the panel as drawn (Plasma 6's floats above the room it
        reserves), seen in the screenshot the icon was found in."""
        panel = self.panel_top(desktop, icon, os.path.join(desktop.folder, self.icon_shot))
        measured(f"panel drawn from row {panel}, popover foot {popover.y + popover.height} "
                 f"(Plasma {desktop.plasma})")
        self.assertLessEqual(popover.y + popover.height, panel, "over the panel")

    def check_not_an_application_window(self, desktop, popover):
        """No taskbar, dash, overview or app menu entry for the popover."""
        if KIND == "sway":
            # Not managed at all: no entry in sway's tree, hence none in a taskbar.
            self.assertNotIn('"Meterly"', desktop.swaymsg("-t", "get_tree"))
            measured("popover not in sway's window tree (override-redirect)")
            return
        state = desktop.x_property(popover.id, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        if KIND == "gnome":
            # The shell's own view of running apps (the dash, the top bar's app menu) and of
            # windows (the overview).
            seen = desktop.shell_applications()
            self.assertNotIn("meterly", seen.lower())
            measured("no running application for the shell while the popover is open; "
                     "skip-taskbar and skip-pager set")
        else:
            measured("skip-taskbar and skip-pager set")

    def test_the_app_started_before_the_panel_shows_its_icon_once_the_panel_comes(self):
        desktop = self.start(panel=False)
        self.start_app(desktop)
        desktop.record_host_registrations()
        time.sleep(3)
        began = time.monotonic()
        desktop.start_panel()
        # The host has arrived once the panel's tray has told the watcher.
        host = wd.wait_until(desktop.host_arrived_at, 30, 0.1)
        self.assertIsNotNone(host, "no tray host came")
        registered = wd.wait_until(desktop.registered_items, 15, 0.1)
        self.assertTrue(registered, "the item never registered with the late watcher")
        registered_after = time.monotonic() - host
        icon = self.find_icon(desktop, limit=25)
        self.assertIsNotNone(icon, self.no_icon(desktop, "no icon in the late panel"))
        shown = self.icon_seen_at
        measured(f"item registered {registered_after:.1f} s and icon seen {shown - host:.1f} s "
                 f"after the tray host came ({host - began:.1f} s after the panel started)")
        # Registered with the watcher at once, and drawn by the host within 5 s of its coming.
        self.assertLess(registered_after, 5)
        self.assertLess(shown - host, 5, "the icon came later than 5 s after the host")
        # No window opened meanwhile (the no-tray notice waits its grace period, and closes when
        # a host arrives).
        time.sleep(1)
        self.assertEqual(desktop.x_windows(APP_WINDOWS), [])

        # The panel goes and comes back (GNOME turns the extension off while the screen is
        # locked): no window opens, and the icon comes back.
        desktop.stop_panel()
        time.sleep(3)
        self.assertEqual(desktop.x_windows(APP_WINDOWS), [], "a window opened with the panel gone")
        back = time.monotonic()
        desktop.start_panel()
        self.assertIsNotNone(self.find_icon(desktop, "back.png", limit=15),
                             "no icon once the panel came back")
        measured(f"panel gone 3 s and back: no window; icon back after "
                 f"{time.monotonic() - back:.1f} s")
        self.assertEqual(desktop.x_windows(APP_WINDOWS), [])


    # --- the layouts laptop users have: scaled screens, a second monitor, other tray items, a
    # bottom bar. Distances are told in logical pixels of the icon's screen.

    def open_beside_the_icon(self, desktop, name, limit=30):
        icon = self.find_icon(desktop, f"{name}.png", limit=limit)
        self.assertIsNotNone(icon, self.no_icon(desktop, f"{name}: no icon in the panel"))
        desktop.open_from_icon(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        popover = self.popover(desktop)
        self.assertIsNotNone(popover, f"{name}: the click opened no popover")
        distance = gap(popover, icon) / desktop.unit
        measured(f"{name}: icon {icon}, popover {popover}, gap {distance:.0f} logical px; "
                 f"app: {self.placement(desktop)}")
        width, height = desktop.first
        self.assertGreaterEqual(popover.x, 0)
        self.assertGreaterEqual(popover.y, 0)
        self.assertLessEqual(popover.x + popover.width, width)
        self.assertLessEqual(popover.y + popover.height, height)
        return icon, popover, distance

    def placement(self, desktop):
        lines = [line for line in desktop.log("app.log").splitlines()
                 if "the popover opens" in line]
        return lines[-1] if lines else "no placement logged"

    def keep(self, desktop, name):
        time.sleep(1.5)
        shot = os.path.join(desktop.folder, f"{name}.png")
        desktop.screenshot(shot)
        if os.environ.get("METERLY_SCREENSHOTS"):
            wd.shutil.copy(shot, os.path.join(os.environ["METERLY_SCREENSHOTS"], f"{name}.png"))

    def test_gnome_x2_laptop_beside_a_x1_monitor_settings_in_the_popover_opens(self):
        self.only_on("gnome")
        desktop = self.start(scale=2, second=(1920, 1080, 1))
        self.start_app(desktop)
        icon, popover, distance = self.open_beside_the_icon(desktop, "wayland-gnome-x2-monitor")
        self.assertLessEqual(distance, 50)
        self.assertGreaterEqual(popover.y, icon[1] + icon[3], "over the top bar")
        self.assertIn("opens from gnome-shell's menu at" if desktop.clicks_through_menu
                      else "opens at gnome-shell's point", self.placement(desktop))
        self.keep(desktop, "wayland-gnome-x2-monitor-popover")
        # Settings, in the popover's footer, takes the click (a catcher over the popover took
        # every click inside and closed it).
        desktop.click(popover.x + 30 * desktop.unit, popover.y + popover.height - 20 * desktop.unit)
        settings = self.settled_window(desktop, "^Settings$")
        self.assertIsNotNone(settings, "a click on Settings opened no settings window")
        self.keep(desktop, "wayland-gnome-x2-monitor-settings")
        # On the laptop, its frame clear of the top bar (the X work area, one rectangle round
        # both monitors, is no monitor's own).
        bar = self.top_bar_rows(desktop)
        frame = self.frame_rows(desktop, settings)
        measured(f"x2 laptop and x1 monitor: Settings opened {settings}, frame rows {frame}, "
                 f"top bar rows 0-{bar}")
        self.assertGreaterEqual(frame[0], bar, "under the top bar")
        self.assertLessEqual(frame[1], desktop.first[1], "past the laptop's bottom")
        self.assertLessEqual(settings.x + settings.width, desktop.first[0], "off the laptop")

    def test_gnome_x2_with_four_other_items_opens_beside_the_icon(self):
        self.only_on("gnome")
        desktop = self.start(scale=2)
        items = desktop.spawn(["/usr/bin/python3", desktop.copy_program(
            os.path.join(os.path.dirname(wd.__file__), "tray_items.py")), "4"], "items.log")
        self.assertIsNotNone(wd.wait_until(lambda: len(desktop.registered_items()) >= 4, 20),
                             "the other items did not register: " + desktop.log("items.log"))
        self.start_app(desktop)
        icon, popover, distance = self.open_beside_the_icon(desktop, "wayland-gnome-x2-items")
        self.assertLessEqual(distance, 50)
        self.assertGreaterEqual(popover.y, icon[1] + icon[3], "over the top bar")
        self.keep(desktop, "wayland-gnome-x2-items-popover")
        items.terminate()

    def test_sway_with_the_bar_at_the_bottom_opens_above_its_corner(self):
        self.only_on("sway")
        desktop = self.start(bar="bottom")
        self.start_app(desktop)
        icon, popover, _ = self.open_beside_the_icon(desktop, "wayland-sway-bottom-bar")
        # waybar passes no point: the corner by the bar, which sway alone knows of.
        bar_top = desktop.height - 30
        self.assertGreaterEqual(popover.x + popover.width, desktop.width - 8)
        above = bar_top - (popover.y + popover.height)
        measured(f"bottom bar: the popover's right edge {desktop.width - popover.x - popover.width}"
                 f" px from the screen's, its foot {above} px above the bar")
        self.assertGreaterEqual(above, 0, "over the bar")
        self.assertLessEqual(above, 4, "not at the bar")
        self.keep(desktop, "wayland-sway-bottom-bar-popover")
        centre = (icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        desktop.key("Escape")
        self.assertTrue(self.closed(desktop), "Escape left the popover open")
        time.sleep(0.6)
        desktop.click(*centre)
        self.assertIsNotNone(self.popover(desktop))
        time.sleep(0.6)
        desktop.click(desktop.width // 3, desktop.height // 2)
        self.assertTrue(self.closed(desktop), "a click on the bare desktop left it open")
        measured("bottom bar: Escape and a click on the bare desktop close it")
        self.single_clicks_open_it(desktop, centre, 3)

    def test_sway_scaled_and_beside_another_monitor_opens_at_the_bars_corner(self):
        self.only_on("sway")
        # A laptop at x2, alone and with a monitor at x1 to its right (a bar on each).
        for name, options in (("x2", {"scale": 2}),
                              ("x2-monitor", {"scale": 2, "second": (1920, 1080, 1)})):
            with self.subTest(layout=name):
                desktop = wd.WaylandDesktop(KIND, **options)
                try:
                    self.start_app(desktop)
                    icon, popover, _ = self.open_beside_the_icon(desktop, f"wayland-sway-{name}")
                    width, _ = desktop.first
                    # At its own size, in the corner by the bar of the first screen.
                    self.assertEqual(popover.width, 240)
                    self.assertGreaterEqual(popover.x + popover.width, width - 8)
                    self.assertGreaterEqual(popover.y, 30, "over the bar")
                    self.assertLessEqual(popover.y, 60)
                    self.keep(desktop, f"wayland-sway-{name}-popover")
                    desktop.key("Escape")
                    self.assertTrue(self.closed(desktop), "Escape left the popover open")
                    self.single_clicks_open_it(desktop, (icon[0] + icon[2] // 2,
                                                         icon[1] + icon[3] // 2), 3)
                    if "second" in options:
                        self.open_on_the_monitor(desktop, width)
                finally:
                    desktop.stop()

    def open_on_the_monitor(self, desktop, left):
        """The user moves over to the monitor right of `left` (sway's focus follows the pointer
        onto another output; this sway keeps it still, so it is moved as the pointer would) and
        clicks the icon in that monitor's bar: the popover opens in that bar's corner."""
        desktop.swaymsg("focus", "output", "HEADLESS-2")
        shot = os.path.join(desktop.folder, "monitor.png")
        desktop.screenshot(shot)
        half = (desktop.width - left) // 2
        icon = wd.green_box(shot, (left + half, 0, half, 34))
        self.assertIsNotNone(icon, "no icon in the monitor's bar")
        desktop.click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        popover = self.popover(desktop)
        self.assertIsNotNone(popover, self.logs(desktop, "a click in the monitor's bar"))
        measured(f"monitor's bar: icon {icon}, popover {popover}; app: "
                 f"{self.placement(desktop)}")
        self.assertGreaterEqual(popover.x, left, "not on the monitor")
        self.assertGreaterEqual(popover.x + popover.width, desktop.width - 8)
        self.assertGreaterEqual(popover.y, 30, "over the bar")
        self.assertLessEqual(popover.y, 60)
        desktop.key("Escape")
        self.assertTrue(self.closed(desktop), "Escape left the popover open")

    def settled_window(self, desktop, pattern, limit=10):
        """The app's window once it has been in the same place for half a second."""
        previous = [None]

        def same():
            found = desktop.x_windows(pattern)
            current = found[0] if found else None
            if current is not None and repr(current) == repr(previous[0]):
                return current
            previous[0] = current
            time.sleep(0.5)
            return None

        return wd.wait_until(same, limit, 0)

    def sway_frame(self, desktop, name):
        """The rows (first, past the last) that sway's window `name` covers, its title bar and
        borders included."""
        def find(node):
            if node.get("name") == name:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None

        node = find(json.loads(desktop.swaymsg("-t", "get_tree")))
        self.assertIsNotNone(node, f"no window {name} in sway's tree")
        # sway's rect leaves the title bar out; it lies right above.
        rect = node["rect"]
        return (rect["y"] - node["deco_rect"]["height"], rect["y"] + rect["height"])

    def test_sway_a_tall_settings_window_keeps_clear_of_the_bar(self):
        self.only_on("sway")
        # A screen too short for the settings window: its content scrolls instead of the window
        # lying under the bar, which only sway's IPC knows of. sway centres the window on its
        # output whatever place it asks for, so it keeps as far from the other edge too.
        for bar in ("top", "bottom"):
            with self.subTest(bar=bar):
                desktop = wd.WaylandDesktop(KIND, width=1024, height=560, bar=bar)
                try:
                    self.start_app(desktop)
                    _, popover, _ = self.open_beside_the_icon(desktop, f"wayland-sway-{bar}-short")
                    desktop.click(popover.x + 30, popover.y + popover.height - 20)
                    settings = self.settled_window(desktop, "^Settings$")
                    self.assertIsNotNone(settings, self.logs(desktop, "Settings opened nothing"))
                    # What sway draws: the window with its title bar and borders.
                    drawn = self.sway_frame(desktop, "Settings")
                    free = (30, desktop.height) if bar == "top" else (0, desktop.height - 30)
                    measured(f"bar at the {bar}, free rows {free}: settings window {settings}, "
                             f"with sway's frame rows {drawn}")
                    self.assertGreaterEqual(drawn[0], free[0], "under the bar")
                    self.assertLessEqual(drawn[1], free[1], "under the bar")
                finally:
                    desktop.stop()

    def test_gnome_setup_at_start_opens_on_the_top_bars_screen_not_the_stale_pointer(self):
        self.only_on("gnome")
        # Beside a monitor of the same size, and beside a larger one (which GNOME 48 makes its
        # primary until the layout is applied); on a short screen the window fits between the top
        # bar and the bottom edge only where the app knows the bar's room on that monitor (the X
        # work area is one rectangle round both, which Qt leaves aside with two monitors).
        for height, second in ((800, (1280, 800, 1)), (800, (1920, 1080, 1)),
                               (396, (1920, 1080, 1))):
            with self.subTest(height=height, second=second):
                desktop = wd.WaylandDesktop(KIND, height=height, second=second)
                try:
                    self.setup_at_start_on_the_top_bars_screen(desktop)
                finally:
                    desktop.stop()

    def setup_at_start_on_the_top_bars_screen(self, desktop):
        # XWayland's pointer last seen over an X window on the second monitor: the app started
        # later reads it there, wherever the user is now.
        width, height = desktop.first
        desktop.spawn(["xmessage", "-title", ELSEWHERE, "-geometry",
                       f"360x160+{width + 200}+300", "Another application"], "elsewhere.log")
        other = wd.wait_until(lambda: desktop.x_windows(f"^{ELSEWHERE}$"), 10)
        self.assertTrue(other, "the other application's window is not there")
        desktop.click(other[0].x + 20, other[0].y + 20)
        self.start_app(desktop, connected=False)
        setup = self.settled_window(desktop, "^Set up Meterly$", limit=20)
        self.assertIsNotNone(setup, self.logs(desktop, "no setup window at start"))
        measured(f"two monitors, the second {desktop.second}, pointer last on it: setup window "
                 f"{setup}")
        if os.environ.get("METERLY_SCREENSHOTS"):
            name = f"wayland-gnome-setup-at-start-{desktop.second[0]}-{height}.png"
            desktop.screenshot(os.path.join(os.environ["METERLY_SCREENSHOTS"], name))
        self.assertLessEqual(setup.x + setup.width, width, "not on the top bar's screen")
        self.assertGreaterEqual(setup.x, 0, "off the top bar's screen")
        self.assertGreaterEqual(setup.y, 0, "off the top bar's screen")
        # Centred on it.
        self.assertLessEqual(abs(setup.x + setup.width // 2 - width // 2), 40)
        # Its frame, title bar included, clear of the top bar and inside the screen.
        bar = self.top_bar_rows(desktop)
        frame = self.frame_rows(desktop, setup)
        measured(f"top bar rows 0-{bar}, setup window frame rows {frame}, screen height {height}")
        self.assertGreaterEqual(frame[0], bar, "under the top bar")
        self.assertLessEqual(frame[1], height, "past the screen's bottom")

    def top_bar_rows(self, desktop):
        """The rows GNOME's top bar keeps from windows: the top of the X work area (one
        rectangle round every monitor's free part)."""
        told = self.root_work_areas(desktop)
        values = re.search(r"_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+),", told)
        self.assertIsNotNone(values, f"no X work area: {told}")
        self.assertGreater(int(values.group(2)), 0, "no room kept for the top bar")
        return int(values.group(2))

    def root_work_areas(self, desktop):
        """The work areas the window manager sets on XWayland's root, as xprop prints them."""
        told = desktop.run(["xprop", "-root", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
                            "_GTK_WORKAREAS_D0"], check=False)
        measured(f"root work areas: {' '.join(told.split())}")
        return told

    def frame_rows(self, desktop, window):
        """The rows (first, past the last) that `window`'s frame covers, its title bar
        included, as the window manager tells its frame."""
        told = desktop.x_property(window.id, "_NET_FRAME_EXTENTS")
        extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)", told)
        self.assertIsNotNone(extents, f"no frame told: {told}")
        return (window.y - int(extents.group(3)), window.y + window.height + int(extents.group(4)))

    def test_kde_scaled_with_a_short_left_aligned_panel_opens_beside_the_icon(self):
        self.only_on("kde")
        for scale in (2, 1.5, 1.25):
            with self.subTest(scale=scale):
                # The task manager's launchers go: their icons are green too.
                # (Plasma 6 keeps a panel's length only in its "custom" length mode.)
                desktop = wd.WaylandDesktop(KIND, scale=scale, panel_script=(
                    'p.lengthMode = "custom"; p.alignment = "left"; p.minimumLength = 640; '
                    'p.maximumLength = 640; p.length = 640; '
                    'var t = p.widgets("org.kde.plasma.icontasks"); '
                    'for (var i in t) t[i].remove()'))
                try:
                    self.start_app(desktop)
                    name = f"wayland-kde-x{scale}-left-panel"
                    icon, popover, distance = self.open_beside_the_icon(desktop, name, limit=40)
                    self.assertLessEqual(distance, 50)
                    self.assert_clear_of_the_panel(desktop, icon, popover)
                    self.assertIn("opens at plasmashell's point", self.placement(desktop))
                    if scale == 2:
                        self.keep(desktop, f"wayland-{self.plasma_name(desktop)}-x2-left-panel-"
                                           "popover")
                finally:
                    desktop.stop()

    def test_kde_527_x2_scaled_by_the_system_as_installed_opens_beside_the_icon(self):
        """Plasma 5.27's default at x2: KWin scales X apps (kwinrc sets no XWayland scale) while
        the tray, kdeglobals silent, passes the output's device pixels. The icon at the left end
        of a short panel, far from the tray's corner."""
        self.only_on("kde")
        try:
            desktop = wd.WaylandDesktop(KIND, scale=2, kdeglobals_silent=True, panel_script=(
                'p.lengthMode = "custom"; p.alignment = "left"; p.minimumLength = 640; '
                'p.maximumLength = 640; p.length = 640; '
                'var t = p.widgets("org.kde.plasma.icontasks"); '
                'for (var i in t) t[i].remove()'))
        except NotImplementedError as reason:
            self.skipTest(str(reason))
        try:
            self.start_app(desktop)
            icon, popover, distance = self.open_beside_the_icon(
                desktop, "wayland-kde-x2-scaled-by-system-as-installed", limit=40)
            self.assertLessEqual(distance, 50)
            self.assert_clear_of_the_panel(desktop, icon, popover)
            self.assertIn("opens at plasmashell's point", self.placement(desktop))
            self.keep(desktop, "wayland-kde-x2-scaled-by-system-left-panel-popover")
        finally:
            desktop.stop()

    def test_kde_x2_either_way_of_scaling_x_apps_opens_beside_the_icon_at_its_size(self):
        """Plasma's "Legacy applications (X11)" setting: X apps scaling themselves (XWayland in
        device pixels, Plasma's point too) or scaled by the system (XWayland in logical pixels,
        Plasma's point too)."""
        self.only_on("kde")
        for by_apps, name in ((True, "x2"), (False, "x2-scaled-by-system")):
            with self.subTest(scaled_by_apps=by_apps):
                desktop = wd.WaylandDesktop(KIND, scale=2, xwayland_scaled_by_apps=by_apps)
                try:
                    self.opens_beside_the_icon_at_its_size(desktop, name)
                finally:
                    desktop.stop()

    def test_kde_x2_laptop_beside_a_x1_monitor_opens_on_the_laptop(self):
        """A 200 % laptop screen with a 100 % monitor on its right (the panel on the laptop),
        either way X apps are scaled: XWayland takes the larger scale for both, or none."""
        self.only_on("kde")
        for by_apps, name in ((True, "x2-monitor"), (False, "x2-monitor-scaled-by-system")):
            try:
                desktop = wd.WaylandDesktop(KIND, scale=2, second=(2560, 1600, 1),
                                            xwayland_scaled_by_apps=by_apps)
            except NotImplementedError as reason:
                self.skipTest(str(reason))
            with self.subTest(scaled_by_apps=by_apps):
                try:
                    self.opens_beside_the_icon_at_its_size(desktop, name)
                finally:
                    desktop.stop()

    def opens_beside_the_icon_at_its_size(self, desktop, name):
        """One click opens the popover beside the icon, clear of the panel as drawn, neither
        halved nor doubled."""
        self.start_app(desktop)
        self.root_work_areas(desktop)
        icon, popover, distance = self.open_beside_the_icon(
            desktop, f"wayland-kde-{name}", limit=40)
        self.assertLessEqual(distance, 50)
        self.assert_clear_of_the_panel(desktop, icon, popover)
        self.assertAlmostEqual(popover.width / desktop.unit, POPOVER_WIDTH, delta=2)
        self.keep(desktop, f"wayland-{self.plasma_name(desktop)}-{name}-popover")

    @staticmethod
    def plasma_name(desktop):
        # The pictures of Plasma 5 keep their names.
        return "kde" if desktop.plasma < 6 else f"kde{desktop.plasma}"


def main():
    global KIND
    parser = argparse.ArgumentParser()
    parser.add_argument("--desktop", choices=wd.KINDS, required=True)
    options, rest = parser.parse_known_args()
    KIND = options.desktop
    began = time.monotonic()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = program.result
    print(f"measured: {KIND}: whole run {time.monotonic() - began:.0f} s", flush=True)
    print(f"{result.testsRun - len(result.failures) - len(result.errors) - len(result.skipped)} "
          f"passed, {len(result.failures) + len(result.errors)} failed, "
          f"{len(result.skipped)} skipped")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
