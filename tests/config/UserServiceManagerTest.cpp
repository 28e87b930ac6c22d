/*
 * Tests a manager that writes, reads, removes and restores the proxy agent's systemd user unit
 * under a temporary home, with systemctl replaced by a fake executable that records each call's
 * arguments and can be told to fail. The fixture supplies the spec, a manager over it, and the
 * unit's expected path and text. The tests compare the file on disk, its inode and modification
 * time, and the recorded systemctl calls. They check that an unchanged write leaves the file
 * alone, which systemctl calls restore makes for each snapshot and earlier state, that restore
 * carries on and logs when a step fails, and that an unreadable definition is an io error.
 */
#include "config/UserServiceManager.hpp"

#include "config/SystemdUnitFile.hpp"
#include "config/SystemdUserBackend.hpp"
#include "support/ExpectError.hpp"
#include "support/FakeExecutable.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterly::config {
namespace {

using testing::FakeExecutable;
using testing::TempDir;
using Texts = std::vector<std::string>;

// A manager of the proxy agent in a temporary home, driving a fake systemctl.
class UserServiceManagerTest : public ::testing::Test {
protected:
    // Proxy spec on port 8787 with the argument "--proxy" and a lookup that answers no value for
    // any name; runAtLoad is the only field a test can vary.
    LaunchAgentSpec spec(bool runAtLoad = true) const {
        auto s = LaunchAgentSpec::proxy(
            "/opt/Meterly.app/Contents/MacOS/meterly", 8787, "com.meterly.proxy", {"--proxy"},
            [](std::string_view) { return std::optional<std::string>(); });
        s.runAtLoad = runAtLoad;
        return s;
    }
    // Each call builds a fresh manager and backend, all sharing the same temporary home and the
    // same fake systemctl path.
    UserServiceManager manager(bool runAtLoad = true) const {
        return {spec(runAtLoad), home.path(),
                std::make_shared<SystemdUserBackend>(
                    std::make_shared<PosixProcessRunner>(),
                    [](std::string_view) { return std::optional<std::string>(); },
                    systemctl.path().string())};
    }
    // The unit file is named after the label plus ".service", inside .config/systemd/user of the
    // temporary home.
    std::string definitionPath() const {
        return (home.path() / ".config/systemd/user/com.meterly.proxy.service").string();
    }
    // The exact text writeDefinition is expected to put on disk for a given spec.
    static std::string definition(const LaunchAgentSpec& s) { return SystemdUnitFile::render(s); }

