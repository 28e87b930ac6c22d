#pragma once

#include "config/ClaudeSettingsFile.hpp"
#include "config/ConfigError.hpp"
#include "support/ExpectError.hpp"
#include "support/TempDir.hpp"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace meterly::config {

// A temporary home folder with Claude Code's production settings path inside it.
class SettingsFixture : public ::testing::Test {
protected:
    testing::TempDir home{"meterly-settings"};
    std::filesystem::path settingsPath = home.path() / ".claude" / "settings.json";
    std::filesystem::path backupPath = home.path() / ".claude" / "settings.json.meterly-backup";

    // Waits pass on a clock of the test's own, which starts at the real time (files carry real
    // modification times); `onPause`, when set, runs at every wait, as another program would.
    core::Date clock = core::systemNow();
    std::function<void()> onPause;
    int pauses = 0;
    ClaudeSettingsFile::Pacing pacing() {
        return {[this] { return clock; },
                [this](core::Seconds seconds) {
                    clock += seconds;
                    ++pauses;
                    if (onPause) {
                        onPause();
                    }
                }};
    }

    ClaudeSettingsFile file(ClaudeSettingsFile::AfterWrite afterWrite = {}) {
        return ClaudeSettingsFile(settingsPath, pacing(), std::move(afterWrite));
    }
    void writeSettings(const std::string& text) const { home.write(settingsPath, text); }
    std::string settings() const { return home.read(settingsPath); }
    std::string backup() const { return home.read(backupPath); }
    bool exists(const std::filesystem::path& path) const {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }

    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }
    // Rewrites the file in place, as an editor that truncates and writes does.
    static void rewriteInPlace(const std::filesystem::path& path, const std::string& text) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    // Changes bytes of the file in place and puts its modification time back, so that it looks
    // like the same file: what a failing disk does.
    static void corruptInPlace(const std::filesystem::path& path) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(::pwrite(fd, "?", 1, 0), 1);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        EXPECT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }

    // Gives the file a modification time on the test's clock.
    static void stamp(const std::filesystem::path& path, core::Date when) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {}};
        times[1].tv_sec = static_cast<time_t>(when);
        times[1].tv_nsec = static_cast<long>((when - static_cast<double>(times[1].tv_sec)) * 1e9);
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    static ino_t inodeOf(const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    }

    // Temporary files left behind anywhere in the home folder.
    int leftovers() const {
        int count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (entry.path().filename().string().find(".meterly-tmp-") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // The ConfigError that `action` throws; fails the test when it throws none.
    static ConfigError errorOf(const std::function<void()>& action) {
        if (auto error = meterly::testing::thrown<ConfigError>(action)) {
            return *error;
        }
        ADD_FAILURE() << "no ConfigError thrown";
        return ConfigError::io("", "");
    }
};

} // namespace meterly::config
