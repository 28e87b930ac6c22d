/*
 * Checks LaunchAgentManager driving a systemd user backend. It covers writing and removing the
 * unit definition under a temporary home, the I/O error when its folder cannot be made, and
 * restore. A FakeExecutable stands in for systemctl, records each call's arguments and can be told
 * what to answer. Expected unit text comes from SystemdUnitFile::render applied to the same spec,
 * so the tests check placement and behaviour rather than the unit format.
 */
#include "config/LaunchAgentManager.hpp"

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
class LaunchAgentManagerTest : public ::testing::Test {
protected:
    // The lambda is an environment lookup that finds nothing, so no variable can alter the spec.
    LaunchAgentSpec spec(bool runAtLoad = true) const {
        auto s = LaunchAgentSpec::proxy(
            "/opt/Meterly.app/Contents/MacOS/meterly", 8787, "com.meterly.proxy", {"--proxy"},
            [](std::string_view) { return std::optional<std::string>(); });
        s.runAtLoad = runAtLoad;
        return s;
    }
    // The backend runs real processes through PosixProcessRunner but points at the fake systemctl,
    // and it has an empty environment.
    LaunchAgentManager manager(bool runAtLoad = true) const {
        return {spec(runAtLoad), home.path(),
                std::make_shared<SystemdUserBackend>(
                    std::make_shared<PosixProcessRunner>(),
                    [](std::string_view) { return std::optional<std::string>(); },
                    systemctl.path().string())};
    }
    // Despite its name, this path is the systemd unit: the label plus .service under
    // .config/systemd/user.
    std::string plistPath() const {
        return (home.path() / ".config/systemd/user/com.meterly.proxy.service").string();
    }
    static std::string definition(const LaunchAgentSpec& s) { return SystemdUnitFile::render(s); }

    TempDir home;
    TempDir tools;
    // Declared after tools because it is built from tools.path(); reordering the members would use
    // tools before it exists.
    FakeExecutable systemctl{tools.path(), "systemctl"};
};

TEST_F(LaunchAgentManagerTest, WritingTheSameDefinitionTwiceWritesOnce) {
    auto agent = manager();
    EXPECT_EQ(agent.plistURL().string(), plistPath());
    EXPECT_TRUE(agent.writePlist()); // creates the missing LaunchAgents folder
    EXPECT_EQ(home.read(plistPath()), definition(spec()));
    struct stat before {};
    ASSERT_EQ(::stat(plistPath().c_str(), &before), 0);
    // An unchanged definition returns false and leaves the file alone; the same inode and
    // modification time prove it was not rewritten.
    EXPECT_FALSE(agent.writePlist());
    struct stat after {};
    ASSERT_EQ(::stat(plistPath().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

    // Another definition (another port) replaces the file.
    LaunchAgentManager other{LaunchAgentSpec::proxy("/x", 9000, "com.meterly.proxy", {"--proxy"}),
                             home.path(), agent.backend()};
    // A different port makes the text differ, so the file is replaced.
    EXPECT_TRUE(other.writePlist());
    // The arguments are read back from the file: program, extra arguments, then --port and its
    // value.
    EXPECT_EQ(agent.installedProgramArguments(), (Texts{"/x", "--proxy", "--port", "9000"}));
    // Writing the definition never runs systemctl.
    EXPECT_TRUE(systemctl.calls().empty());
}

TEST_F(LaunchAgentManagerTest, RemovingTheDefinition) {
    auto agent = manager();
    // With nothing installed, remove returns false, and both queries give nullopt.
    EXPECT_FALSE(agent.removePlist());
    EXPECT_EQ(agent.plistSnapshot(), std::nullopt);
    EXPECT_EQ(agent.installedProgramArguments(), std::nullopt);
    agent.writePlist();
    EXPECT_EQ(agent.plistSnapshot(), definition(spec()));
    EXPECT_TRUE(agent.removePlist());
    EXPECT_FALSE(std::filesystem::exists(plistPath()));
}

TEST_F(LaunchAgentManagerTest, AFolderThatCannotBeCreatedIsAnIOError) {
    // A file at .config stops the folder from being created. The resulting error names the unit
    // path and says so in its what() prefix.
    home.write(".config", "a file where the folder should be");
    const auto error = meterly::testing::thrown<LaunchAgentError>([&] { manager().writePlist(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LaunchAgentError::Kind::io);
    EXPECT_EQ(error->path(), plistPath());
    EXPECT_TRUE(std::string(error->what()).starts_with("I/O error on " + plistPath() + ": "))
        << error->what();
}

// restore puts the snapshot back, or removes the file when it is nullopt. Only an earlier
// definition that was loaded is reloaded and restarted; every other case is disabled and stopped.
TEST_F(LaunchAgentManagerTest, RestorePutsTheEarlierDefinitionAndStateBack) {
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
    for (const auto& c : cases) {
        agent.writePlist();
        // Clearing here makes the comparison see only restore's own calls.
        systemctl.clearCalls();
        agent.restore(c.snapshot, c.wasLoaded);
        EXPECT_EQ(agent.plistSnapshot(), c.snapshot);
        EXPECT_EQ(systemctl.calls(), c.calls);
    }
}

TEST_F(LaunchAgentManagerTest, RestoreSwallowsItsOwnFailures) {
    auto agent = manager();
    agent.writePlist();
    // Makes the fake fail restart and stop; restore must still complete, and the file must still
    // match the snapshot.
    systemctl.answer("restart", {1});
    systemctl.answer("stop", {1});
    EXPECT_NO_THROW(agent.restore(std::string("old bytes"), true));
    EXPECT_EQ(agent.plistSnapshot(), "old bytes");
    EXPECT_NO_THROW(agent.restore(std::nullopt, true));
    EXPECT_EQ(agent.plistSnapshot(), std::nullopt);
}

} // namespace
} // namespace meterly::config
