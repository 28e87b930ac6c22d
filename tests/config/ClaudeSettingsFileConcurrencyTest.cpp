#include "SettingsFixture.hpp"
#include "config/ClaudeSettingsFile.hpp"
#include "config/ConfigError.hpp"
#include "support/ConcurrentWriter.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace meterly::config {
namespace {

namespace fs = std::filesystem;
using Policy = ClaudeSettingsFile::ConflictPolicy;
using InstallChange = ClaudeSettingsFile::InstallResult::Change;
const std::string proxyURL = "http://127.0.0.1:8787";
using testing::ConcurrentWriter;

TEST(ClaudeSettingsFileConcurrencyTest, AnotherWriterNeverLosesAKeyToAnEdit) {
    for (auto mode : {ConcurrentWriter::Mode::inPlace, ConcurrentWriter::Mode::byRename}) {
        const char* name = mode == ConcurrentWriter::Mode::inPlace ? "in place" : "by rename";
        testing::TempDir home("meterly-concurrent");
        const fs::path path = home.path() / ".claude" / "settings.json";
        home.write(path, R"({"model":"opus","permissions":{"allow":["Bash"]}})");
        ClaudeSettingsFile file(path);

        int succeeded = 0;
        {
            ConcurrentWriter writer(path, mode);
            for (int round = 0; round < 80; ++round) {
                try {
                    if (round % 2 == 0) {
                        file.install("http://127.0.0.1:8787", Policy::refuse);
                    } else {
                        file.remove(false);
                    }
                    ++succeeded;
                } catch (const ConfigError& error) {
                    // Giving up on a file that never stands still is allowed; losing keys is not.
                    EXPECT_EQ(error.kind(), ConfigError::Kind::fileBusy) << name << error.what();
                }
            }
            writer.stop();

            EXPECT_FALSE(writer.foundBrokenFile()) << name;
            EXPECT_EQ(writer.lostKeys(), 0) << name << ": of " << writer.written() << " keys";
            EXPECT_GT(writer.written(), 80) << name;
            auto kept = file.read();
            EXPECT_TRUE(kept.object().contains("model")) << name;
            EXPECT_TRUE(kept.object().contains("permissions")) << name;
        }
        EXPECT_GT(succeeded, 40) << name;

        // Once the other program is done, Meterly's own edit lands and stays.
        file.install("http://127.0.0.1:8787", Policy::refuse);
        EXPECT_EQ(file.inspect().existingBaseURL, "http://127.0.0.1:8787") << name;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            EXPECT_EQ(entry.path().filename().string().find(".meterly-tmp-"), std::string::npos)
                << entry.path();
        }
    }
}

// Whether a program waits to open the file with this inode for writing while another holds a
// lease on it, as /proc/locks shows ("LEASE BREAKING ... <major>:<minor>:<inode> ...").
bool waitsOnLease(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string device = ":" + std::to_string(inode);
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, state, type, pid, file;
        fields >> number >> kind >> state >> type >> pid >> file;
        if (kind == "LEASE" && state == "BREAKING" && file.size() > device.size() &&
            file.compare(file.size() - device.size(), device.size(), device) == 0) {
            return true;
        }
    }
    return false;
}

class SettingsSwapRaceTest : public SettingsFixture {};

TEST_F(SettingsSwapRaceTest, AWriteIntoTheFileSwappedOutIsNeverLost) {
    // Another program looked the settings file up just before Meterly's swap and writes into the
    // file it found just after it; then it reads the settings again and writes once more, as a
    // program that rewrites the file in a loop does. Had it found Meterly's file in between, its
    // first write would be lost with the file swapped out.
    writeSettings(R"({"model":"opus"})");
    const int lookedUp = ::open(settingsPath.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(lookedUp, 0);
    const ino_t swappedOut = inodeOf(settingsPath);
    const std::string throughLookup = "/proc/self/fd/" + std::to_string(lookedUp);

    std::atomic<bool> done{false};
    std::thread other;
    onPause = [&] {
        if (other.joinable()) {
            other.join();
            return;
        }
        if (done) {
            return;
        }
        // The first wait is the moment after the swap.
        other = std::thread([&] {
            int fd = ::open(throughLookup.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd >= 0) {
                const std::string late = R"({"model":"opus","late":1})";
                EXPECT_EQ(::write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
                ::close(fd);
            }
            const std::string read = settings();
            rewriteInPlace(settingsPath, R"({"after":2,)" + read.substr(1));
            done = true;
        });
        // Until it has done both, or waits to write into the file held across the swap.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && !waitsOnLease(swappedOut) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    auto result = file().install(proxyURL, Policy::refuse);
    if (other.joinable()) {
        other.join();
    }
    ::close(lookedUp);
    EXPECT_TRUE(done);
    EXPECT_EQ(result.change, InstallChange::addedBaseURL());
    const auto kept = file().read().object();
    EXPECT_TRUE(kept.contains("late")) << settings();
    EXPECT_TRUE(kept.contains("after")) << settings();
    EXPECT_TRUE(kept.contains("model")) << settings();
    EXPECT_EQ(file().inspect().existingBaseURL, proxyURL) << settings();
    EXPECT_EQ(leftovers(), 0);
}

} // namespace
} // namespace meterly::config
