// Every desktop decision lives in src/ui/platform: outside it no code compares a desktop or host
// name, reads the pointer or a screen's free area directly. This reads the sources (comments
// left out) for the names and calls that would break that.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Calls and variables that read the pointer, a screen's free area or the desktop's name.
const std::vector<std::string> forbiddenCalls = {
    "QCursor",
    "availableGeometry",
    "availableVirtualGeometry",
    "availableSize",
    "availableVirtualSize",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "Compositor::",
};
// Desktops, compositors, window managers and tray hosts, as words of identifiers or texts.
const std::set<std::string> desktopNames = {
    "gnome",  "kde",  "kwin", "plasma", "plasmashell", "mutter", "sway",     "swaysock", "wlroots",
    "waybar", "xfce", "xfwm", "lxqt",   "openbox",     "weston", "hyprland", "cinnamon",
};
// Names of freedesktop formats that carry a desktop's name and decide nothing: the
// StatusNotifierItem protocol's bus names and interfaces, and the autostart entry's key.
const std::vector<std::string> protocolNames = {"org.kde.StatusNotifier",
                                                "X-GNOME-Autostart-enabled"};

// `text` without its comments; texts in quotes stay.
std::string withoutComments(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            i = i == std::string::npos ? text.size() : i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const auto end = text.find("*/", i + 2);
            // Lines kept, so that line numbers stay right.
            const auto stop = end == std::string::npos ? text.size() : end + 2;
            out.append(
                static_cast<std::size_t>(std::count(text.begin() + static_cast<long>(i),
                                                    text.begin() + static_cast<long>(stop), '\n')),
                '\n');
            i = stop;
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != quote && text[j] != '\n') {
                j += text[j] == '\\' ? std::size_t{2} : std::size_t{1};
            }
            j = std::min(j + 1, text.size());
            out.append(text, i, j - i);
            i = j;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// The words of a line, lower-cased: runs of letters and digits, split where a lower-case letter
// or digit meets an upper-case one ("SwayWorkAreas" is "sway", "work", "areas").
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool upper = std::isupper(c) != 0;
        if (!word.empty() && (std::isalnum(c) == 0 ||
                              (upper && i > 0 &&
                               (std::islower(static_cast<unsigned char>(line[i - 1])) != 0 ||
                                std::isdigit(static_cast<unsigned char>(line[i - 1])) != 0)))) {
            words.push_back(word);
            word.clear();
        }
        if (std::isalnum(c) != 0) {
            word.push_back(static_cast<char>(std::tolower(c)));
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// The lines of `source` that break the rule, as "<line>: <text>".
std::vector<std::string> breaches(const std::string& source) {
    std::vector<std::string> found;
    std::istringstream lines(withoutComments(source));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::string scanned = line;
        for (const auto& name : protocolNames) {
            for (auto at = scanned.find(name); at != std::string::npos; at = scanned.find(name)) {
                scanned.erase(at, name.size());
            }
        }
        const auto words = wordsOf(scanned);
        const bool names = std::any_of(words.begin(), words.end(), [](const std::string& word) {
            return desktopNames.contains(word);
        });
        const bool calls =
            std::any_of(forbiddenCalls.begin(), forbiddenCalls.end(), [&](const std::string& call) {
                return scanned.find(call) != std::string::npos;
            });
        if (names || calls) {
            found.push_back(std::to_string(number) + ": " + line);
        }
    }
    return found;
}

TEST(DesktopSeamTest, TheCheckCatchesEachWayOfBreakingTheRule) {
    const std::vector<std::string> broken = {
        R"(if (host == "gnome-shell") {)",
        R"(const bool kde = wm == QLatin1String("KWin");)",
        "QPoint at = QCursor::pos();",
        "const QRect area = screen->availableGeometry();",
        R"(environment("XDG_CURRENT_DESKTOP"))",
        "if (profile.compositor == DesktopProfile::Compositor::gnome) {",
        "std::optional<SwayWorkAreas> areas;",
        R"(environment("SWAYSOCK"))",
    };
    for (const auto& line : broken) {
        EXPECT_EQ(breaches(line).size(), 1U) << line;
    }
    const std::string fine =
        "// the pointer (QCursor::pos) on GNOME and sway\n"
        "/* KWin's outputs,\n availableGeometry */\n"
        "sleep_(recheckDelay);\n"
        R"(bus.call("org.kde.StatusNotifierWatcher");)"
        "\n"
        R"(const char* text = "// not a comment";)"
        "\n"
        "if (profile.pointerReadable) { click.pointer = ScreenMap::pointer(); }";
    EXPECT_EQ(breaches(fine), std::vector<std::string>{});
    // A line after a comment that spans lines keeps its number.
    EXPECT_EQ(breaches("/* a\nb */ QCursor::pos();"),
              std::vector<std::string>{"2:  QCursor::pos();"});
}

TEST(DesktopSeamTest, NoDesktopDecisionOutsideThePlatformFolder) {
    const std::filesystem::path sources = std::filesystem::path(METERLY_SOURCE_DIR) / "src";
    const std::filesystem::path platform = sources / "ui" / "platform";
    ASSERT_TRUE(std::filesystem::is_directory(platform)) << platform;
    int read = 0;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const auto& path = entry.path();
        const auto extension = path.extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) {
            continue;
        }
        const auto relative = path.lexically_relative(platform);
        if (!relative.empty() && *relative.begin() != "..") {
            continue;
        }
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        ++read;
        for (const auto& breach : breaches(text.str())) {
            found.push_back(path.lexically_relative(sources.parent_path()).string() + ":" + breach);
        }
    }
    EXPECT_GT(read, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}

} // namespace
