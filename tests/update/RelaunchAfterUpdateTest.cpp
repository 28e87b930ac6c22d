/*
 * Checks how an updated app relaunches itself and restarts its background proxy. The first test
 * runs the command that RelaunchAfterUpdate::command builds through a real PosixProcessRunner. A
 * marker file written by the started script then shows the path it was given and its session id.
 * The second test drives RelaunchAfterUpdate::now against a fake systemctl whose exit statuses
 * each case sets, then compares the systemctl calls recorded, the termination count and the lines
 * logged.
 */
#include "update/RelaunchAfterUpdate.hpp"

#include "config/SystemdUserBackend.hpp"
#include "support/FakeExecutable.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace meterly::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeExecutable;
using testing::TempDir;

// Waits (real time, the child sleeps a second first) until `file` exists.
bool appears(const std::filesystem::path& file) {
    // Twenty seconds leaves room for the child's one-second sleep on a slow machine, and polling
    // every 50 ms keeps the wait short once the file is there.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(file)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class RelaunchAfterUpdateTest : public ::testing::Test {
protected:
    // A systemd backend that runs the fake systemctl from the tools folder, with an environment in
    // which every lookup finds nothing.
    std::shared_ptr<config::SystemdUserBackend> backend() const {
        return std::make_shared<config::SystemdUserBackend>(
            std::make_shared<config::PosixProcessRunner>(),
            [](std::string_view) { return std::optional<std::string>(); },
            systemctl.path().string());
    }
    // Each call builds a fresh RelaunchAfterUpdate that counts terminations into `terminated` and
    // appends log lines to `logged`, so callers reset both between runs.
    RelaunchAfterUpdate relaunch(std::filesystem::path executable, int& terminated) {
        return RelaunchAfterUpdate(
            RelaunchAfterUpdate::proxyAgent(
                home.path(), [](std::string_view) { return std::optional<std::string>(); },
                backend()),
            std::move(executable), [&terminated] { ++terminated; }, {},
            std::make_shared<config::PosixProcessRunner>(),
            [this](const std::string& line) { logged.push_back(line); });
    }

    std::vector<std::string> logged;

    TempDir home;
    TempDir tools;
    // Declared after `tools`, whose path it is built from, because members are constructed in
    // declaration order.
    FakeExecutable systemctl{tools.path(), "systemctl"};
};

TEST_F(RelaunchAfterUpdateTest, StartsTheExecutableDetachedWhateverItsPathHoldsForTheShell) {
    // A folder name the shell would expand, split or end a quote at, were it parsed.
    const auto folder = home.path() / "Apps \"quoted\" $HOME `true` \\ dir";
    std::filesystem::create_directories(folder);
    const auto executable = folder / "meterly";
    const auto marker = home.path() / "started";
    // The script writes to a .tmp file and renames it to the marker only at the end, so appears()
    // never sees a half-written marker. Line one is $0, and line two is field six of
    // /proc/$$/stat, the session id.
    std::ofstream(executable) << "#!/bin/sh\n"
                                 "printf '%s\\n' \"$0\" > \"$RELAUNCH_MARK.tmp\"\n"
                                 "cut -d' ' -f6 /proc/$$/stat >> \"$RELAUNCH_MARK.tmp\"\n"
                                 "mv \"$RELAUNCH_MARK.tmp\" \"$RELAUNCH_MARK\"\n";
    ::chmod(executable.c_str(), 0755);
    testing::ScopedEnvironment mark("RELAUNCH_MARK", marker.string());

    const auto command = RelaunchAfterUpdate::command(executable);
    // The path travels as $0, outside the -c text, so the shell never parses it; the one-second
    // sleep runs before the exec.
    EXPECT_EQ(command, (std::vector<std::string>{"/bin/sh", "-c", "sleep 1; exec \"$0\"",
                                                 executable.string()}));
    ASSERT_TRUE(config::PosixProcessRunner().startDetached(command.front(),
                                                           {command.begin() + 1, command.end()}));
    ASSERT_TRUE(appears(marker));
    std::ifstream in(marker);
    std::string path;
    std::string session;
    std::getline(in, path);
    std::getline(in, session);
    EXPECT_EQ(path, executable.string());
    // A session of its own.
    EXPECT_NE(session, std::to_string(::getsid(0)));
}

TEST_F(RelaunchAfterUpdateTest, RestartsALoadedProxyAgentAndQuitsInEveryCase) {
    const std::string unit = "com.meterly.proxy.service";
    const std::vector<std::string> restart = {"--user daemon-reload", "--user restart " + unit};
    struct Case {
        int isEnabled;
        int isActive;
        int restartStatus;
        std::vector<std::string> calls;
        bool saysTheProxyRunsTheOldVersion;
    };
    // Appends the daemon-reload and restart calls that every restart is expected to make.
    auto then = [&restart](std::vector<std::string> calls) {
        calls.insert(calls.end(), restart.begin(), restart.end());
        return calls;
    };
    // Status 0 from is-enabled restarts at once. Otherwise is-active decides: 0 restarts, 3 leaves
    // the proxy alone quietly, and 1 logs without restarting. A restart that exits with 1 also
    // logs.
    const Case cases[] = {
        {0, 3, 0, then({"--user is-enabled " + unit}), false},
        {0, 3, 1, then({"--user is-enabled " + unit}), true},
        {1, 0, 0, then({"--user is-enabled " + unit, "--user is-active " + unit}), false},
        {1, 3, 0, {"--user is-enabled " + unit, "--user is-active " + unit}, false},
        // The manager cannot be asked: nothing is started blindly, and the log says why.
        {1, 1, 0, {"--user is-enabled " + unit, "--user is-active " + unit}, true},
    };
    for (const auto& c : cases) {
        systemctl.clearCalls();
        logged.clear();
        systemctl.answer("is-enabled", {c.isEnabled});
        systemctl.answer("is-active", {c.isActive});
        systemctl.answer("restart", {c.restartStatus});
        int terminated = 0;
        relaunch("/bin/true", terminated).now();
        EXPECT_EQ(systemctl.calls(), c.calls);
        // Termination happens exactly once in every case, whether or not the proxy was restarted.
        EXPECT_EQ(terminated, 1);
        ASSERT_EQ(logged.size(), c.saysTheProxyRunsTheOldVersion ? 1U : 0U);
        if (c.saysTheProxyRunsTheOldVersion) {
            EXPECT_NE(logged.front().find("runs the previous version"), std::string::npos)
                << logged.front();
        }
    }
    // No service manager at all: it still quits, and says the proxy may run the old version.
    std::filesystem::remove(systemctl.path());
    logged.clear();
    int terminated = 0;
    // With the systemctl file removed the backend cannot run it at all, and the log line names
    // that failure.
    relaunch("/bin/true", terminated).now();
    EXPECT_EQ(terminated, 1);
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged.front().find("could not ask systemd"), std::string::npos) << logged.front();
}

} // namespace
} // namespace meterly::update
