/*
 * Starts a private X display, a private session bus and optionally a tray host, and lets tests
 * query and drive them through external command-line tools. The constructor starts Xvfb with
 * -displayfd, so the server picks its own display number and reports it, then starts the bus, then
 * the tray host unless it is deferred. Impl owns the helper programs and stops them in the reverse
 * of that order. Every query goes through run(), which spawns one tool with this desktop's
 * environment, collects its standard output and throws on a nonzero exit. Window lists, tray
 * icons, pixels and bus-name checks are all parsed from that output.
 */
#include "support/VirtualDesktop.hpp"

#include "support/ArgumentVector.hpp"
#include "support/BackgroundProgram.hpp"
#include "support/PrivateSessionBus.hpp"
#include "support/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's own environment, copied by inheritedEnvironment() as the base for every
// program started here.
extern char** environ;

namespace meterly::testing {
namespace {

// The tail of a helper program's log, for the message of a failed start.
std::string readLog(const std::filesystem::path& log) {
    // A log that cannot be opened yields an empty string, since inserting an unopened buffer reads
    // nothing; a 5000-character log keeps its last 2000 characters, from offset 3000.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

using namespace std::chrono_literals;

// Walks PATH, or "/usr/bin:/bin" when PATH is unset, and skips empty entries, so the current
// directory is never searched; the first executable match returns true.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Matching is by prefix including the '=', so "DISPLAY=:0" is dropped while a variable such as
// "DISPLAYX=1" is kept; this keeps the outer session's display, bus and Qt platform out of the
// helpers.
std::vector<std::string> withoutDesktopVariables(std::vector<std::string> entries) {
    std::erase_if(entries, [](const std::string& entry) {
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                                 "XAUTHORITY=", "QT_QPA_PLATFORM="}) {
            if (entry.starts_with(name)) {
                return true;
            }
        }
        return false;
    });
    return entries;
}

// A snapshot taken at the moment of the call, so variables set later by the test are seen by later
// calls.
std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

} // namespace

// folder is declared first, so it is destroyed last, after every helper whose log lives in it.
struct VirtualDesktop::Impl {
    TempDir folder{"meterly-desktop"};
    BackgroundProgram xvfb;
    std::unique_ptr<PrivateSessionBus> bus;
    BackgroundProgram tray;
    Tray trayKind = Tray::none;
    std::string trayTint;

    // Stops in the reverse of the start order, so the tray host never outlives its display or bus,
    // and the bus goes before Xvfb.
    ~Impl() {
        tray.stop();
        bus.reset();
        xvfb.stop();
    }
};

// The switch returns for each enumerator; the final false is reached only for a value outside the
// enum.
bool VirtualDesktop::available(Tray tray) {
    for (const char* program : {"Xvfb", "dbus-daemon", "xdotool", "import", "xwininfo"}) {
        if (!onPath(program)) {
            return false;
        }
    }
    switch (tray) {
    case Tray::none:
        return true;
    case Tray::xembed:
        return onPath("trayer");
    case Tray::statusNotifier:
        return onPath("gtk-sni-tray-standalone");
    }
    return false;
}

