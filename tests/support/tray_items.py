#!/usr/bin/python3
"""Other applications' tray items, as a desktop has them beside Meterly's: N plain
StatusNotifierItems (a blue square each, no menu), each on a bus connection of its own and
registered with the watcher; they stay until the process ends. Usage: tray_items.py N."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.kde.StatusNotifierItem"


class Item(dbus.service.Object):
    def __init__(self, connection, number):
        super().__init__(connection, "/StatusNotifierItem")
        side = 22
        pixels = bytes([255, 40, 80, 200]) * (side * side)
        self.properties = {
            "Category": "ApplicationStatus", "Id": f"other-{number}", "Title": f"Other {number}",
            "Status": "Active", "IconName": "", "IconThemePath": "",
            "IconPixmap": dbus.Array([dbus.Struct((side, side, dbus.ByteArray(pixels)))],
                                     signature="(iiay)"),
            "ItemIsMenu": False, "Menu": dbus.ObjectPath("/NO_DBUSMENU"),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties

    @dbus.service.method(INTERFACE, in_signature="ii")
    def Activate(self, x, y):
        pass


DBusGMainLoop(set_as_default=True)
items = []
for number in range(int(sys.argv[1])):
    connection = dbus.bus.BusConnection(dbus.bus.BUS_SESSION)
    items.append(Item(connection, number))
    watcher = connection.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    watcher.RegisterStatusNotifierItem(connection.get_unique_name(),
                                       dbus_interface="org.kde.StatusNotifierWatcher")
print("registered", len(items), flush=True)
GLib.MainLoop().run()
