#pragma once

// What the whole-app runs share: a status server standing in for the proxy, the app's
// environment on a virtual desktop, and waiting for what the app does in its own time.
#include "support/LocalHTTPServer.hpp"
#include "support/VirtualDesktop.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace meterly::testing {

// Polls `condition` every 100 ms for up to `limit` (real time: the app runs on its own clock).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The proxy's status endpoint with a five-hour utilization the test can change.
class StatusServer {
public:
    StatusServer()
        : server_([this](const std::string& head) -> std::optional<std::string> {
              if (head.rfind("GET /__meterly/status ", 0) != 0) {
                  return LocalHTTPServer::reply("HTTP/1.1 404 Not Found", "{}");
              }
              const double now = static_cast<double>(std::time(nullptr));
              const nlohmann::json document = {
                  {"available", true},
                  {"requestsSeen", 3},
                  {"lastRequestAt", now},
                  {"capturedAt", now},
                  {"fiveHour",
                   {{"status", "allowed"},
                    {"utilization", utilization.load()},
                    {"resetAt", now + 7200}}},
                  {"sevenDay",
                   {{"status", "allowed"}, {"utilization", 0.3}, {"resetAt", now + 200000}}},
              };
              return LocalHTTPServer::reply("HTTP/1.1 200 OK", document.dump());
          }) {}

    std::uint16_t port() const { return server_.port(); }
    std::atomic<double> utilization{0.2};

private:
    LocalHTTPServer server_;
};

// The watcher's list of registered items as dbus-send prints it (each a `string "<bus
// name><path>"`).
inline std::string registeredItems(const VirtualDesktop& desktop) {
    return desktop.run(
        {"dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
         "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
         "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"});
}

// The app's environment on `desktop`, with `home` as its home and every XDG folder inside it, on
// Qt's X platform.
inline std::vector<std::string> trayAppEnvironment(const VirtualDesktop& desktop,
                                                   const std::filesystem::path& home) {
    const auto h = home.string();
    return desktop.environment(
        {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
         "XDG_RUNTIME_DIR=" + h, "XDG_DATA_DIRS=" + h + "/share", "PATH=/usr/bin:/bin",
         "LANG=C.UTF-8", "TZ=UTC", "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"});
}

} // namespace meterly::testing
