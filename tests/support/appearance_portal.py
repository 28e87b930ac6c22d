#!/usr/bin/python3
"""The desktop portal's appearance settings for tests: owns org.freedesktop.portal.Desktop on the
bus given as the first argument and publishes org.freedesktop.appearance color-scheme, starting
at the value given second (0 no preference, 1 prefer dark, 2 prefer light). With "version1" as
the third argument it offers only Read, as portals before version 2 do. The test changes the
value with org.meterly.test.Appearance.Set(u), which signals SettingChanged as the portal does.
Prints "ready" to standard error once it owns the name."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
GROUP = "org.freedesktop.appearance"
KEY = "color-scheme"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    def value(self, key):
        if key != KEY:
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, group, key):
        if group != GROUP:
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        # Version 1 wraps the value in a second variant.
        return dbus.UInt32(self.value(key), variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, group, key, value):
        pass

    @dbus.service.method("org.meterly.test.Appearance", in_signature="u", out_signature="")
    def Set(self, scheme):
        self.scheme = int(scheme)
        self.SettingChanged(GROUP, KEY, dbus.UInt32(self.scheme, variant_level=1))


class PortalWithReadOne(Portal):
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, group, key):
        if group != GROUP:
            raise dbus.exceptions.DBusException(
                "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")
        return self.value(key)


def main():
    address, scheme, version = sys.argv[1:4]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    kind = Portal if version == "version1" else PortalWithReadOne
    portal = kind(bus, int(scheme))
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", file=sys.stderr, flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