    TempDir home;
    TempDir tools;
    // Members are built in declaration order, so tools exists before the fake systemctl is placed
    // in its folder.
    FakeExecutable systemctl{tools.path(), "systemctl"};
};

TEST_F(UserServiceManagerTest, WritingTheSameDefinitionTwiceWritesOnce) {
    auto agent = manager();
    EXPECT_EQ(agent.definitionPath().string(), definitionPath());
    EXPECT_TRUE(agent.writeDefinition()); // creates the missing LaunchAgents folder
    EXPECT_EQ(home.read(definitionPath()), definition(spec()));
    struct stat before {};
    ASSERT_EQ(::stat(definitionPath().c_str(), &before), 0);
    // False means nothing was written: the unchanged inode and modification time show the file was
    // neither rewritten nor replaced.
    EXPECT_FALSE(agent.writeDefinition());
    struct stat after {};
    ASSERT_EQ(::stat(definitionPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

    // Another definition (another port) replaces the file.
    UserServiceManager other{LaunchAgentSpec::proxy("/x", 9000, "com.meterly.proxy", {"--proxy"}),
                             home.path(), agent.backend()};
    // other shares agent's backend and home, so agent reads back other's file: program, spec
    // arguments, then "--port" and the port, here 9000.
    EXPECT_TRUE(other.writeDefinition());
    EXPECT_EQ(agent.installedProgramArguments(), (Texts{"/x", "--proxy", "--port", "9000"}));
    // Writing a definition alone never runs systemctl.
    EXPECT_TRUE(systemctl.calls().empty());
}

TEST_F(UserServiceManagerTest, RemovingTheDefinition) {
    auto agent = manager();
    // With no file, removal reports false and both readers give nullopt instead of throwing.
    EXPECT_FALSE(agent.removeDefinition());
    EXPECT_EQ(agent.definitionSnapshot(), std::nullopt);
    EXPECT_EQ(agent.installedProgramArguments(), std::nullopt);
    agent.writeDefinition();
    EXPECT_EQ(agent.definitionSnapshot(), definition(spec()));
    EXPECT_TRUE(agent.removeDefinition());
    EXPECT_FALSE(std::filesystem::exists(definitionPath()));
}

TEST_F(UserServiceManagerTest, AFolderThatCannotBeCreatedIsAnIOError) {
    home.write(".config", "a file where the folder should be");
    const auto error =
        meterly::testing::thrown<UserServiceError>([&] { manager().writeDefinition(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UserServiceError::Kind::io);
    EXPECT_EQ(error->path(), definitionPath());
    EXPECT_TRUE(std::string(error->what()).starts_with("I/O error on " + definitionPath() + ": "))
        << error->what();
}

// Only a snapshot together with wasLoaded true leads to daemon-reload then restart; every other
// case disables then stops. A nullopt snapshot leaves no file behind.
TEST_F(UserServiceManagerTest, RestorePutsTheEarlierDefinitionAndStateBack) {
    auto agent = manager();
    std::string earlier =
        definition(LaunchAgentSpec::proxy("/old/meterly", 8800, "com.meterly.proxy", {"--proxy"}));
    const std::string unit = "com.meterly.proxy.service";
    const Texts restarted{"--user daemon-reload", "--user restart " + unit};
    const Texts stopped{"--user disable " + unit, "--user stop " + unit};
    struct Case {
        std::optional<std::string> snapshot;
        bool wasLoaded;
        Texts calls;
    };
    const Case cases[] = {
        {earlier, true, restarted},
        {earlier, false, stopped},
        {std::nullopt, true, stopped},
        {std::nullopt, false, stopped},
    };
    // Each case first rewrites the current definition and clears the call log, so only this
    // restore's systemctl calls are compared.
    for (const auto& c : cases) {
        agent.writeDefinition();
        systemctl.clearCalls();
        agent.restore(c.snapshot, c.wasLoaded);
        EXPECT_EQ(agent.definitionSnapshot(), c.snapshot);
        EXPECT_EQ(systemctl.calls(), c.calls);
    }
}

TEST_F(UserServiceManagerTest, RestoreGoesOnPastAFailedStepAndLogsIt) {
    // Each step runs even when the one before failed, and each failure reaches the log.
    auto agent = manager();
    agent.writeDefinition();
    // The fake exits with status 1 and prints the message whenever its arguments contain the given
    // word.
    systemctl.answer("restart", {1}, "Failed to restart: Access denied");
    systemctl.answer("stop", {1}, "Failed to stop: Access denied");
    const std::string unit = "com.meterly.proxy.service";

    ::testing::internal::CaptureStderr();
    // The snapshot bytes are put back even though the restart that follows them fails.
    agent.restore(std::string("old bytes"), true);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(agent.definitionSnapshot(), "old bytes");
    EXPECT_NE(log.find("meterly: restarting the previous service failed: "), std::string::npos)
        << log;

    systemctl.clearCalls();
    ::testing::internal::CaptureStderr();
    // With no snapshot the restore disables and stops, and removes the file even though stop
    // fails.
    agent.restore(std::nullopt, true);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(systemctl.calls(), (Texts{"--user disable " + unit, "--user stop " + unit}));
    EXPECT_EQ(agent.definitionSnapshot(), std::nullopt); // removed although the stop failed
    EXPECT_NE(log.find("meterly: stopping the new service failed: "), std::string::npos) << log;
}

TEST_F(UserServiceManagerTest, ADefinitionThatCannotBeReadIsNoSnapshot) {
    // Taken for none, it would be deleted by a roll-back; its command line is unknown.
    std::filesystem::create_directories(definitionPath());
    auto agent = manager();
    const auto error =
        meterly::testing::thrown<UserServiceError>([&] { (void)agent.definitionSnapshot(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UserServiceError::Kind::io);
    EXPECT_EQ(error->path(), definitionPath());
    // installedProgramArguments answers nullopt here, while definitionSnapshot throws.
    EXPECT_EQ(agent.installedProgramArguments(), std::nullopt);
}

} // namespace
} // namespace meterly::config
