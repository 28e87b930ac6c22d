#!/usr/bin/python3
"""Asks GNOME Shell what only its trusted helpers may ask, taking such a helper's name on the
session bus first:
  gnome_shell.py screenshot PNG   saves a screenshot of the whole screen
  gnome_shell.py monitors X,Y,SCALE...
                                  lays the monitors out (in their order) at those places and
                                  scales, the first the primary, through DisplayConfig
  gnome_shell.py apps             prints the ids of the running applications (the dash's and the
                                  top bar's), then the windows the shell tracks (the overview's),
                                  one a line as "window <app id> <title>"."""
import sys

import dbus

bus = dbus.SessionBus()
if sys.argv[1] == "screenshot":
    bus.request_name("org.gnome.Screenshot", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    shell = bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot")
    done, _ = shell.Screenshot(False, False, sys.argv[2],
                               dbus_interface="org.gnome.Shell.Screenshot", timeout=30)
    if not done:
        sys.exit("the shell took no screenshot")
elif sys.argv[1] == "apps":
    bus.request_name("org.freedesktop.impl.portal.desktop.gnome", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    shell = dbus.Interface(bus.get_object("org.gnome.Shell.Introspect",
                                          "/org/gnome/Shell/Introspect"),
                           "org.gnome.Shell.Introspect")
    for app in shell.GetRunningApplications():
        print(app)
    for window in shell.GetWindows().values():
        print("window", window.get("app-id", ""), window.get("title", ""))
elif sys.argv[1] == "monitors":
    config = dbus.Interface(bus.get_object("org.gnome.Mutter.DisplayConfig",
                                           "/org/gnome/Mutter/DisplayConfig"),
                            "org.gnome.Mutter.DisplayConfig")
    serial, monitors, _, properties = config.GetCurrentState()
    # Places come in device pixels; in mutter's logical layout (GNOME 48's default) a monitor's
    # place is counted in the logical pixels of the monitors before it (the first one's scale).
    logical_layout = int(properties.get("layout-mode", 2)) == 1
    first_scale = float(sys.argv[2].split(",")[2])
    logical = []
    for index, place in enumerate(sys.argv[2:]):
        x, y, scale = place.split(",")
        if logical_layout:
            x, y = str(round(int(x) / first_scale)), str(round(int(y) / first_scale))
        spec, modes = monitors[index][0], monitors[index][1]
        mode = next(m for m in modes if m[6].get("is-current", False))
        logical.append(dbus.Struct((dbus.Int32(int(x)), dbus.Int32(int(y)),
                                    dbus.Double(float(scale)), dbus.UInt32(0),
                                    dbus.Boolean(index == 0),
                                    [dbus.Struct((spec[0], mode[0], dbus.Dictionary(
                                        {}, signature="sv")))])))
    config.ApplyMonitorsConfig(serial, dbus.UInt32(1), logical,
                               dbus.Dictionary({}, signature="sv"))
else:
    sys.exit(f"unknown request {sys.argv[1]}")
