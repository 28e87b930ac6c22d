"""Wayland desktops of their own for whole-app tests: sway with waybar, GNOME Shell with the
AppIndicator extension, KDE Plasma (kwin_wayland with plasmashell), each headless, each with
Xwayland, a private session bus and a home folder made for the run. Compositors that refuse root
run as an unprivileged user of their own ("meterly-desktop", made here when the tests run as root);
the app runs as that user too. Clicks go through the compositor's own input (sway's seat cursor,
Mutter's remote desktop, KWin's fake input), screenshots through its own capture (grim, GNOME
Shell's screenshot call, KWin 5's screenshot interface, the screen of the X server KWin 6's
windowed backend draws into); the popover is read back from Xwayland. KDE runs on Plasma 5 and 6,
told apart by kwin_wayland's version."""

import glob
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time

TEST_USER = "meterly-desktop"
HERE = os.path.dirname(os.path.abspath(__file__))

KINDS = ("sway", "gnome", "kde")


def programs(kind):
    return {
        "sway": ["sway", "waybar", "grim", "Xwayland", "dbus-daemon", "xdotool", "xprop"],
        "gnome": ["gnome-shell", "Xwayland", "dbus-daemon", "xdotool", "xprop"],
        "kde": ["kwin_wayland", "plasmashell", "Xwayland", "dbus-daemon", "xdotool", "xprop"],
    }[kind]


def missing(kind):
    """The programs this desktop needs that are not installed (empty when it can run)."""
    absent = [p for p in programs(kind) if shutil.which(p) is None]
    if kind == "gnome" and not os.path.isdir(APPINDICATOR):
        absent.append("gnome-shell-extension-appindicator")
    return absent


KACTIVITYMANAGERD = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"
APPINDICATOR = "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com"


def wait_until(condition, limit, step=0.1):
    """Polls `condition` (real time: the desktop runs on its own clock) until it returns a true
    value or `limit` seconds pass; returns that value or None."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def ensure_user():
    """The uid and gid the desktop runs as: the caller's own unless it is root, else the test
    user's, made on first use."""
    if os.geteuid() != 0:
        return os.geteuid(), os.getegid()
    try:
        entry = pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", TEST_USER], check=False,
                       stderr=subprocess.DEVNULL)
        entry = pwd.getpwnam(TEST_USER)
    return entry.pw_uid, entry.pw_gid


class Window:
    def __init__(self, wid, name, x, y, width, height):
        self.id, self.name = wid, name
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return f"{self.name!r} {self.width}x{self.height}+{self.x}+{self.y}"


