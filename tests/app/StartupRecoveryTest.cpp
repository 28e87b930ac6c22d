/*
 * Tests StartupRecovery::run, which at each app start counts the launch under LaunchHealth::key,
 * clears what a killed install or download left behind, and at a count of three puts the kept
 * previous bundle back and relaunches it. Each test lays out a bundle in a temporary Applications
 * folder, sometimes with a kept copy and a stored count, then calls recover(). It checks the
 * outcome, the lines gathered in errors, the relaunch counter, the stored count and the bundle's
 * executable. PartialFileWriter gives a second process that holds a partial download under flock,
 * so a live download can be told from an abandoned one.
 */
#include "app/StartupRecovery.hpp"

#include "support/AppVersionUnderTest.hpp"
#include "support/MemoryPreferences.hpp"
#include "support/ReadOnlyFolder.hpp"
#include "support/TempDir.hpp"
#include "support/TestImage.hpp"
#include "update/LaunchHealth.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace meterly::app {
namespace {

using update::LaunchHealth;

// Another process that writes a download's partial file, holding it under flock the way a
// download does, until it is killed.
class PartialFileWriter {
public:
    // The parent reads one byte from the pipe, which the child writes only after its exclusive
    // lock is taken, so holding() is true only once the file is really locked.
    explicit PartialFileWriter(const std::filesystem::path& part) {
        int ready[2];
        // Without a pipe no child is forked and holding() stays false, so the test's assertion
        // fails instead of racing the lock.
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls here: the test process may have other threads.
            const int fd = ::open(part.c_str(), O_RDWR | O_CLOEXEC);
            // If the open, the lock or the write fails, the child exits without writing. The
            // parent, having closed its own write end, then reads end of file and holding_ stays
            // false.
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(ready[1], "1", 1) != 1) {
                ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // A failed fork leaves pid_ at -1, and the short-circuit skips the read altogether.
        holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    // Killing here keeps a failed assertion from leaving a paused child behind.
    ~PartialFileWriter() { kill(); }
    PartialFileWriter(const PartialFileWriter&) = delete;
    PartialFileWriter& operator=(const PartialFileWriter&) = delete;

    bool holding() const { return holding_; }
    // SIGKILL, as when the app is killed mid-download; the kernel lets go of the lock.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Resetting pid_ makes a second kill, explicit and then from the destructor, do
            // nothing.
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

class StartupRecoveryTest : public ::testing::Test {
protected:
    // Every test starts from an installed 1.1 bundle whose executable reads "failing", so a
    // restore shows as that content turning into "previous".
    void SetUp() override { testing::writeBundle(bundle, "app.meterly", "1.1", "failing"); }

    // The relaunch callback only counts its calls, and the line writer appends to errors, so both
    // can be checked afterwards.
    StartupRecovery::Outcome recover() {
        return StartupRecovery::run(
            defaults, bundle, root.path() / "Downloads", update::UpdateInstaller(),
            [this] { ++relaunches; }, [this](std::string_view line) { errors += line; });
    }
    void storeCount(state::PreferenceValue value) { defaults.set(value, LaunchHealth::key); }
    std::optional<state::PreferenceValue> count() const {
        return defaults.object(LaunchHealth::key);
    }

    testing::TempDir root;
    // root is declared first, so its path exists when these two initialisers run.
    std::filesystem::path bundle = root.path() / "Applications" / "Meterly.app";
    std::filesystem::path kept = root.path() / "Applications" / ".meterly-previous-Meterly.app";
    state::MemoryPreferences defaults;
    int relaunches = 0;
    std::string errors;
};

// Even with a kept copy present, counts below three only go up: absent becomes 1 and 2 becomes 3.
// The string "3" is not taken as a number and starts again at 1.
TEST_F(StartupRecoveryTest, BelowThreeTheLaunchIsOnlyCounted) {
    testing::writeBundle(kept, "app.meterly", meterly::testing::appVersion, "previous");
    for (const auto& [stored, after] :
         std::vector<std::pair<std::optional<state::PreferenceValue>, std::int64_t>>{
             {std::nullopt, 1},
             {state::PreferenceValue(std::int64_t{2}), 3},
             {state::PreferenceValue(std::string("3")), 1},
         }) {
        defaults.set(stored, LaunchHealth::key);
        EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
        EXPECT_EQ(count(), state::PreferenceValue(after));
    }
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(root.read(bundle / "Contents/MacOS/meterly"), "failing");
}

TEST_F(StartupRecoveryTest, AKilledInstallsStagingFolderIsGoneAtTheNextStart) {
    const auto staging =
        root.path() / "Applications" / ".meterly-update-0B7F8E4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B";
    // A staging folder that a killed install left half filled.
    root.write(staging / "image/Meterly.app/Contents/MacOS/meterly", "half");
    EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(root.read(bundle / "Contents/MacOS/meterly"), "failing");
}

TEST_F(StartupRecoveryTest, AKilledDownloadsPartialFileIsGoneAtTheNextStart) {
    const auto downloads = root.path() / "Downloads";
    const auto killed = root.write(downloads / ".Meterly-1.2.tar.gz.part-a1B2c3", "half an image");
    const auto running = root.write(downloads / ".Meterly-1.2.tar.gz.part-Zz9Yy8", "half an image");
    PartialFileWriter killedDownload(killed);
    PartialFileWriter runningDownload(running);
    ASSERT_TRUE(killedDownload.holding() && runningDownload.holding());
    // Killing releases this lock through the kernel, while the other file stays locked by a live
    // process.
    killedDownload.kill();

    EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
    EXPECT_FALSE(std::filesystem::exists(killed));
    // Another app process's download still writes this one.
    EXPECT_EQ(root.read(running), "half an image");
}

// The count is reset to 0 rather than 1, so the relaunched copy does not start out counted as a
// failure.
TEST_F(StartupRecoveryTest, AtThreeTheKeptCopyComesBackAndIsRelaunchedUncounted) {
    testing::writeBundle(kept, "app.meterly", meterly::testing::appVersion, "previous");
    storeCount(state::PreferenceValue(std::int64_t{3}));
    EXPECT_EQ(recover(), StartupRecovery::Outcome::relaunched);
    EXPECT_EQ(errors,
              "Meterly: three launches got nowhere; the previous version has been put back.\n");
    EXPECT_EQ(count(), state::PreferenceValue(std::int64_t{0}));
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(root.read(bundle / "Contents/MacOS/meterly"), "previous");
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// At 5 with no kept copy, the launch goes on and the count restarts at 1 for this launch. The
// error line carries the installer's replaceFailed text.
TEST_F(StartupRecoveryTest, WithNothingToGoBackToTheLaunchGoesOnCountedOnce) {
    storeCount(state::PreferenceValue(std::int64_t{5}));
    EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
    EXPECT_EQ(errors, "Meterly: launches are failing and there is no previous version to go back "
                      "to: replaceFailed(\"There is no kept copy of the previous version to go "
                      "back to.\")\n");
    EXPECT_EQ(count(), state::PreferenceValue(std::int64_t{1}));
    EXPECT_EQ(relaunches, 0);

    // The same outside a bundle.
    errors.clear();
    storeCount(state::PreferenceValue(std::int64_t{3}));
    // An empty bundle path stands for running outside a bundle.
    bundle.clear();
    EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
    EXPECT_NE(errors.find("replaceFailed(\"There is no kept copy"), std::string::npos);
}

// A read-only Applications folder makes the restore fail with destinationNotWritable naming that
// folder, and the bundle keeps its failing executable.
TEST_F(StartupRecoveryTest, AnUnwritableFolderIsNamedAndTheLaunchGoesOn) {
    testing::writeBundle(kept, "app.meterly", meterly::testing::appVersion, "previous");
    storeCount(state::PreferenceValue(std::int64_t{3}));
    testing::ReadOnlyFolder readOnly(bundle.parent_path());
    if (!readOnly.active()) {
        GTEST_SKIP() << "cannot make a folder read-only here";
    }
    EXPECT_EQ(recover(), StartupRecovery::Outcome::goOn);
    EXPECT_EQ(errors, "Meterly: launches are failing and there is no previous version to go back "
                      "to: destinationNotWritable(\"" +
                          bundle.parent_path().string() + "\")\n");
    EXPECT_EQ(count(), state::PreferenceValue(std::int64_t{1}));
    EXPECT_EQ(root.read(bundle / "Contents/MacOS/meterly"), "failing");
}

} // namespace
} // namespace meterly::app
