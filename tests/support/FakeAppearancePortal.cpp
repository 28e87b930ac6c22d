/*
 * Starts a Python D-Bus service as a child process and makes it the desktop portal on the given
 * bus. The constructor blocks until the child writes "ready" on its error stream. set() asks that
 * service, through dbus-send, to switch the color scheme and signal the change. The destructor
 * sends SIGTERM and reaps the child.
 */
#include "support/FakeAppearancePortal.hpp"

#include <csignal>
#include <stdexcept>

namespace meterly::testing {

FakeAppearancePortal::FakeAppearancePortal(const std::string& busAddress, unsigned scheme,
                                           bool version1)
    : busAddress_(busAddress),
      server_(std::vector<std::string>{"/usr/bin/python3", METERLY_APPEARANCE_PORTAL_SCRIPT,
                                       busAddress, std::to_string(scheme),
                                       version1 ? "version1" : "version2"},
              std::vector<std::string>{"PATH=/usr/bin:/bin"}) {
    std::string output;
    // Lines that come before "ready" are collected for the error message. Each wait for a line is
    // limited to 20 seconds.
    while (auto line = server_.readErrorLine(std::chrono::seconds(20))) {
        if (*line == "ready\n") {
            return;
        }
        output += *line;
    }
    // This is reached when the error stream ends or a wait runs out before "ready" arrives.
    throw std::runtime_error("the portal stand-in did not start: " + output);
}

FakeAppearancePortal::~FakeAppearancePortal() {
    server_.kill(SIGTERM);
    server_.wait();
}

void FakeAppearancePortal::set(unsigned scheme) {
    // dbus-send waits for the reply, so the signal is on the bus when this returns; the reply
    // it prints is not wanted.
    ChildProcess send({"/bin/sh", "-c", "exec \"$@\" >/dev/null", "sh", "/usr/bin/dbus-send",
                       "--bus=" + busAddress_, "--print-reply",
                       "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.meterly.test.Appearance.Set", "uint32:" + std::to_string(scheme)},
                      {"PATH=/usr/bin:/bin"});
    // A nonzero status means dbus-send could not reach the service or the call failed.
    if (send.wait() != 0) {
        throw std::runtime_error("the portal stand-in did not take the change: " +
                                 send.readErrorToEnd());
    }
}

} // namespace meterly::testing