class WaylandDesktop:
    """One desktop; stop() (or leaving a with block) ends every program it started."""

    def __init__(self, kind, width=1280, height=800, start_panel=True, scale=1, second=None,
                 bar="top", panel_script=None, xwayland_scaled_by_apps=False,
                 kdeglobals_silent=False):
        """`width` x `height` is the first screen's logical size and `scale` its scale; `second`
        a monitor to its right as (device width, device height, scale) (GNOME, sway; Plasma 6, whose
        windowed outputs share the first one's device size); `bar` the edge of
        waybar; `panel_script` a Plasma script run on the panel once it is there;
        `xwayland_scaled_by_apps` KDE's "Legacy applications: apply scaling themselves"
        (XWayland in device pixels, Xft.dpi for the scale), else "scaled by the system", set in
        kdeglobals as a real session sets it (Plasma's tray reads it on both releases, Plasma
        6's KWin too; Plasma 5's KWin reads its own kwinrc). The desktop's own coordinates
        (clicks, screenshots, X windows) are XWayland's root: device pixels on GNOME (mutter's
        physical layout) and on KDE with X apps scaling themselves, logical ones on KDE scaled
        by the system and on sway. `unit` is how many of them make a logical pixel of the first
        screen. `kdeglobals_silent` leaves that setting out of kdeglobals, as a Plasma 5.27
        session has it until the display settings are saved: its KWin then scales X apps while
        its tray takes the setting as true (Plasma 5 only)."""
        self.kind = kind
        self.scale = scale
        self.second = second
        self.bar = bar
        self.panel_script = panel_script
        self.xwayland_scaled_by_apps = xwayland_scaled_by_apps
        self.kdeglobals_silent = kdeglobals_silent and not xwayland_scaled_by_apps
        self.unit = scale if kind == "gnome" or (kind == "kde" and xwayland_scaled_by_apps) \
            else 1
        self.first = (round(width * self.unit), round(height * self.unit))
        self.width, self.height = self.first
        if second:
            if kind == "gnome":
                # Device pixels: mutter's physical layout.
                self.width += second[0]
                self.height = max(self.height, second[1])
            elif kind == "kde":
                # As the first screen's unit.
                self.width += round(second[0] / second[2] * self.unit)
                self.height = max(self.height, second[1])
            else:
                # sway's root counts logical pixels.
                self.width += round(second[0] / second[2])
                self.height = max(self.height, round(second[1] / second[2]))
        self.uid, self.gid = ensure_user()
        self.folder = tempfile.mkdtemp(prefix=f"meterly-{kind}-")
        self.runtime = os.path.join(self.folder, "runtime")
        self.home = os.path.join(self.folder, "home")
        for path in (self.runtime, self.home, os.path.join(self.home, ".config")):
            os.makedirs(path, mode=0o700, exist_ok=True)
        self._own(self.folder)
        # XWayland puts its socket there; a fresh machine where no X server ran yet has no such
        # folder, and the desktop's user may not make it (KWin's XWayland then never starts).
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.processes = []
        self.panel = None
        self.compositor = None
        self.panel_at_start = start_panel
        self.wayland = None
        self.display = None
        self.xauthority = None
        self.swaysock = None
        # Plasma's major version (KDE).
        self.plasma = None
        self.kde_x_server = None
        # GNOME Shell's major version (0 elsewhere): from 45 on, its AppIndicator extension takes
        # a single click on an item to the item's menu and sends Activate only for a double one.
        self.shell_major = 0
        try:
            self._start_bus()
            getattr(self, f"_start_{kind}")()
            self._find_xwayland()
            if kind == "gnome" and (scale != 1 or second):
                self._scale_gnome()
            if kind == "gnome":
                # The virtual pointer's session puts a sharing indicator into the top bar, which
                # moves the tray icons: it is there from here on, so that they stay where they
                # are found.
                self._start_pointer()
                self._leave_overview()
            if xwayland_scaled_by_apps:
                self.run(["xrdb", "-merge"], input_text=f"Xft.dpi: {round(96 * scale)}\n")
            if start_panel:
                self.start_panel()
        except BaseException:
            self.stop()
            raise

    # --- running things as the desktop's user ---------------------------------------------

    def _own(self, path):
        if os.geteuid() == 0:
            for root, folders, files in os.walk(path):
                os.chown(root, self.uid, self.gid)
                for name in files:
                    os.chown(os.path.join(root, name), self.uid, self.gid)
        os.chmod(path, 0o700)

    def environment(self, extra=None):
        env = {
            "HOME": self.home,
            "USER": TEST_USER,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus,
            "GSETTINGS_BACKEND": "keyfile",
            "NO_AT_BRIDGE": "1",
        }
        if self.wayland:
            env["WAYLAND_DISPLAY"] = self.wayland
        if self.display:
            env["DISPLAY"] = self.display
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        if self.swaysock:
            env["SWAYSOCK"] = self.swaysock
        env.update(extra or {})
        return env

    def spawn(self, args, log, extra=None, env=None):
        """Starts a program as the desktop's user, its output going to a log in the folder."""
        out = open(os.path.join(self.folder, log), "ab")
        kwargs = {}
        if os.geteuid() == 0:
            kwargs = {"user": self.uid, "group": self.gid, "extra_groups": []}
        process = subprocess.Popen(args, env=env or self.environment(extra), stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   cwd=self.home, start_new_session=True, **kwargs)
        out.close()
        self.processes.append(process)
        return process

    def run(self, args, extra=None, check=True, timeout=30, as_user=True, input_text=None):
        """Runs a program on this desktop and returns its standard output."""
        kwargs = {}
        if as_user and os.geteuid() == 0:
            kwargs = {"user": self.uid, "group": self.gid, "extra_groups": []}
        done = subprocess.run(args, env=self.environment(extra), capture_output=True, text=True,
                              timeout=timeout, cwd=self.home, input=input_text, **kwargs)
        if check and done.returncode != 0:
            raise RuntimeError(f"{args[0]} failed ({done.returncode}): {done.stderr[-2000:]}")
        return done.stdout

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def write(self, relative, text):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        self._own(self.home)
        return path

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        self.processes = []
        # Whatever the desktop's programs started in turn and left behind (Xwayland leaves its
        # compositor's process group): every process that carries this desktop's runtime folder.
        for _ in range(2):
            for pid in self._started_here():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.2)
        if os.environ.get("METERLY_KEEP_DESKTOP") is None:
            shutil.rmtree(self.folder, ignore_errors=True)

    def _started_here(self):
        marker = ("XDG_RUNTIME_DIR=" + self.runtime).encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read():
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # --- the session bus ------------------------------------------------------------------

    def _start_bus(self):
        """A session bus and a system bus of the desktop's own (GNOME Shell asks the system bus
        for the login manager and gives up when there is none); nothing starts on them by
        itself."""
        self.bus = self._start_one_bus("session")
        self.system_bus = self._start_one_bus("system")

    def _start_one_bus(self, kind):
        address = "unix:path=" + os.path.join(self.runtime, f"{kind}-bus")
        config = os.path.join(self.folder, f"{kind}.conf")
        with open(config, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self._own(self.folder)
        self.spawn(["dbus-daemon", "--nofork", "--nopidfile", "--config-file", config],
                   f"{kind}-bus.log", env={"PATH": "/usr/bin:/bin"})
        if not wait_until(lambda: os.path.exists(address[len("unix:path="):]), 10):
            raise RuntimeError("dbus-daemon did not start: " + self.log(f"{kind}-bus.log"))
        return address

    def bus_call(self, destination, path, method, *args, timeout=10):
        """A method call on the session bus through dbus-send; its printed reply."""
        return self.run(["dbus-send", "--session", "--print-reply", f"--dest={destination}", path,
                         method, *args], timeout=timeout)

    def name_owned(self, name):
        try:
            reply = self.bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        except (RuntimeError, subprocess.TimeoutExpired):
            return False
        return "boolean true" in reply

    def watcher_property(self, name):
        """The StatusNotifierItem watcher's property `name` as dbus-send prints it; empty while
        no watcher answers."""
        try:
            return self.bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 "org.freedesktop.DBus.Properties.Get",
                                 "string:org.kde.StatusNotifierWatcher", f"string:{name}")
        except (RuntimeError, subprocess.TimeoutExpired):
            return ""

    def host_registered(self):
        """Whether the watcher says a StatusNotifierItem host is there (kded5's says so from its own
        start, before any)."""
        return "boolean true" in self.watcher_property("IsStatusNotifierHostRegistered")

    def record_host_registrations(self):
        """From here on, records each tray host's call telling the watcher it is there (a
        monitor of the session bus, its lines stamped with the time of the call)."""
        self.spawn(["dbus-monitor", "--session", "--monitor",
                    "type='method_call',member='RegisterStatusNotifierHost'"], "hosts.log")
        # The monitor says it has its name once it is listening.
        if not wait_until(lambda: "NameLost" in self.log("hosts.log"), 10):
            raise RuntimeError("dbus-monitor did not start: " + self.log("hosts.log"))

    def host_arrived_at(self):
        """When a tray host arrived, on time.monotonic()'s clock; None while none has. Where the
        panel registers its host with the watcher (waybar, Plasma), the time of that call: kded5's
        watcher says a host is registered from its own start. GNOME's extension is watcher and
        host in one: the watcher's answer."""
        if self.kind == "gnome":
            return time.monotonic() if self.host_registered() else None
        stamps = re.findall(r"time=([0-9.]+) .*member=RegisterStatusNotifierHost",
                            self.log("hosts.log"))
        if not stamps:
            return None
        return time.monotonic() - (time.time() - float(stamps[0]))

    def registered_items(self):
        return re.findall(r'string "([^"]+)"',
                          self.watcher_property("RegisteredStatusNotifierItems"))

    # --- sway -----------------------------------------------------------------------------

    def _start_sway(self):
        report = os.path.join(self.folder, "sway.env")
        first, second = self.first, self.second
        outputs = (f"output HEADLESS-1 resolution {round(first[0] * self.scale)}x"
                   f"{round(first[1] * self.scale)} position 0 0 scale {self.scale}\n")
        if second:
            outputs += (f"output HEADLESS-2 resolution {second[0]}x{second[1]} "
                        f"position {first[0]} 0 scale {second[2]}\n")
        config = self.write(".config/sway/config", f"""
{outputs}xwayland force
default_border none
focus_follows_mouse no
exec sh -c 'echo "$WAYLAND_DISPLAY $SWAYSOCK" > {report}'
""")
        self.compositor = self.spawn(["sway", "--config", config], "compositor.log", extra={
            "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_HEADLESS_OUTPUTS": "2" if second else "1", "XDG_CURRENT_DESKTOP": "sway"})
        if not wait_until(lambda: os.path.exists(report) and os.path.getsize(report) > 0, 30):
            raise RuntimeError("sway did not start: " + self.log("compositor.log")[-3000:])
        with open(report) as f:
            self.wayland, self.swaysock = f.read().split()
        if second:
            # sway gives the focus to the output it set up last; the user works on the first.
            self.swaymsg("focus", "output", "HEADLESS-1")
        # The seat has a pointer only while a virtual one is there: made before the panel, so
        # that the panel takes it up when it starts.
        self._start_pointer()

    def swaymsg(self, *command):
        return self.run(["swaymsg", *command])

    # --- GNOME Shell ----------------------------------------------------------------------

    def _start_gnome(self):
        found = re.search(r"(\d+)\.", subprocess.run(["gnome-shell", "--version"],
                                                     capture_output=True, text=True).stdout)
        self.shell_major = int(found.group(1)) if found else 0
        # The AppIndicator extension enabled (unless the panel comes later).
        extensions = ["ubuntu-appindicators@ubuntu.com"] if self.panel_at_start else []
        self.write(".config/glib-2.0/settings/keyfile", f"""[org/gnome/shell]
enabled-extensions={extensions}
disable-user-extensions=false
welcome-dialog-last-shown-version='99.0'

[org/gnome/desktop/interface]
enable-animations=false
enable-hot-corners=false
{f"scaling-factor=uint32 {self.scale}" if self.scale != 1 else ""}
""")
        monitors = ["--virtual-monitor", "{}x{}".format(*self.first)]
        if self.second:
            monitors += ["--virtual-monitor", "{}x{}".format(*self.second[:2])]
        self.wayland = "wayland-meterly"
        self.compositor = self.spawn(
            ["gnome-shell", "--headless", "--wayland", "--wayland-display", self.wayland,
             *monitors, "--sm-disable"],
            "compositor.log", extra={"XDG_SESSION_TYPE": "wayland",
                                     "XDG_CURRENT_DESKTOP": "GNOME",
                                     "MUTTER_DEBUG_DUMMY_MODE_SPECS": "{}x{}".format(*self.first)},
            env=None)
        # Started: the shell writes so to its log at the end of its start-up animation. Nothing
        # else is asked of it before (a new monitor layout, a remote desktop session), so that
        # nothing reaches it halfway through.
        if not wait_until(lambda: "GNOME Shell started at" in self.log("compositor.log"), 60,
                          0.25):
            raise RuntimeError("gnome-shell did not start: " + self.log("compositor.log")[-3000:])

    def _leave_overview(self):
        """Leaves the overview that the shell may show once it has started: whether it does,
        and leaving it, go through the bus. (The screen's colours tell nothing sure: the
        wallpaper is drawn to each monitor's size, and which monitor the shell makes its
        primary at start depends on the release: 48 takes the largest.)"""
        def on_desktop():
            if not self.overview_active():
                return True
            try:
                self.bus_call("org.gnome.Shell", "/org/gnome/Shell",
                              "org.freedesktop.DBus.Properties.Set", "string:org.gnome.Shell",
                              "string:OverviewActive", "variant:boolean:false")
            except (RuntimeError, subprocess.TimeoutExpired):
                pass
            return False

        if not wait_until(on_desktop, 30, 0.5):
            raise RuntimeError("GNOME Shell stays in its overview")

    def overview_active(self):
        """Whether GNOME Shell shows its overview (True while it does not answer)."""
        try:
            reply = self.bus_call("org.gnome.Shell", "/org/gnome/Shell",
                                  "org.freedesktop.DBus.Properties.Get",
                                  "string:org.gnome.Shell", "string:OverviewActive")
        except (RuntimeError, subprocess.TimeoutExpired):
            return True
        return "boolean false" not in reply

    def _scale_gnome(self):
        """The monitors laid out side by side at their scales (the first the primary), and
        gsd-xsettings running as in every real session: it gives XWayland Xft.dpi for the
        primary's scale, and mutter keeps its physical layout."""
        layout = [f"0,0,{self.scale}"]
        if self.second:
            layout.append(f"{self.first[0]},0,{self.second[2]}")
        self.run(["/usr/bin/python3", self.copy_program(os.path.join(HERE, "gnome_shell.py")),
                  "monitors", *layout])
        self.spawn(["/usr/libexec/gsd-xsettings"], "xsettings.log",
                   extra={"DISPLAY": self.display, "GDK_BACKEND": "x11",
                          **({"XAUTHORITY": self.xauthority} if self.xauthority else {})})
        dpi = f"Xft.dpi:\t{96 * self.scale}"
        if not wait_until(lambda: dpi in self.run(["xrdb", "-query"], check=False), 20, 0.25):
            raise RuntimeError("gsd-xsettings set no Xft.dpi: " + self.log("xsettings.log"))

    # --- KDE Plasma -----------------------------------------------------------------------

    def _start_kde(self):
        self.wayland = "wayland-meterly"
        logical = (round(self.first[0] / self.unit), round(self.first[1] / self.unit))
        if not self.kdeglobals_silent:
            self.write(".config/kdeglobals", "[KScreen]\nXwaylandClientsScale="
                       f"{'true' if self.xwayland_scaled_by_apps else 'false'}\n")
        if self.xwayland_scaled_by_apps:
            self.write(".config/kwinrc", f"[Xwayland]\nScale={self.scale}\n")
        # kwin_wayland carries a file capability (to raise its priority) that a container may
        # not grant, and then cannot be started at all: a copy without it runs the same (under
        # the same name: KWin's own Qt platform serves no other program).
        kwin = os.path.join(self.folder, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        self._own(self.folder)
        version = self.run([kwin, "--version"], extra={"QT_QPA_PLATFORM": "offscreen"},
                           check=False)
        found = re.search(r"kwin (\d+)\.", version)
        self.plasma = int(found.group(1)) if found else 5
        if self.kdeglobals_silent and self.plasma >= 6:
            raise NotImplementedError("Plasma 6's KWin scales X apps by kdeglobals' setting too")
        if self.second and self.plasma < 6:
            raise NotImplementedError("KWin 5's virtual outputs share one scale")
        if self.plasma >= 6:
            # KWin 6's virtual outputs offer no screenshots without a render node: its windowed
            # backend draws its output into a window of an X server of its own, whose screen is
            # the picture. The output is --width x --height times --scale device pixels; its
            # scale comes from the stored output configuration.
            backend = self._start_kde_x_server(logical)
        else:
            backend = ["--virtual"]
        self.compositor = self.spawn(
            [kwin, *backend, "--xwayland", "--socket", self.wayland,
             "--width", str(logical[0]), "--height", str(logical[1]), "--scale", str(self.scale),
             *(["--output-count", "2"] if self.second else []), "--no-lockscreen",
             "--no-global-shortcuts", "--no-kactivities"],
            "compositor.log", extra={"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1",
                                     "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                                     "XDG_SESSION_TYPE": "wayland",
                                     "XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true"})
        if not wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.wayland)), 60):
            raise RuntimeError("kwin_wayland did not start: " + self.log("compositor.log")[-3000:])
        if self.second:
            self._lay_out_kde_outputs(logical)
        self._start_pointer()

    def _lay_out_kde_outputs(self, logical):
        """The windowed backend opens one window per output, all at the X server's top-left:
        the second one goes to the right of the first, so that each shows whole."""
        def windows():
            tree = self.run(["xwininfo", "-root", "-children"],
                            extra={"DISPLAY": self.kde_x_server}, check=False)
            found = re.findall(r"^\s*(0x[0-9a-f]+) \"KDE Wayland Compositor", tree, re.M)
            return sorted(found, key=lambda wid: int(wid, 16)) if len(found) >= 2 else None

        found = wait_until(windows, 30, 0.25)
        if not found:
            raise RuntimeError("KWin opened no second output window")
        self.run(["xdotool", "windowmove", found[-1], str(round(logical[0] * self.scale)), "0"],
                 extra={"DISPLAY": self.kde_x_server})

    def _start_kde_x_server(self, logical):
        """Xvfb for KWin's windowed backend, and the stored configuration of its one output
        ("X11-0") at the desktop's scale; the arguments that choose that backend."""
        device = [round(side * self.scale) for side in logical]
        # The first output, and the second one to its right.
        layout = [(self.scale, 0)] + ([(self.second[2], logical[0])] if self.second else [])
        mode = {"width": device[0], "height": device[1], "refreshRate": 60000}
        self.write(".config/kwinoutputconfig.json", json.dumps([
            {"name": "outputs", "data": [
                {"connectorName": f"X11-{i}", "scale": scale, "transform": "Normal",
                 "mode": mode} for i, (scale, _) in enumerate(layout)]},
            {"name": "setups", "data": [{"lidClosed": False, "outputs": [
                {"enabled": True, "outputIndex": i, "position": {"x": x, "y": 0},
                 "priority": i} for i, (_, x) in enumerate(layout)]}]}]))
        read_end, write_end = os.pipe()
        out = open(os.path.join(self.folder, "xvfb.log"), "ab")
        kwargs = {"user": self.uid, "group": self.gid, "extra_groups": []} \
            if os.geteuid() == 0 else {}
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             f"{device[0] * len(layout)}x{device[1]}x24"], pass_fds=(write_end,), stdout=out,
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True,
            env={"PATH": "/usr/bin:/bin"}, **kwargs)
        out.close()
        os.close(write_end)
        self.processes.append(server)
        with os.fdopen(read_end) as answer:
            number = answer.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start: " + self.log("xvfb.log"))
        self.kde_x_server = f":{number}"
        return ["--x11-display", self.kde_x_server]

    # --- Xwayland -------------------------------------------------------------------------

    def _listened_display(self):
        """The X display whose socket the compositor holds open (None when none)."""
        try:
            held = {os.readlink(f"/proc/{self.compositor.pid}/fd/{fd}")
                    for fd in os.listdir(f"/proc/{self.compositor.pid}/fd")}
            with open("/proc/net/unix") as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            return None
        for line in lines:
            fields = line.split()
            found = re.fullmatch(r"@?/tmp/\.X11-unix/X(\d+)", fields[-1]) if len(fields) > 7 \
                else None
            if found and f"socket:[{fields[6]}]" in held:
                return f":{found.group(1)}"
        return None

    def _find_xwayland(self):
        """The display of the Xwayland the compositor started."""
        def display():
            # Started by this desktop's compositor: it carries this desktop's runtime folder.
            for entry in self._started_here():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        args = f.read().split(b"\0")
                except OSError:
                    continue
                if os.path.basename(args[0]) == b"Xwayland":
                    shown = [a.decode() for a in args[1:] if re.fullmatch(rb":\d+", a)]
                    return shown[0] if shown else None
            # KWin 6 starts Xwayland when the first X client comes: the display whose socket
            # it listens on.
            return self._listened_display() if self.kind == "kde" else None

        self.display = wait_until(display, 60, 0.2)
        if not self.display:
            raise RuntimeError("no Xwayland: " + self.log("compositor.log")[-3000:])
        auth = glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*")) + glob.glob(
            os.path.join(self.runtime, "xauth_*"))
        self.xauthority = auth[0] if auth else None
        def answers():
            try:
                return self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False,
                                timeout=10) is not None
            except subprocess.TimeoutExpired:
                # sway starts Xwayland for its first X client, which waits meanwhile: on a
                # loaded machine that can take longer than one try.
                return False

        if not wait_until(answers, 60):
            raise RuntimeError("Xwayland does not answer")

    # --- the panel ------------------------------------------------------------------------

    def start_panel(self):
        """Starts the tray host (waybar, plasmashell) or, on GNOME, turns the AppIndicator
        extension on; returns once the StatusNotifierItem watcher is on the bus."""
        if self.kind == "sway":
            config = self.write(".config/waybar/config", json.dumps({
                "layer": "top", "position": self.bar, "height": 30,
                "modules-left": ["sway/workspaces"], "modules-right": ["clock", "tray"],
                "tray": {"icon-size": 22, "spacing": 8}}))
            self.panel = self.spawn(["waybar", "--config", config], "panel.log")
        elif self.kind == "kde":
            # kded holds the StatusNotifierItem watcher; plasmashell's system tray shows the
            # items.
            kded_name = f"kded{self.plasma}"
            kded = self.spawn([kded_name], "kded.log", extra={"QT_QPA_PLATFORM": "offscreen"})
            self._end_stuck_updates(kded.pid, f"org.kde.{kded_name}")
            # The watcher is one of kded's modules, loaded at a full session's start.
            self.bus_call(f"org.kde.{kded_name}", "/kded", f"org.kde.{kded_name}.loadModule",
                          "string:statusnotifierwatcher", timeout=30)
            # plasmashell will not load its desktop without the activity manager.
            self.spawn([KACTIVITYMANAGERD], "activities.log", extra={"QT_QPA_PLATFORM": "wayland"})
            self.panel = self.spawn(["plasmashell", "--no-respawn"], "panel.log",
                                    extra={"QT_QPA_PLATFORM": "wayland",
                                           "XDG_CURRENT_DESKTOP": "KDE",
                                           "KDE_FULL_SESSION": "true"})
        elif not self.name_owned("org.kde.StatusNotifierWatcher"):
            self.set_extension(True)
        if not wait_until(lambda: self.name_owned("org.kde.StatusNotifierWatcher"), 60, 0.25):
            raise RuntimeError("no StatusNotifierItem watcher came up: " +
                               self.log("panel.log")[-3000:] +
                               self.log("compositor.log")[-3000:])
        if self.kind == "kde" and self.panel_script:
            def shaped():
                try:
                    return "shaped" in self.bus_call(
                        "org.kde.plasmashell", "/PlasmaShell",
                        "org.kde.PlasmaShell.evaluateScript",
                        "string:if (panels().length > 0) { var p = panels()[0]; "
                        f"{self.panel_script}; print('shaped'); }}", timeout=30)
                except (RuntimeError, subprocess.TimeoutExpired):
                    return False
            if not wait_until(shaped, 60, 0.5):
                raise RuntimeError("the Plasma panel was not shaped: " + self.log("panel.log"))

    def _end_stuck_updates(self, kded, name):
        """kded first runs the configuration updates of a new home folder and waits for them;
        one of them (krunner's history) never ends outside a full session. The updates it runs
        get a few seconds, then that one is ended (it is the desktop's own child process)."""
        def children(pid):
            try:
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    return [int(c) for c in f.read().split()]
            except OSError:
                return []

        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            updates = children(kded)
            if not updates and self.name_owned(name):
                time.sleep(0.5)
                if not children(kded):
                    return
            for update in updates:
                for script in children(update):
                    try:
                        with open(f"/proc/{script}/stat") as f:
                            started = float(f.read().split(")")[1].split()[19])
                    except OSError:
                        continue
                    ticks = os.sysconf("SC_CLK_TCK")
                    with open("/proc/uptime") as f:
                        uptime = float(f.read().split()[0])
                    if uptime - started / ticks > 3:
                        os.kill(script, signal.SIGKILL)
            time.sleep(0.25)

    def stop_panel(self):
        if self.kind == "gnome":
            self.set_extension(False)
        elif self.panel is not None and self.panel.poll() is None:
            os.killpg(self.panel.pid, signal.SIGTERM)
            self.panel.wait(timeout=20)
        wait_until(lambda: not self.name_owned("org.kde.StatusNotifierWatcher"), 20, 0.25)

    def set_extension(self, enabled):
        """Turns GNOME Shell's AppIndicator extension on or off, as the shell does around a
        locked screen."""
        method = "EnableExtension" if enabled else "DisableExtension"
        self.bus_call("org.gnome.Shell", "/org/gnome/Shell", f"org.gnome.Shell.Extensions.{method}",
                      "string:ubuntu-appindicators@ubuntu.com")

    # --- input ----------------------------------------------------------------------------

    def click(self, x, y, button=1):
        """A click of a real pointer at (x, y) in the compositor's (logical) coordinates."""
        getattr(self, f"_click_{self.kind}")(x, y, button)

    def _click_sway(self, x, y, button):
        self._pointer(f"click {x} {y} {button}")

    def _pointer(self, command):
        """Sends a command to the desktop's virtual pointer (started on first use and kept, so
        that the seat keeps a pointer between clicks)."""
        self._start_pointer()
        self.pointer.stdin.write(command + "\n")
        self.pointer.stdin.flush()
        answer = self.pointer.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"the virtual pointer refused {command!r}: {answer}")

    def copy_program(self, path):
        """A copy of a program of the build in the desktop's folder: the desktop's user may not
        reach the build tree (a checkout under /root)."""
        folder = os.path.join(self.folder, "bin")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copyfile(path, copy)
        os.chmod(copy, 0o755)
        self._own(folder)
        return copy

    def _start_pointer(self):
        if getattr(self, "pointer", None) is None:
            if self.kind == "gnome":
                tool = self.copy_program(os.path.join(HERE, "gnome_pointer.py"))
            else:
                tool = self.copy_program(os.environ["METERLY_WAYLAND_POINTER"])
            out = open(os.path.join(self.folder, "pointer.log"), "ab")
            kwargs = {"user": self.uid, "group": self.gid, "extra_groups": []} \
                if os.geteuid() == 0 else {}
            # Mutter moves the pointer by logical pixels of the screen it is on: its helper
            # works in the first screen's logical size.
            size = (self.first[0] // self.unit, self.first[1] // self.unit) \
                if self.kind in ("gnome", "kde") else (self.width, self.height)
            self.pointer = subprocess.Popen([tool, str(size[0]), str(size[1])],
                                            env=self.environment(), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=out, text=True,
                                            start_new_session=True, **kwargs)
            out.close()
            self.processes.append(self.pointer)
            if self.pointer.stdout.readline().strip() != "ready":
                raise RuntimeError("the virtual pointer did not start: " +
                                   self.log("pointer.log"))
            # The seat has just got its pointer: give the clients a moment to take it up.
            time.sleep(0.5)

    def _click_gnome(self, x, y, button):
        # In the first screen's logical pixels (see _start_pointer).
        self._pointer(f"click {x / self.unit:.1f} {y / self.unit:.1f} {button}")

    def _click_kde(self, x, y, button):
        # KWin's fake input moves in whole logical pixels.
        self._pointer(f"click {round(x / self.unit)} {round(y / self.unit)} {button}")

    @property
    def clicks_through_menu(self):
        """Whether a single click on a tray item shows the item's menu (GNOME Shell 45+)."""
        return self.kind == "gnome" and self.shell_major >= 45

    def open_from_icon(self, x, y, menu_shot=None):
        """A single click on the tray icon at (x, y), as a user opens the popover with it: where
        the click shows the item's menu, its "Open Meterly" is then chosen with the keyboard
        (the first item that takes one), after a screenshot of the menu into `menu_shot`."""
        shown = self.log("app.log").count("showed the tray item's menu")
        self.click(x, y)
        if not self.clicks_through_menu:
            return
        if not wait_until(lambda: self.log("app.log").count(
                "showed the tray item's menu") > shown, 10):
            raise RuntimeError("the click showed no menu: " + self.log("app.log")[-1500:])
        if menu_shot:
            self.screenshot(menu_shot)
        # The shell's own keyboard (its menu holds the keyboard while open).
        self._pointer("key Down")
        self._pointer("key Return")

    def item_menu_labels(self):
        """The labels of the app's tray item's menu as a host reads them over the session bus
        (through the watcher's list of items), in their order."""
        listed = self.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                           "--object-path", "/StatusNotifierWatcher", "--method",
                           "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                           "RegisteredStatusNotifierItems"])
        labels = []
        for entry in re.findall(r"'([^']+)'", listed):
            name = entry.split("/", 1)[0]
            layout = self.run(["gdbus", "call", "--session", "--dest", name, "--object-path",
                               "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout", "0",
                               "1", "@as []"], check=False)
            found = re.findall(r"'label': <'((?:[^'\\]|\\.)*)'>", layout)
            if "Open Meterly" in found:
                labels = found
        return labels

    def key(self, name):
        """A key press and release (Escape) as a person's keyboard gives it."""
        if self.kind == "gnome":
            # Through XTEST, to the X window that has the focus. (A key of Mutter's remote
            # desktop did not reach the focused Xwayland window.)
            self.run(["xdotool", "key", name])
        else:
            # The virtual pointer's keyboard (sway), or KWin's fake input: the key goes where
            # the compositor sends keys. On sway it is the seat's keyboard from the start, as a
            # person's is: a keyboard made just before its key (wtype) loses that key to
            # XWayland, which has not yet taken the new keyboard's keymap.
            self._pointer(f"key {name}")

    # --- looking at it --------------------------------------------------------------------

    def screenshot(self, png):
        getattr(self, f"_screenshot_{self.kind}")(png)

    def _screenshot_sway(self, png):
        target = os.path.join(self.folder, "shot.png")
        # In the logical pixels clicks and X windows use, whatever the output's scale.
        self.run(["grim", "-s", "1", target])
        shutil.copy(target, png)

    def _screenshot_gnome(self, png):
        # The shell answers only the screenshot tools it knows: the helper takes that tool's name.
        target = os.path.join(self.folder, "shot.png")
        self.run(["/usr/bin/python3", self.copy_program(os.path.join(HERE, "gnome_shell.py")),
                  "screenshot", target])
        shutil.copy(target, png)

    def _screenshot_kde(self, png):
        target = os.path.join(self.folder, "shot.png")
        if self.plasma >= 6:
            # The windowed backend's X server: its screen in device pixels, brought to
            # XWayland's root (pixel for pixel, no blending).
            # (The first output's window only, where there are two.)
            screen = os.path.join(self.folder, "screen.png")
            self.run(["import", "-display", self.kde_x_server, "-window", "root", screen])
            device = [round(side * self.scale / self.unit) for side in self.first]
            self.run(["convert", screen, "-crop", f"{device[0]}x{device[1]}+0+0", "+repage",
                      "-sample", "{}x{}!".format(*self.first), target])
            shutil.copy(target, png)
            return
        # The logical area, in XWayland's root's pixels.
        self.run(["/usr/bin/python3", self.copy_program(os.path.join(HERE, "kwin_screenshot.py")),
                  target, str(round(self.width / self.unit)), str(round(self.height / self.unit)),
                  *(["native"] if self.unit != 1 else [])])
        shutil.copy(target, png)

    def shell_applications(self):
        """GNOME Shell's running applications and tracked windows (gnome_shell.py apps)."""
        return self.run(["/usr/bin/python3", self.copy_program(os.path.join(HERE, "gnome_shell.py")),
                         "apps"])

    def x_windows(self, pattern):
        """The mapped Xwayland windows whose name matches `pattern`, with their geometry. (Not
        the frames round them: GNOME 48's frames are X windows of their own, named as the window
        they frame and larger by their invisible borders.)"""
        ids = self.run(["xdotool", "search", "--onlyvisible", "--name", pattern], check=False)
        if self.kind == "gnome" and ids.split():
            frames = self.run(["xdotool", "search", "--class", "^mutter-x11-frames$"],
                              check=False).split()
            ids = " ".join(wid for wid in ids.split() if wid not in frames)
        found = []
        for wid in ids.split():
            # xwininfo's place on the screen: xdotool's counts a reparented window's place in
            # its frame twice.
            info = self.run(["xwininfo", "-id", wid], check=False)
            named = re.search(r'^xwininfo: Window id: \S+ "(.*)"$', info, re.MULTILINE)
            values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|"
                                     r"Height):\s+(-?\d+)$", info, re.MULTILINE))
            if named and len(values) == 4:
                found.append(Window(wid, named.group(1), int(values["Absolute upper-left X"]),
                                    int(values["Absolute upper-left Y"]), int(values["Width"]),
                                    int(values["Height"])))
        return found

    def drawn(self, window):
        """Whether the compositor shows `window` (an X window over the bare desktop): its top
        rows in a screenshot are not the desktop's one flat colour."""
        shot = os.path.join(self.folder, "drawn.png")
        self.screenshot(shot)
        band = (window.x, window.y, window.width, min(window.height, 40))
        _, _, rows = read_png(shot, band)
        return len({pixel for row in rows for pixel in row}) > 1

    def x_property(self, wid, name):
        return self.run(["xprop", "-id", wid, name], check=False).strip()


