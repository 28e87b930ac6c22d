#!/usr/bin/python3
"""The desktop seam as one door: only the desktop library (src/desktop) may include its private
headers and the platform's (xcb, Xlib, Qt's native and private interfaces), and only it may read
the pointer, pick a screen or ask which platform runs. Code outside it asks the seam; the seam,
below the ui and app libraries, includes none of theirs.

What is checked is what the compiler and the linker saw, so wrappers and macros do not hide a
use: every header each object of the other libraries included, directly or through others (the
build's dependency log), and every Qt or xcb function their archives call (the symbols they leave
undefined). A harmless use of the same class (a pointing-hand cursor, a widget's own screen) is
another symbol and passes.

Usage: seam_check.py --build <dir> --source <dir> [--ninja <path>] [--nm <path>]
                     --public <header>... --archive <lib.a>...
       seam_check.py --self-test"""

import argparse
import os
import re
import subprocess
import sys

SEAM = "src/desktop/"
# Platform headers, wherever they are installed.
PLATFORM_HEADERS = [
    re.compile(r"/xcb/"),
    re.compile(r"/X11/"),
    re.compile(r"/qpa/"),
    re.compile(r"/Qt\w+/private/"),
    re.compile(r"/Qt\w+/\d+\.\d+\.\d+/"),
    re.compile(r"/wayland-[\w-]+\.h$"),
]
# Calls that read the pointer, choose a screen, or ask the platform (demangled names).
FORBIDDEN_CALLS = [
    (re.compile(r"^QCursor::pos\("), "reads the pointer"),
    (re.compile(r"^QGuiApplication::screenAt\("), "picks a screen"),
    (re.compile(r"^QGuiApplication::primaryScreen\("), "picks a screen"),
    (re.compile(r"^QScreen::available(Virtual)?(Geometry|Size)\("), "reads a screen's free part"),
    (re.compile(r"^QGuiApplication::platformName\("), "asks which platform runs"),
    (re.compile(r"^QGuiApplication::resolveInterface\("), "reaches the native platform"),
    (re.compile(r"^xcb_"), "talks to the X server"),
    (re.compile(r"^X[A-Z]\w*\("), "talks to the X server"),
]


# The libraries above the seam, which it may not include: it sits below them.
ABOVE_SEAM = ("src/ui/", "src/app/")


def header_violations(deps_text, source_root, public):
    """(object, header, why) for each header an object outside the seam may not include, and
    each header of the libraries above it that an object of the seam includes. `deps_text` is
    `ninja -t deps` output."""
    found = []
    current = None
    in_seam = False
    for line in deps_text.splitlines():
        if not line.startswith(" ") and ":" in line:
            target = line.split(":", 1)[0]
            # The objects of the libraries under src/.
            current = target if target.startswith("src/") else None
            in_seam = target.startswith(SEAM)
            continue
        if current is None or not line.strip():
            continue
        header = os.path.normpath(line.strip())
        relative = os.path.relpath(header, source_root) if header.startswith("/") else header
        if in_seam:
            if relative.startswith(ABOVE_SEAM):
                found.append((current, relative, "a library above the seam"))
            continue
        if relative.startswith(SEAM):
            if relative not in public and relative.endswith((".hpp", ".h")):
                found.append((current, relative, "a private header of the seam"))
            continue
        if any(pattern.search(header) for pattern in PLATFORM_HEADERS):
            found.append((current, header, "a platform header"))
    return found


def call_violations(nm_text):
    """(archive member, symbol, why) for each forbidden call; `nm_text` is
    `nm -C --undefined-only -A` output."""
    found = []
    for line in nm_text.splitlines():
        # "<archive>:<member>:                 U <symbol>"
        match = re.match(r"^(.*?):\s+U (.+)$", line)
        if not match:
            continue
        member, symbol = match.group(1), match.group(2).strip()
        for pattern, why in FORBIDDEN_CALLS:
            if pattern.search(symbol):
                found.append((member, symbol, why))
    return found


