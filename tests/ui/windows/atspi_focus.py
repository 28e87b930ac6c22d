#!/usr/bin/python3
"""Follows one application's keyboard focus over AT-SPI, as a screen reader does.

Usage: atspi_focus.py <application name>

Prints "listening" once the accessibility registry holds its listener, then "ready" once the
application has joined the bus. Then, for each line on standard input:
  key <keysym>   presses the key on the X display (xdotool) and prints the focus that follows;
  next           prints the next focus without pressing anything;
  act <name>     does the first action of the application's list item called <name>, as a
                 screen reader's "activate" does, and prints the focus that follows.
Each answer is one line of JSON: {"role", "name", "description", "actions"}, or null when no
focus came within five seconds. The role is told by its type, the number AT-SPI gives it, under
a name of this helper's own ("push-button", "list-item", "filler", "list"; else the nick of the
type's constant): the names at-spi2-core gives roles change between releases (2.56 calls a push
button "button", in its role name and in its constant's nick), the numbers do not.
"""

import json
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# get_action_name is the one this version of the bindings offers.
warnings.filterwarnings("ignore", category=DeprecationWarning)
application = sys.argv[1]
seen = []

# Each event is described by asking the application about its source. A busy application (a
# loaded machine, a sanitizer build) may take longer than libatspi's default 800 ms to answer: a
# screen reader waits for it rather than drop what it was told.
Atspi.set_timeout(10_000, 30_000)


# The roles the tests look for, by type.
ROLES = {
    Atspi.Role.PUSH_BUTTON: "push-button",
    Atspi.Role.LIST_ITEM: "list-item",
    Atspi.Role.FILLER: "filler",
    Atspi.Role.LIST: "list",
}


def role(node):
    kind = node.get_role()
    return ROLES.get(kind, kind.value_nick)


def describe(source):
    actions = []
    if "Action" in source.get_interfaces():
        actions = [source.get_action_name(i) for i in range(source.get_n_actions())]
    return {
        "role": role(source),
        "name": source.get_name(),
        "description": source.get_description(),
        "actions": actions,
    }


def focused(event):
    if event.detail1 != 1:
        return
    # Asked again while the application does not answer, up to the time an answer may take.
    end = time.monotonic() + 10
    while True:
        try:
            owner = event.source.get_application()
            if owner is None or owner.get_name() != application:
                return
            seen.append(describe(event.source))
            return
        except GLib.Error as error:
            if time.monotonic() >= end:
                print("focus event not described: %s" % error.message, file=sys.stderr, flush=True)
                return


listener = Atspi.EventListener.new(focused)
listener.register("object:state-changed:focused")
context = GLib.MainContext.default()


def registry_holds_listener():
    """Whether the registry lists this process's focus listener.

    An application asks the registry which events are listened to when it joins the bus, and
    hears of later listeners from a signal it subscribes to only after that question: a listener
    that registers in between is never heard of, and the application sends it nothing. So the
    listener is known to the registry before the application joins.
    """
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000,
                                None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    try:
        events = bus.call_sync("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                               "org.a11y.atspi.Registry", "GetRegisteredEvents", None, None,
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    finally:
        bus.close_sync(None)
    return any(event[1].lower().startswith("object:statechanged:focused") for event in events)


def pump(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def answer():
    end = time.monotonic() + 5
    while not seen and time.monotonic() < end:
        pump(0.05)
    # A focus change can come with another right after it (the window, then its widget).
    pump(0.2)
    print(json.dumps(seen[-1] if seen else None), flush=True)
    seen.clear()


def registered():
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() == application:
            return True
    return False


def find(node, wanted, name, depth=0):
    if node is None or depth > 30:
        return None
    try:
        if node.get_role() == wanted and node.get_name() == name:
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), wanted, name, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass
    return None


def act(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() == application:
            item = find(child, Atspi.Role.LIST_ITEM, name)
            if item is not None and "Action" in item.get_interfaces():
                item.do_action(0)
                return True
    return False


end = time.monotonic() + 30
while not registry_holds_listener() and time.monotonic() < end:
    pump(0.05)
print("listening" if registry_holds_listener() else "not listening", flush=True)
# Ready once the application has joined the accessibility bus.
end = time.monotonic() + 30
while not registered() and time.monotonic() < end:
    pump(0.1)
pump(0.5)
print("ready" if registered() else "not registered", flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "key":
        seen.clear()
        subprocess.run(["xdotool", "key", words[1]], check=True)
    elif words[0] == "act":
        seen.clear()
        if not act(" ".join(words[1:])):
            print(json.dumps(None), flush=True)
            continue
    answer()
