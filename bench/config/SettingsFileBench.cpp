// Reading and editing a large Claude Code settings file: the peak resident memory and the time of
// a process that only inspects it, installs the proxy's base URL into it or takes that out again,
// next to the file's size. The file (50 MiB unless told otherwise) mixes what settings files hold
// in bulk: long permission lists of short strings, many small hook objects, arrays of numbers.
// It lives outside the repository (default /tmp/meterly-settings-bench).
//
//   settings_file_bench [size-in-MiB] [folder]   the figures above
//   settings_file_bench --run <operation> <file> one operation, in a process of its own
#include "config/ClaudeSettingsFile.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using meterly::config::ClaudeSettingsFile;

namespace {

long peakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes the settings file piece by piece, so that making it costs no memory of its size.
void generate(const std::filesystem::path& path, std::size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [";
    std::size_t written = 0;
    const std::size_t third = bytes / 3;
    for (std::size_t i = 0; written < third; ++i) {
        std::string item = std::string(i ? "," : "") +
                           "\n      \"Bash(npm run test:" + std::to_string(i % 1000) + ")\"";
        out << item;
        written += item.size();
    }
    out << "\n    ]\n  },\n  \"hooks\": {";
    for (std::size_t i = 0; written < 2 * third; ++i) {
        std::string item = std::string(i ? "," : "") + "\n    \"h" + std::to_string(i) +
                           "\": {\"matcher\": \"Edit\", \"timeout\": " + std::to_string(i % 60) +
                           ", \"on\": true}";
        out << item;
        written += item.size();
    }
    out << "\n  },\n  \"samples\": [";
    for (std::size_t i = 0; written < bytes; ++i) {
        std::string item = std::string(i ? ", " : "") + std::to_string(i % 10000) + ".5";
        out << item;
        written += item.size();
    }
    out << "]\n}\n";
}

int runOne(const std::string& operation, const std::filesystem::path& file) {
    const long before = peakKiB();
    const auto start = std::chrono::steady_clock::now();
    ClaudeSettingsFile settings(file);
    if (operation == "inspect") {
        settings.inspect();
    } else if (operation == "install") {
        settings.install("http://127.0.0.1:8787", ClaudeSettingsFile::ConflictPolicy::refuse);
    } else if (operation == "remove") {
        settings.remove(false);
    } else {
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld %ld %.3f\n", before, peakKiB(), seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--run") {
        return runOne(argv[2], argv[3]);
    }
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp/meterly-settings-bench";
    const auto file = folder / "settings.json";
    std::filesystem::remove(folder / "settings.json.meterly-backup");
    generate(file, mebibytes << 20);
    const double size = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    std::printf("settings file: %.1f MiB\n", size);
    for (const char* operation : {"inspect", "install", "inspect", "remove"}) {
        std::string command =
            std::string("'") + argv[0] + "' --run " + operation + " '" + file.string() + "'";
        FILE* child = ::popen(command.c_str(), "r");
        long before = 0;
        long peak = 0;
        double seconds = 0;
        if (child == nullptr || std::fscanf(child, "%ld %ld %lf", &before, &peak, &seconds) != 3) {
            std::fprintf(stderr, "%s failed\n", operation);
            return 1;
        }
        ::pclose(child);
        const double used = static_cast<double>(peak - before) / 1024;
        std::printf("%-8s peak %7.1f MiB above start (%4.1f times the file), %6.2f s\n", operation,
                    used, used / size, seconds);
    }
    return 0;
}