VirtualDesktop::VirtualDesktop(Options options) : impl_(std::make_unique<Impl>()) {
    const auto& folder = impl_->folder.path();
    const auto base = withoutDesktopVariables(inheritedEnvironment());

    // With the defaults this is "1280x800x24": width, height and a 24-bit depth for screen 0.
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    impl_->xvfb.start(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, base,
        folder / "xvfb.log", true);
    // Waits up to 15 s for the number Xvfb writes, e.g. "42" becomes ":42"; if the constructor
    // throws here, impl_ is already built, so Impl's destructor still stops Xvfb.
    auto number = impl_->xvfb.readReport(15s);
    if (!number || number->empty()) {
        throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + *number;

    // busAddress_ is copied out so that environment() can be built without reaching into Impl.
    impl_->bus = std::make_unique<PrivateSessionBus>();
    busAddress_ = impl_->bus->address();

    // Kept so that a later startTray() or restartTray() starts the same kind of host with the same
    // tint.
    impl_->trayKind = options.tray;
    impl_->trayTint = options.trayTint;
    if (options.trayAtStart) {
        startTray();
    }
}

void VirtualDesktop::restartTray() {
    impl_->tray.stop();
    startTray();
}

void VirtualDesktop::startTray() {
    const auto& folder = impl_->folder.path();
    // Built from the test's environment at this moment, with this desktop's DISPLAY and bus
    // address added.
    const auto env = environment(withoutDesktopVariables(inheritedEnvironment()));
    switch (impl_->trayKind) {
    case Tray::none:
        break;
    case Tray::xembed: {
        const std::vector<std::string> trayerArguments = {
            "trayer",       "--edge",        "top",  "--align",       "right", "--widthtype",
            "request",      "--height",      "24",   "--SetDockType", "true",  "--expand",
            "true",         "--transparent", "true", "--alpha",       "0",     "--tint",
            impl_->trayTint};
        impl_->tray.start(trayerArguments, env, folder / "tray.log", false);
        int restarts = 0;
        // The host counts as up once xdotool finds a window of class trayer; the search exits
        // nonzero when it finds none, so run() throws and the loop polls again after 100 ms.
        for (int attempt = 0;; ++attempt) {
            try {
                run({"xdotool", "search", "--class", "trayer"});
                break;
            } catch (const std::runtime_error&) {
                if (!impl_->tray.running() && restarts < 3) {
                    // A tray host can lose its race with a display or bus under heavy load:
                    // start it again rather than fail the whole desktop.
                    ++restarts;
                    impl_->tray.start(trayerArguments, env, folder / "tray.log", false);
                } else if (attempt == 100 || !impl_->tray.running()) {
                    throw std::runtime_error("trayer did not start: " +
                                             readLog(folder / "tray.log"));
                }
                std::this_thread::sleep_for(100ms);
            }
        }
        break;
    }
    case Tray::statusNotifier: {
        const std::vector<std::string> hostArguments = {"gtk-sni-tray-standalone", "--watcher",
                                                        "--top", "--end"};
        impl_->tray.start(hostArguments, env, folder / "tray.log", false);
        // gtk-sni-tray-standalone sometimes takes the watcher's name and then dies at once (it
        // calls its own watcher before that object is exported): the host counts as up once it
        // has held the name for half a second, and one that died is started again.
        int restarts = 0;
        int held = 0;
        for (int attempt = 0;; ++attempt) {
            const auto reply =
                run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "string:org.kde.StatusNotifierWatcher"});
            // held counts consecutive polls in which the watcher name is owned and the host still
            // runs; any other poll resets it, so the sequence true, true, false starts again from
            // 0.
            held = reply.find("boolean true") != std::string::npos && impl_->tray.running()
                       ? held + 1
                       : 0;
            // Five consecutive polls 100 ms apart give the half second the host must hold the
            // name.
            if (held == 5) {
                break;
            }
            // At most five restarts; after that a dead host, or the 101st poll, raises the error
            // with the tail of tray.log.
            if (!impl_->tray.running() && restarts < 5) {
                ++restarts;
                impl_->tray.start(hostArguments, env, folder / "tray.log", false);
            } else if (attempt == 100 || !impl_->tray.running()) {
                throw std::runtime_error("gtk-sni-tray-standalone did not start its watcher: " +
                                         readLog(folder / "tray.log"));
            }
            std::this_thread::sleep_for(100ms);
        }
        break;
    }
    }
}

VirtualDesktop::~VirtualDesktop() = default;

const std::filesystem::path& VirtualDesktop::folder() const {
    return impl_->folder.path();
}

// For example, a base of {"HOME=/h", "DISPLAY=:0"} with display ":42" gives {"HOME=/h",
// "DISPLAY=:42", "DBUS_SESSION_BUS_ADDRESS=<bus>"}; the default empty base gives only the two
// desktop entries.
std::vector<std::string> VirtualDesktop::environment(std::vector<std::string> base) const {
    auto entries = withoutDesktopVariables(std::move(base));
    entries.push_back("DISPLAY=" + display_);
    entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    return entries;
}

std::string VirtualDesktop::run(const std::vector<std::string>& arguments) const {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the duplicate made onto its stdout,
    // which does not carry that flag, is inherited.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const auto log = folder() / "commands.log";
    // The child's standard error is appended to commands.log in the desktop folder, so messages
    // from failed tool runs stay there for later inspection.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const auto env = environment(inheritedEnvironment());
    auto argv = argumentPointers(arguments);
    auto envp = argumentPointers(env);
    pid_t pid = -1;
    // posix_spawnp looks the program up on the test process's PATH; envp only sets what the child
    // sees.
    const int result = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (result != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + arguments.front());
    }
    std::string output;
    char buffer[4096];
    // Reads until end of file; EINTR is retried, and any other read error also ends the loop.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death or a nonzero status throws, and whatever output was collected is discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments.front() + " failed");
    }
    return output;
}

void VirtualDesktop::screenshot(const std::filesystem::path& png) const {
    run({"import", "-window", "root", png.string()});
}

std::vector<VirtualDesktop::Rgb> VirtualDesktop::pixels(const std::filesystem::path& png, int x,
                                                        int y, int width, int height) const {
    // For x=10, y=20, width=3, height=2 the crop geometry is "3x2+10+20"; +repage drops the page
    // offset that the crop would otherwise keep.
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    const std::string raw =
        run({"convert", png.string(), "-crop", crop, "+repage", "-depth", "8", "rgb:-"});
    std::vector<Rgb> result;
    // Raw output is 8-bit R, G, B triples row by row, so a 3x2 crop gives 18 bytes and six pixels;
    // a trailing partial triple is ignored, and a crop reaching past the image edge gives fewer
    // pixels.
    for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
        result.push_back({static_cast<unsigned char>(raw[i]),
                          static_cast<unsigned char>(raw[i + 1]),
                          static_cast<unsigned char>(raw[i + 2])});
    }
    return result;
}

