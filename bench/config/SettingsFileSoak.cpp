// Thousands of installs and removals of the proxy's base URL while another program rewrites the
// same settings file in a loop (in place, then by rename), a few milliseconds apart: how many
// edits went through, how many gave up on a file that never stood still, and how many of the
// other program's keys were lost (it must be none). Exits 1 when a key was lost.
//
//   settings_file_soak [operations per mode] [folder]
#include "config/ClaudeSettingsFile.hpp"
#include "config/ConfigError.hpp"
#include "support/ConcurrentWriter.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using meterly::config::ClaudeSettingsFile;
using meterly::config::ConfigError;
using meterly::testing::ConcurrentWriter;

int main(int argc, char** argv) {
    const int operations = argc > 1 ? std::atoi(argv[1]) : 3000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp/meterly-settings-soak";
    int failures = 0;
    for (auto mode : {ConcurrentWriter::Mode::inPlace, ConcurrentWriter::Mode::byRename}) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto path = folder / "settings.json";
        std::ofstream(path) << R"({"model":"opus","permissions":{"allow":["Bash"]}})";
        ClaudeSettingsFile file(path);
        int done = 0;
        int busy = 0;
        int lostOwn = 0;
        const auto start = std::chrono::steady_clock::now();
        ConcurrentWriter writer(path, mode);
        for (int i = 0; i < operations; ++i) {
            try {
                if (i % 2 == 0) {
                    file.install("http://127.0.0.1:8787",
                                 ClaudeSettingsFile::ConflictPolicy::refuse);
                } else {
                    file.remove(false);
                }
                ++done;
            } catch (const ConfigError& error) {
                if (error.kind() != ConfigError::Kind::fileBusy) {
                    std::fprintf(stderr, "%s\n", error.what());
                    ++failures;
                }
                ++busy;
            }
        }
        writer.stop();
        const auto kept = file.read().object();
        lostOwn += kept.contains("model") && kept.contains("permissions") ? 0 : 1;
        const int lost = writer.lostKeys();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-9s %d edits, %d gave up as busy, other program's keys lost: %d of %d, "
                    "first keys lost: %d, %.1f s\n",
                    mode == ConcurrentWriter::Mode::inPlace ? "in place" : "by rename", done, busy,
                    lost, writer.written(), lostOwn, seconds);
        failures += lost + lostOwn + (writer.foundBrokenFile() ? 1 : 0);
    }
    return failures == 0 ? 0 : 1;
}