# --- reading screenshots ------------------------------------------------------------------------

def read_png(png, crop=None):
    """(width, height, rows of (r, g, b)) of a PNG, or of its `crop` (x, y, width, height),
    through ImageMagick's plain PPM."""
    region = ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"] if crop else []
    data = subprocess.run(["convert", png, *region, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True).stdout
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def green_box(png, band):
    """The bounding box (x, y, width, height) of the gauge's green ink inside `band` (x, y,
    width, height) of a screenshot: where the tray icon is. None when there is none."""
    # Only the band is read: a whole screen in Python takes seconds on a loaded machine.
    width, height, rows = read_png(png, band)
    bx, by = band[0], band[1]
    hits = [(x, y) for y in range(height) for x in range(width)
            if rows[y][x][1] > 150 and rows[y][x][0] < 120 and rows[y][x][2] < 140]
    if len(hits) < 6:
        return None
    xs = [bx + x for x, _ in hits]
    ys = [by + y for _, y in hits]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


# --- the app --------------------------------------------------------------------------------------

class StatusServer:
    """The relay's status endpoint on 127.0.0.1 with a reading the app shows (80 % left)."""

    def __init__(self):
        import http.server
        import threading

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                now = time.time()
                body = json.dumps({
                    "available": True, "requestsSeen": 3, "lastRequestAt": now,
                    "capturedAt": now,
                    "fiveHour": {"status": "allowed", "utilization": 0.2, "resetAt": now + 7200},
                    "sevenDay": {"status": "allowed", "utilization": 0.3,
                                 "resetAt": now + 200000}}).encode()
                self.send_response(200 if self.path == "/__meterly/status" else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def start_app(desktop, executable, port, connected=True):
    """Starts the real app on `desktop` as a user would: no platform chosen for it, its
    settings naming the status server's port (none when not `connected`: the setup window
    opens at start)."""
    env = {"ANTHROPIC_BASE_URL": f"http://127.0.0.1:{port}"} if connected else {}
    desktop.write(".claude/settings.json", json.dumps({"env": env}))
    return desktop.spawn([desktop.copy_program(executable)], "app.log", extra={
        "TZ": "UTC", "ASAN_OPTIONS": "detect_leaks=0", "QT_ACCESSIBILITY": "0"})
