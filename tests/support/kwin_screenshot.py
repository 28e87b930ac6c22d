#!/usr/bin/python3
"""Saves a screenshot of a KWin Wayland session as the PNG named by the first argument, through
KWin's screenshot interface (the session must run with its permission checks off). KWin writes
the pixels (32-bit, blue-green-red-alpha in memory) into a pipe and answers their size.
Usage: kwin_screenshot.py PNG [WIDTH HEIGHT [native]]: the logical area, in device pixels with
"native"."""
import os
import subprocess
import sys
import threading

import dbus

bus = dbus.SessionBus()
kwin = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
read_end, write_end = os.pipe()
chunks = []


def drain():
    with os.fdopen(read_end, "rb") as pipe:
        while True:
            chunk = pipe.read(1 << 20)
            if not chunk:
                return
            chunks.append(chunk)


reader = threading.Thread(target=drain, daemon=True)
reader.start()
try:
    result = kwin.CaptureArea(0, 0, int(sys.argv[2]) if len(sys.argv) > 2 else 1280,
                              int(sys.argv[3]) if len(sys.argv) > 3 else 800,
                              dbus.Dictionary({"native-resolution": len(sys.argv) > 4 and
                                               sys.argv[4] == "native"}, signature="sv"),
                              dbus.types.UnixFd(write_end),
                              dbus_interface="org.kde.KWin.ScreenShot2", timeout=30)
finally:
    os.close(write_end)
reader.join(30)
width, height, stride = int(result["width"]), int(result["height"]), int(result["stride"])
data = b"".join(chunks)
rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-",
                "-alpha", "off", sys.argv[1]], input=rows, check=True)