void VirtualDesktop::click(int x, int y, int button) const {
    // --sync makes xdotool wait until the pointer has actually moved before it clicks.
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
         std::to_string(button)});
}

namespace {

std::optional<VirtualDesktop::Window> describe(const VirtualDesktop& desktop,
                                               const std::string& id) {
    VirtualDesktop::Window window;
    window.id = id;
    try {
        // Reads the KEY=value lines of the shell output; keys other than X, Y, WIDTH and HEIGHT
        // are ignored, and atoi gives 0 for a value that is not a number.
        std::stringstream shell(desktop.run({"xdotool", "getwindowgeometry", "--shell", id}));
        std::string line;
        while (std::getline(shell, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") {
                window.x = value;
            } else if (key == "Y") {
                window.y = value;
            } else if (key == "WIDTH") {
                window.width = value;
            } else if (key == "HEIGHT") {
                window.height = value;
            }
        }
        window.name = desktop.run({"xdotool", "getwindowname", id});
        while (!window.name.empty() && window.name.back() == '\n') {
            window.name.pop_back();
        }
    } catch (const std::runtime_error&) {
        return std::nullopt; // gone meanwhile
    }
    return window;
}

} // namespace

std::vector<VirtualDesktop::Window> VirtualDesktop::windows(const std::string& pattern) const {
    std::vector<Window> found;
    std::string ids;
    try {
        ids = run({"xdotool", "search", "--onlyvisible", "--name", pattern});
    } catch (const std::runtime_error&) {
        return found; // xdotool exits with 1 when nothing matches
    }
    std::stringstream lines(ids);
    std::string id;
    while (std::getline(lines, id)) {
        // Each id is described separately; a window that disappears between the search and its
        // description is skipped.
        if (auto window = describe(*this, id)) {
            found.push_back(*window);
        }
    }
    return found;
}

std::optional<VirtualDesktop::Window>
VirtualDesktop::waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) const {
    // The search runs at least once even with a zero limit; the deadline is checked only after a
    // failed search, so the last search can end past it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto found = windows(pattern);
        if (!found.empty()) {
            return found.front();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(100ms);
    }
}

bool VirtualDesktop::waitForBusName(const std::string& name,
                                    std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A failing dbus-send makes run() throw out of this wait; it is not treated as false.
        const auto reply =
            run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
        if (reply.find("boolean true") != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
}

std::vector<VirtualDesktop::Window> VirtualDesktop::trayIcons() const {
    std::vector<Window> icons;
    std::string ids;
    try {
        // Without a trayer window the search exits nonzero, and no icons are returned.
        ids = run({"xdotool", "search", "--class", "trayer"});
    } catch (const std::runtime_error&) {
        return icons;
    }
    // xwininfo lists each child as: 0x1234 "name": ("res" "class")  22x22+0+0  +1258+1
    std::stringstream lines(ids);
    std::string id;
    while (std::getline(lines, id)) {
        std::string tree;
        try {
            tree = run({"xwininfo", "-children", "-id", id});
        } catch (const std::runtime_error&) {
            continue;
        }
        std::stringstream rows(tree);
        std::string row;
        while (std::getline(rows, row)) {
            const auto start = row.find_first_not_of(' ');
            if (start == std::string::npos || row.compare(start, 2, "0x") != 0) {
                continue;
            }
            std::stringstream fields(row.substr(start));
            std::string word;
            std::vector<std::string> words;
            while (fields >> word) {
                words.push_back(word);
            }
            // The last two words: "<w>x<h>+<x>+<y>" relative, then "+<x>+<y>" on the screen.
            if (words.size() < 3) {
                continue;
            }
            int width = 0;
            int height = 0;
            int x = 0;
            int y = 0;
            char by = 0;
            const auto& size = words[words.size() - 2];
            const auto& place = words.back();
            // For "22x22+0+0" the first scan gives 22, 'x', 22; for "+1258+1" the second gives
            // 1258 and 1, so x and y are screen coordinates, not offsets within the tray.
            if (std::sscanf(size.c_str(), "%d%c%d", &width, &by, &height) != 3 || by != 'x' ||
                std::sscanf(place.c_str(), "%d%d", &x, &y) != 2) {
                continue;
            }
            Window icon;
            icon.id = words.front();
            icon.width = width;
            icon.height = height;
            icon.x = x;
            icon.y = y;
            // Children of 1 pixel or less in either dimension are left out of the result.
            if (icon.width > 1 && icon.height > 1) {
                icons.push_back(icon);
            }
        }
    }
    // Sorted by screen x for left-to-right order; std::sort is not stable, so icons with equal x
    // come out in no set order.
    std::sort(icons.begin(), icons.end(),
              [](const Window& a, const Window& b) { return a.x < b.x; });
    return icons;
}

} // namespace meterly::testing
