#!/usr/bin/python3
"""Asks GNOME Shell what only its trusted helpers may ask, taking such a helper's name on the
session bus first:
  gnome_shell.py screenshot PNG   saves a screenshot of the whole screen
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
else:
    sys.exit(f"unknown request {sys.argv[1]}")
