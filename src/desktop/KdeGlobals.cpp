/*
 * Finds the XwaylandClientsScale setting by reading kdeglobals files directly.
 * readXwaylandClientsScale() builds the folder list from the environment, and fileText() loads
 * each file. xwaylandClientsScale() scans that text for the key under [KScreen], and the search
 * stops at the first file that sets it.
 */
#include "desktop/KdeGlobals.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace meterly::ui {
namespace {

std::string_view trimmed(std::string_view text) {
    // Only spaces, tabs and carriage returns are stripped, so CRLF files read like LF ones. An
    // all-blank line becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> fileText(const std::string& path) {
    // A missing or unreadable file gives none, and the caller moves on to the next folder.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= list.size()) {
        const auto end = list.find(':', start);
        const auto part = list.substr(start, end == std::string::npos ? end : end - start);
        // Empty parts are dropped: "/a::/b:" gives "/a" and "/b".
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

std::optional<bool> KdeGlobals::xwaylandClientsScale(std::string_view text) {
    std::optional<bool> value;
    bool inGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other group header ends [KScreen], so the key counts only under that group.
            inGroup = line == "[KScreen]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) {
            continue;
        }
        // A key may carry markers such as [$i] (locked).
        std::string_view key = trimmed(line.substr(0, equals));
        key = key.substr(0, key.find('['));
        if (key != "XwaylandClientsScale") {
            continue;
        }
        // KConfig reads "true", "on", "yes" and "1" as true, anything else as false.
        const std::string_view given = trimmed(line.substr(equals + 1));
        // Each matching line overwrites the one before, so the file's last assignment counts.
        // Values are compared case by case, so "True" reads as false.
        value = given == "true" || given == "on" || given == "yes" || given == "1";
    }
    return value;
}

std::optional<bool>
KdeGlobals::readXwaylandClientsScale(const core::EnvironmentLookup& environment) {
    std::vector<std::string> folders;
    // An empty XDG_CONFIG_HOME counts as unset. With neither it nor HOME set, only the system
    // folders are searched.
    if (const auto home = environment("XDG_CONFIG_HOME"); home && !home->empty()) {
        folders.push_back(*home);
    } else if (const auto user = environment("HOME"); user && !user->empty()) {
        folders.push_back(*user + "/.config");
    }
    const auto system = environment("XDG_CONFIG_DIRS");
    for (const auto& folder : split(system && !system->empty() ? *system : "/etc/xdg")) {
        folders.push_back(folder);
    }
    // The user's folder comes first, then the system folders in listed order. The first file that
    // sets the key wins, so the user's file overrides the system's.
    for (const auto& folder : folders) {
        if (const auto text = fileText(folder + "/kdeglobals")) {
            if (const auto value = xwaylandClientsScale(*text)) {
                return value;
            }
        }
    }
    return std::nullopt;
}

} // namespace meterly::ui
