#!/usr/bin/python3
"""A virtual pointer and keyboard on a GNOME Shell session through Mutter's remote desktop
interface, taking the same commands as wayland_pointer on standard input ("click X Y [BUTTON]",
"key Escape") and answering "ok". The remote desktop session lives as long as this connection, so
the helper stays. Relative motion needs no screen cast: first far up, then far left, into the
top-left corner of the first monitor, then out to the point. (The shell keeps the pointer on the
monitor it is on: only along the top edge, which all the monitors share, does it reach the first
one from any of them. Pushing into that corner is the shell's hot corner, which the desktop's
settings turn off: it would open the overview on every click.)
Usage: gnome_pointer.py WIDTH HEIGHT (the first screen's logical size, as wayland_pointer takes
it; moving from the corner needs neither)."""
import sys
import time

import dbus

BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
KEYSYMS = {"Escape": 0xff1b, "Down": 0xff54, "Return": 0xff0d}


bus = dbus.SessionBus()
desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")


def start():
    path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
    started = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    started.Start()
    return started


def release(session, button):
    # The shell ends a remote desktop session when one of its own menus takes a modal grab
    # (as a press on a tray icon does); ending the session releases the buttons it held, which
    # completes the click all the same. The next command starts a new session.
    try:
        session.NotifyPointerButton(button, False)
        return session
    except dbus.exceptions.DBusException:
        return start()


session = start()
print("ready", flush=True)

for line in sys.stdin:
    words = line.split()
    if len(words) >= 3 and words[0] == "click":
        x, y = float(words[1]), float(words[2])
        button = BUTTONS[int(words[3]) if len(words) > 3 else 1]
        session.NotifyPointerMotionRelative(0.0, -100000.0)
        session.NotifyPointerMotionRelative(-100000.0, 0.0)
        session.NotifyPointerMotionRelative(x, 0.0)
        session.NotifyPointerMotionRelative(0.0, y)
        time.sleep(0.1)
        session.NotifyPointerButton(button, True)
        time.sleep(0.05)
        session = release(session, button)
    elif len(words) == 2 and words[0] == "key" and words[1] in KEYSYMS:
        # A menu of the shell's may have ended the session (see release()).
        try:
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[words[1]]), True)
        except dbus.exceptions.DBusException:
            session = start()
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[words[1]]), True)
        session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[words[1]]), False)
    else:
        print("unknown command", flush=True)
        continue
    print("ok", flush=True)