def self_test():
    """The detector finds what it is for and passes what is harmless."""
    root = "/work/tree"
    deps = "\n".join([
        "src/ui/CMakeFiles/meterly_ui.dir/tray/TrayLabel.cpp.o: #deps 4, deps mtime 1 (VALID)",
        "    /work/tree/src/ui/tray/TrayLabel.cpp",
        "    /work/tree/src/desktop/DesktopSession.hpp",
        # Through a public header of the seam: still caught.
        "    /work/tree/src/desktop/X11Properties.hpp",
        "    /usr/include/xcb/xcb.h",
        "    /usr/include/x86_64-linux-gnu/qt6/QtGui/qcursor.h",
        "src/desktop/CMakeFiles/meterly_desktop.dir/X11Properties.cpp.o: #deps 1, (VALID)",
        "    /usr/include/xcb/xcb.h",
        "src/desktop/CMakeFiles/meterly_desktop.dir/StatusNotifierMenu.cpp.o: #deps 2, (VALID)",
        "    /work/tree/src/desktop/StatusNotifierMenu.hpp",
        "    /work/tree/src/ui/popover/PopoverPresenter.hpp",
        "tests/ui/CMakeFiles/ui_tests.dir/X11WorkAreasTest.cpp.o: #deps 1, (VALID)",
        "    /work/tree/src/desktop/X11Properties.hpp",
        "",
    ])
    headers = header_violations(deps, root, {"src/desktop/DesktopSession.hpp"})
    expected = [
        ("src/ui/CMakeFiles/meterly_ui.dir/tray/TrayLabel.cpp.o", "src/desktop/X11Properties.hpp",
         "a private header of the seam"),
        ("src/ui/CMakeFiles/meterly_ui.dir/tray/TrayLabel.cpp.o", "/usr/include/xcb/xcb.h",
         "a platform header"),
        ("src/desktop/CMakeFiles/meterly_desktop.dir/StatusNotifierMenu.cpp.o",
         "src/ui/popover/PopoverPresenter.hpp", "a library above the seam"),
    ]
    assert headers == expected, headers
    nm = "\n".join([
        "libmeterly_ui.a:PopoverWindow.cpp.o:                 U QCursor::pos()",
        "libmeterly_ui.a:PopoverWindow.cpp.o:                 U QCursor::QCursor(Qt::CursorShape)",
        "libmeterly_ui.a:TextButton.cpp.o:                 U QWidget::setCursor(QCursor const&)",
        "libmeterly_ui.a:Anchor.cpp.o:                 U QGuiApplication::screenAt(QPoint const&)",
        "libmeterly_ui.a:Anchor.cpp.o:                 U QWidget::screen() const",
        "libmeterly_ui.a:Anchor.cpp.o:                 U xcb_get_property",
        "libmeterly_ui.a:Anchor.cpp.o:                 U QScreen::availableGeometry() const",
        "libmeterly_ui.a:Anchor.cpp.o:                 U QScreen::geometry() const",
    ])
    calls = [(member.split(":")[1], why) for member, _, why in call_violations(nm)]
    assert calls == [("PopoverWindow.cpp.o", "reads the pointer"), ("Anchor.cpp.o", "picks a screen"),
                     ("Anchor.cpp.o", "talks to the X server"),
                     ("Anchor.cpp.o", "reads a screen's free part")], calls
    print("seam check: the detector finds every planted use and passes the harmless ones")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--source")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--public", nargs="*", default=[])
    parser.add_argument("--archive", nargs="*", default=[])
    parser.add_argument("--self-test", action="store_true")
    options = parser.parse_args()
    if options.self_test:
        return self_test()
    deps = subprocess.run([options.ninja, "-C", options.build, "-t", "deps"], capture_output=True,
                          text=True)
    if deps.returncode != 0:
        print("seam check: the build's dependency log cannot be read (a Ninja build is needed): "
              + deps.stderr.strip())
        return 77
    public = {os.path.join(SEAM, name) for name in options.public}
    problems = [f"{obj}: includes {header} ({why})"
                for obj, header, why in header_violations(deps.stdout, options.source, public)]
    for archive in options.archive:
        nm = subprocess.run([options.nm, "-C", "--undefined-only", "-A", archive], capture_output=True,
                            text=True, check=True)
        problems += [f"{member}: calls {symbol} ({why}; ask the desktop seam)"
                     for member, symbol, why in call_violations(nm.stdout)]
    # One line per object and reason is enough to find each.
    problems = sorted(set(problems))
    for problem in problems:
        print(problem)
    if problems:
        print(f"seam check: {len(problems)} uses of the desktop's specifics outside src/desktop")
        return 1
    print("seam check: nothing outside src/desktop includes or calls the desktop's specifics, "
          "and the seam includes nothing of the libraries above it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
