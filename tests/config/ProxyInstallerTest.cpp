/*
 * Tests the installer that points the settings file at a local proxy and runs that proxy as a
 * systemd user service. Most tests drive a fake systemctl that records each call and answers with
 * chosen exit codes and messages. An install writes the unit, enables and restarts it, waits on a
 * health probe and only then edits the settings. A failure at any of these steps puts the earlier
 * unit and service state back and leaves the settings bytes unchanged. Uninstall, the teardown run
 * after the application is deleted, port resolution and executable drift are covered too. A second
 * fixture repeats the disconnect and teardown paths against a real user manager when one can
 * start.
 */
#include "config/ProxyInstaller.hpp"

#include "config/ConfigError.hpp"
#include "config/PortSelector.hpp"
#include "config/SystemdUnitFile.hpp"
#include "config/SystemdUserBackend.hpp"
#include "support/ExpectError.hpp"
#include "support/FakeExecutable.hpp"
#include "support/FakeSystemctl.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/SystemdUserManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <iostream>

namespace meterly::config {
namespace {

using testing::FakeExecutable;
using testing::LocalHTTPServer;
using testing::PortHolder;
using testing::ReservedPort;
using testing::SystemdUserManager;
using testing::TempDir;
using Texts = std::vector<std::string>;
using Policy = ClaudeSettingsFile::ConflictPolicy;

// The unit name as it appears at the end of recorded systemctl call lines.
const std::string unitCalls = "com.meterly.proxy.service";

core::EnvironmentLookup noVariables() {
    return [](std::string_view) { return std::optional<std::string>(); };
}

// A running proxy as the health probe sees it: every request gets 200 and no body.
std::optional<std::string> healthyProxy(const std::string&) {
    // The reply callback gets each request and returns the raw response to send.
    return LocalHTTPServer::reply("HTTP/1.1 200 OK", "");
}

// An installation in a temporary home: Claude Code's settings under .claude, the agent's unit
// under .config/systemd/user, a fake systemctl, and executables that exist on disk.
class ProxyInstallerTest : public ::testing::Test {
protected:
    // Puts two executables on disk, the installer's own and another copy, so the drift and
    // teardown tests can tell a moved binary from a missing one.
    ProxyInstallerTest() {
        home.write("Applications/Meterly.app/Contents/MacOS/meterly", "#!/bin/sh\n");
        home.write("Other/Meterly.app/Contents/MacOS/meterly", "#!/bin/sh\n");
    }

    std::string ownExecutable() const {
        return (home.path() / "Applications/Meterly.app/Contents/MacOS/meterly").string();
    }
    std::string otherExecutable() const {
        return (home.path() / "Other/Meterly.app/Contents/MacOS/meterly").string();
    }
    std::shared_ptr<ServiceBackend> backend() const {
        // Each call builds a new backend that runs the fake systemctl with an empty environment.
        return std::make_shared<SystemdUserBackend>(std::make_shared<PosixProcessRunner>(),
                                                    noVariables(), systemctl.path().string());
    }
    ProxyInstaller installer(std::uint16_t port, const std::string& executable = {}) const {
        // An empty executable argument selects the fixture's own executable.
        return ProxyInstaller::standard(executable.empty() ? ownExecutable() : executable, port,
                                        home.path(), noVariables(), backend());
    }
    std::filesystem::path unitPath() const {
        return home.path() / ".config/systemd/user/com.meterly.proxy.service";
    }
    std::filesystem::path settingsPath() const { return home.path() / ".claude/settings.json"; }
    void writeSettings(const std::string& baseURL) const {
        // Writes settings with an unrelated "model" key next to the base URL, so tests can check
        // that edits keep the other keys.
        home.write(".claude/settings.json",
                   "{\n  \"model\": \"opus\",\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"" + baseURL +
                       "\"}\n}\n");
    }
    std::optional<std::string> settingsBytes() const {
        return std::filesystem::exists(settingsPath()) ? std::optional(home.read(settingsPath()))
                                                       : std::nullopt;
    }
    std::optional<std::string> unitBytes() const {
        return std::filesystem::exists(unitPath()) ? std::optional(home.read(unitPath()))
                                                   : std::nullopt;
    }
    // The user manager's answers for an agent that is (or is not) installed and running.
    void agentLoaded(bool loaded) {
        // A loaded agent answers 0 to both status queries; otherwise they get the non-zero codes 1
        // and 3.
        systemctl.answer("is-enabled", {loaded ? 0 : 1});
        systemctl.answer("is-active", {loaded ? 0 : 3});
    }
    // 20 tries 0.5 s apart, as the installer's own, without waiting.
    ProxyHealthProbe probe(std::uint16_t port) {
        // The pause callback only counts, so a silent proxy costs no real time. Twenty tries leave
        // nineteen pauses between them.
        return ProxyHealthProbe(port, "127.0.0.1", 20, 0.5, [this](core::Seconds) { ++pauses; });
    }

    TempDir home;
    TempDir tools;
    // Members initialise in declaration order, so `tools` exists before the fake systemctl is
    // created inside it.
    FakeExecutable systemctl{tools.path(), "systemctl"};
    int pauses = 0;
};

TEST_F(ProxyInstallerTest, AServiceSystemdCouldNotBeAskedAboutIsPutBackRunning) {
    // Unknown is not "not running": stopping a proxy that Claude Code may go through would cut
    // it off, so a failed install puts the earlier definition back and restarts it.
    writeSettings("https://gateway.example.com");
    // First writes an earlier unit for the other executable on port 8800, so the rollback has
    // something to restore.
    installer(8800, otherExecutable()).agent().writeDefinition();
    const auto unitBefore = unitBytes();
    // Every query fails with a bus error, so the installer cannot tell whether the service runs.
    // The failing enable then triggers the rollback.
    systemctl.answer("is-enabled", {1}, "Failed to connect to bus: No medium found");
    systemctl.answer("is-active", {1}, "Failed to connect to bus: No medium found");
    systemctl.answer("enable", {1}, "Failed to connect to bus: No medium found");
    systemctl.clearCalls();

    const auto error = meterly::testing::thrown<UserServiceError>(
        [&] { installer(8787).install(8787, Policy::force, true, probe(8787)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->command(), "enable");
    EXPECT_EQ(unitBytes(), unitBefore);
    const auto calls = systemctl.calls();
    ASSERT_GE(calls.size(), 2U);
    // The last two calls reload and restart, so the earlier unit bytes were put back and the
    // service restarted rather than stopped.
    EXPECT_EQ(Texts(calls.end() - 2, calls.end()),
              (Texts{"--user daemon-reload", "--user restart " + unitCalls}));
}

TEST_F(ProxyInstallerTest, ADefinitionThatCannotBeReadStopsTheInstallBeforeAnyChange) {
    // Its bytes could not be put back after a failure: nothing is written, started or stopped.
    writeSettings("https://gateway.example.com");
    const auto settingsBefore = settingsBytes();
    // A directory at the unit's path makes reading the earlier definition fail with an I/O error
    // naming that path.
    std::filesystem::create_directories(unitPath()); // something there that is no file
    systemctl.clearCalls();

    const auto error = meterly::testing::thrown<UserServiceError>(
        [&] { installer(8787).install(8787, Policy::force, true, probe(8787)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), UserServiceError::Kind::io);
    EXPECT_EQ(error->path(), unitPath().string());
    EXPECT_TRUE(std::filesystem::is_directory(unitPath()));
    EXPECT_EQ(settingsBytes(), settingsBefore);
    // Only "show" queries ran, so nothing was enabled, stopped or restarted before the error.
    for (const auto& call : systemctl.calls()) {
        EXPECT_TRUE(call.starts_with("--user show")) << call; // only asked where units live
    }
}

TEST_F(ProxyInstallerTest, AFailedInstallPutsTheEarlierAgentBackAndLeavesTheSettingsAlone) {
    // Whether the proxy never answers or the settings step fails after it did (another base URL
    // here), no kept-alive proxy stays behind with nothing pointing at it.
    enum class Failure { proxyNeverAnswers, otherBaseURL };
    struct Earlier {
        bool unit;
        bool loaded;
        Texts rollbackCalls;
    };
    // One row has no earlier unit, one has a unit that is not running, and one has a running unit.
    // Only the running one is restarted; the other two end disabled and stopped.
    const Earlier earlierAgents[] = {
        {false, false, {"--user disable " + unitCalls, "--user stop " + unitCalls}},
        {true, false, {"--user disable " + unitCalls, "--user stop " + unitCalls}},
        {true, true, {"--user daemon-reload", "--user restart " + unitCalls}},
    };
    for (auto failure : {Failure::proxyNeverAnswers, Failure::otherBaseURL}) {
        for (const auto& earlier : earlierAgents) {
            std::filesystem::remove(unitPath());
            writeSettings("https://gateway.example.com");
            if (earlier.unit) {
                installer(8800, otherExecutable()).agent().writeDefinition();
            }
            auto unitBefore = unitBytes();
            auto settingsBefore = settingsBytes();
            systemctl.clearCalls();
            agentLoaded(earlier.loaded);
            pauses = 0;
            // The HTTP server answers the probe. The reserved port is bound but never answers, so
            // a probe against it runs out of tries.
            LocalHTTPServer proxy(healthyProxy);
            ReservedPort silent;
            const bool answers = failure == Failure::otherBaseURL;
            const std::uint16_t port = answers ? proxy.port() : silent.port();
            // With an answering proxy and the refuse policy, the existing gateway URL conflicts
            // after the probe has passed. With the silent port and force, the error is
            // unreachability within 10 seconds, which is 20 tries 0.5 s apart.
            const auto expected =
                answers ? ConfigError::conflictingBaseURL(settingsPath().string(),
                                                          "https://gateway.example.com")
                        : ConfigError::proxyUnreachable(port, 10);

            EXPECT_THROW_EQ(installer(port).install(port, answers ? Policy::refuse : Policy::force,
                                                    true, probe(port)),
                            expected);
            // An answering proxy passes on its first try and needs no pause; the silent one uses
            // all 19.
            EXPECT_EQ(pauses, answers ? 0 : 19);
            EXPECT_EQ(unitBytes(), unitBefore);
            EXPECT_EQ(settingsBytes(), settingsBefore);
            // No backup copy of the settings is left beside them after the rollback.
            EXPECT_FALSE(
                std::filesystem::exists(home.path() / ".claude/settings.json.meterly-backup"));
            auto calls = systemctl.calls();
            ASSERT_GE(calls.size(), earlier.rollbackCalls.size());
            EXPECT_EQ(
                Texts(calls.end() - static_cast<long>(earlier.rollbackCalls.size()), calls.end()),
                earlier.rollbackCalls)
                << answers << earlier.unit << earlier.loaded;
        }
    }
    // The unreachable message names the loopback address with its port and the number of seconds
    // waited.
    EXPECT_NE(std::string(ConfigError::proxyUnreachable(8787, 10).what())
                  .find("127.0.0.1:8787 within 10s."),
              std::string::npos);
}

TEST_F(ProxyInstallerTest, AServiceManagerFailureRollsBackAndIsPassedOn) {
    writeSettings("https://gateway.example.com");
    auto settingsBefore = settingsBytes();
    agentLoaded(false);
    // The restart fails with exit code 1 and a message, and the error must carry the command, the
    // code and the message exactly.
    systemctl.answer("restart", {1}, "Job for com.meterly.proxy.service failed.");
    LocalHTTPServer proxy(healthyProxy);
    EXPECT_THROW_EQ(
        installer(proxy.port()).install(proxy.port(), Policy::force, true, probe(proxy.port())),
        UserServiceError::systemctlFailed("restart", 1,
                                          "Job for com.meterly.proxy.service failed."));
    // No unit existed before, so the rollback deletes the one it wrote. The probe never ran, since
    // the failure came before it.
    EXPECT_EQ(unitBytes(), std::nullopt);
    EXPECT_EQ(settingsBytes(), settingsBefore);
    EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(ProxyInstallerTest, WithoutAUserManagerNothingIsWrittenOrStarted) {
    writeSettings("https://gateway.example.com");
    const auto settingsBefore = settingsBytes();
    // A failing "show" means there is no user manager. This is detected before the unit folder is
    // created or the settings are touched.
    systemctl.answer("show", {1}, "Failed to connect to bus: No medium found");
    LocalHTTPServer proxy(healthyProxy);
    EXPECT_THROW_EQ(
        installer(proxy.port()).install(proxy.port(), Policy::force, true, probe(proxy.port())),
        UserServiceError::noUserManager("Failed to connect to bus: No medium found"));
    EXPECT_FALSE(std::filesystem::exists(unitPath().parent_path()));
    EXPECT_EQ(settingsBytes(), settingsBefore);
    EXPECT_TRUE(systemctl.calls().empty());
}

TEST_F(ProxyInstallerTest, AfterAConflictAnInstallWithAnotherPolicyGoesThrough) {
    writeSettings("https://gateway.example.com");
    LocalHTTPServer proxy(healthyProxy);
    auto install = installer(proxy.port());
    // Refused because of the existing gateway URL. The same installer object is reused for the
    // retry.
    EXPECT_THROW(install.install(proxy.port(), Policy::refuse, true, probe(proxy.port())),
                 ConfigError);

    systemctl.clearCalls();
    agentLoaded(true);
    auto report = install.install(proxy.port(), Policy::force, true, probe(proxy.port()));
    // The retry makes one status query, reloads, enables, restarts and checks the status once
    // more. Calls from the refused attempt were cleared first.
    EXPECT_EQ(systemctl.calls(), (Texts{"--user is-enabled " + unitCalls, "--user daemon-reload",
                                        "--user enable " + unitCalls, "--user restart " + unitCalls,
                                        "--user is-enabled " + unitCalls}));
    EXPECT_EQ(report.port, proxy.port());
    EXPECT_EQ(report.baseURL, PortSelector::baseURL(proxy.port()));
    EXPECT_EQ(report.definitionPath, unitPath().string());
    EXPECT_TRUE(report.agentStarted);
    EXPECT_EQ(report.settings.change, ClaudeSettingsFile::InstallResult::Change::replacedBaseURL(
                                          "https://gateway.example.com"));
    EXPECT_EQ(install.settings().inspect().existingBaseURL, report.baseURL);
    EXPECT_EQ(unitBytes(), SystemdUnitFile::render(install.agent().spec()));
    // Two probe requests arrive, one from each install attempt, since the refused attempt also
    // probed before the settings check.
    EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(ProxyInstallerTest, InstallingWithoutTheAgentOnlyEditsTheSettings) {
    // With the agent flag off and no probe given, only the settings file is created, and systemctl
    // is never run.
    auto report = installer(8787).install(8787, Policy::refuse, false);
    EXPECT_FALSE(report.agentStarted);
    EXPECT_EQ(report.settings.change, ClaudeSettingsFile::InstallResult::Change::createdFile());
    EXPECT_EQ(unitBytes(), std::nullopt);
    EXPECT_TRUE(systemctl.calls().empty());
}

TEST_F(ProxyInstallerTest, UninstallTakesTheSettingsBackThenStopsAndRemovesTheAgent) {
    auto install = installer(8787);
    writeSettings("http://127.0.0.1:8787");
    install.agent().writeDefinition();
    agentLoaded(false);

    // With the second argument false, the agent is left alone: no systemctl call, and the unit
    // file stays.
    auto kept = install.uninstall(false, false);
    EXPECT_EQ(kept.settings.change, ClaudeSettingsFile::RemovalResult::Change::removedBaseURL());
    EXPECT_FALSE(kept.agentStopped);
    EXPECT_FALSE(kept.definitionRemoved);
    EXPECT_TRUE(systemctl.calls().empty());
    EXPECT_TRUE(unitBytes());

    writeSettings("http://127.0.0.1:8787");
    auto report = install.uninstall(false, true);
    EXPECT_TRUE(report.agentStopped);
    EXPECT_TRUE(report.definitionRemoved);
    EXPECT_EQ(unitBytes(), std::nullopt);
    // The agent is disabled, then stopped, then two status queries confirm the result.
    EXPECT_EQ(systemctl.calls(),
              (Texts{"--user disable " + unitCalls, "--user stop " + unitCalls,
                     "--user is-enabled " + unitCalls, "--user is-active " + unitCalls}));

    // A failing stop is passed on; the settings change stands.
    writeSettings("http://127.0.0.1:8787");
    install.agent().writeDefinition();
    // A failing stop propagates as an error even though the settings were already edited and the
    // unit file is still there.
    systemctl.answer("stop", {1});
    EXPECT_THROW(install.uninstall(false, true), UserServiceError);
    EXPECT_EQ(install.settings().inspect().existingBaseURL, std::nullopt);
    EXPECT_TRUE(unitBytes());
}

TEST_F(ProxyInstallerTest, ResolvingThePort) {
    // Both ports are reserved and then released, which makes them distinct and very likely free
    // for the checks below.
    ReservedPort configured;
    ReservedPort scanned;
    std::uint16_t port = configured.port();
    configured.release();
    scanned.release();
    auto settings = installer(port).settings();
    auto answering = [](std::uint16_t) { return true; };
    auto silent = [](std::uint16_t) { return false; };

    // Settings that cannot be parsed still let an explicit port win. With no explicit port,
    // resolving throws.
    home.write(".claude/settings.json", "not json");
    EXPECT_EQ(ProxyInstaller::resolvePort(settings, 4242, scanned.port()), 4242);
    EXPECT_THROW(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port()), ConfigError);

    writeSettings(PortSelector::baseURL(port));
    // A loopback base URL whose port is free is reused.
    EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port()), port);
    {
        // While that port is busy, the default is to fall back to the scanned port. A probe that
        // answers keeps the configured port; a silent one also falls back.
        PortHolder busy(port);
        EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port()),
                  scanned.port());
        EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port(), silent),
                  scanned.port());
        EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port(), answering),
                  port);
    }
    // A non-loopback URL with the same port is never reused, even when something answers on that
    // port.
    writeSettings("https://gateway.example.com:" + std::to_string(port));
    EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port(), answering),
              scanned.port());
    std::filesystem::remove(settingsPath());
    // With no settings file at all, the scanned port is used.
    EXPECT_EQ(ProxyInstaller::resolvePort(settings, std::nullopt, scanned.port()), scanned.port());
}

TEST_F(ProxyInstallerTest, ExecutableDrift) {
    using Drift = ProxyInstaller::ExecutableDrift;
    auto own = installer(8787);
    EXPECT_EQ(own.executableDrift(), std::nullopt); // no unit installed

    struct Case {
        std::string installed;
        std::optional<Drift> drift;
        std::optional<std::string> pathDrift;
    };
    const std::string gone = (home.path() / "Gone/meterly").string();
    // A unit running this installer's executable shows no drift. One running another existing copy
    // shows a move and reports that path. One running a path that does not exist reports a missing
    // binary.
    const Case cases[] = {
        {ownExecutable(), std::nullopt, std::nullopt},
        {otherExecutable(), Drift::moved(otherExecutable()), otherExecutable()},
        {gone, Drift::missingBinary(gone), gone},
    };
    for (const auto& c : cases) {
        installer(8787, c.installed).agent().writeDefinition();
        EXPECT_EQ(own.executableDrift(), c.drift) << c.installed;
        EXPECT_EQ(own.executablePathDrift(), c.pathDrift) << c.installed;
    }
    // A vanished executable is missing even when it is this installer's own.
    auto vanished = installer(8787, gone);
    EXPECT_EQ(vanished.executableDrift(), Drift::missingBinary(gone));
    EXPECT_EQ(vanished.executablePathDrift(), std::nullopt);
}

TEST_F(ProxyInstallerTest, TeardownAfterDeletion) {
    using Report = ProxyInstaller::SelfTeardownReport;
    const std::string gone = (home.path() / "Gone/meterly").string();
    struct Case {
        std::optional<std::string> installed; // the executable the unit runs, if there is a unit
        std::string baseURL;
        Report report;
        bool baseURLSurvives;
        Texts calls;
    };
    const Texts disableAndStop{"--user disable " + unitCalls, "--user stop " + unitCalls};
    const Case cases[] = {
        // Another copy of the application took the agent over: only restart it.
        {otherExecutable(),
         "http://127.0.0.1:8787",
         {false, false, false},
         true,
         {"--user daemon-reload", "--user restart " + unitCalls}},
        {ownExecutable(), "http://127.0.0.1:8787", {true, true, true}, false, disableAndStop},
        {gone, "http://localhost:8787", {true, true, true}, false, disableAndStop},
        {std::nullopt, "http://127.0.0.1:8787", {true, false, true}, false, disableAndStop},
        {ownExecutable(), "http://127.0.0.1:9999", {false, true, true}, true, disableAndStop},
        {ownExecutable(),
         "https://gateway.example.com:8787",
         {false, true, true},
         true,
         disableAndStop},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(unitPath());
        if (c.installed) {
            installer(8787, *c.installed).agent().writeDefinition();
        }
        auto unitBefore = unitBytes();
        writeSettings(c.baseURL);
        systemctl.clearCalls();
        // Checks the real filesystem, so the "Gone" executable counts as deleted.
        auto exists = [](const std::string& path) { return std::filesystem::exists(path); };

        auto report = installer(8787).teardownAfterDeletion(ownExecutable(), 8787, exists);
        EXPECT_EQ(report, c.report) << c.baseURL;
        EXPECT_EQ(installer(8787).settings().inspect().existingBaseURL ==
                      std::optional<std::string>(c.baseURL),
                  c.baseURLSurvives)
            << c.baseURL;
        EXPECT_EQ(systemctl.calls(), c.calls) << c.baseURL;
        // The unit must be gone when the report says it was removed or when none was written;
        // otherwise its bytes stay as they were.
        if (c.report.definitionRemoved || !c.installed) {
            EXPECT_EQ(unitBytes(), std::nullopt);
        } else {
            EXPECT_EQ(unitBytes(), unitBefore);
        }
    }
}

TEST_F(ProxyInstallerTest, TeardownRemovesTheUnitBeforeItStopsItselfWhileUninstallStopsFirst) {
    // The teardown runs inside the agent, and its stop ends this very process: by then the unit
    // must be gone. A disconnect from the app stops the agent while its unit is still there.
    systemctl.watch(unitPath());
    auto own = installer(8787);
    own.agent().writeDefinition();
    // This predicate says no path exists, so the installer's own executable counts as deleted.
    own.teardownAfterDeletion(ownExecutable(), 8787, [](const std::string&) { return false; });
    EXPECT_EQ(systemctl.calls(), (Texts{"--user disable " + unitCalls + " [absent]",
                                        "--user stop " + unitCalls + " [absent]"}));

    systemctl.clearCalls();
    agentLoaded(false);
    own.agent().writeDefinition();
    own.uninstall(false, true);
    EXPECT_EQ(systemctl.calls(), (Texts{"--user disable " + unitCalls + " [present]",
                                        "--user stop " + unitCalls + " [present]",
                                        "--user is-enabled " + unitCalls + " [present]",
                                        "--user is-active " + unitCalls + " [present]"}));
}

TEST_F(ProxyInstallerTest, TeardownNeverFails) {
    // "[1, 2]" parses but is not an object, so stripping the settings fails and the file stays
    // byte for byte. The stop also fails, while the unit file is still removed.
    home.write(".claude/settings.json", "[1, 2]");
    installer(8787).agent().writeDefinition();
    systemctl.answer("stop", {1});
    ::testing::internal::CaptureStderr();
    auto report = installer(8787).teardownAfterDeletion(ownExecutable(), 8787,
                                                        [](const std::string&) { return false; });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, (ProxyInstaller::SelfTeardownReport{false, true, false}));
    EXPECT_EQ(home.read(settingsPath()), "[1, 2]");
    // The steps that failed are logged, and the others went on.
    EXPECT_NE(logged.find("meterly: stopping the agent failed: "), std::string::npos) << logged;
}

TEST_F(ProxyInstallerTest, TheStandardAndTheBundledInstallation) {
    // A development lookup moves the settings to .claude-meterly-dev and adds ".dev" to the label
    // and to the unit file name.
    core::EnvironmentLookup development = [](std::string_view name) -> std::optional<std::string> {
        return name == "METERLY_INSTALL" ? std::optional<std::string>("dev") : std::nullopt;
    };
    auto dev = ProxyInstaller::standard("/opt/meterly", 8900, home.path(), development, backend());
    EXPECT_EQ(dev.settings().url(), home.path() / ".claude-meterly-dev/settings.json");
    EXPECT_EQ(dev.agent().spec().label, "com.meterly.proxy.dev");
    EXPECT_EQ(dev.agent().spec().programArguments,
              (Texts{"/opt/meterly", "--proxy", "--port", "8900"}));
    EXPECT_EQ(dev.agent().spec().environment.at("METERLY_INSTALL"), "dev");
    EXPECT_EQ(dev.agent().definitionPath(),
              home.path() / ".config/systemd/user/com.meterly.proxy.dev.service");

    // With CLAUDE_CONFIG_DIR, setup, disconnect and the proxy's own teardown all edit the file
    // Claude Code reads, and the agent passes the folder on to the proxy.
    const auto elsewhere = home.path() / "claude-config";
    // With CLAUDE_CONFIG_DIR set, the settings live in that folder and the agent's environment
    // carries the same folder.
    core::EnvironmentLookup configured = [&](std::string_view name) -> std::optional<std::string> {
        return name == "CLAUDE_CONFIG_DIR" ? std::optional(elsewhere.string()) : std::nullopt;
    };
    auto followed =
        ProxyInstaller::standard(ownExecutable(), 8787, home.path(), configured, backend());
    EXPECT_EQ(followed.settings().url(), elsewhere / "settings.json");
    EXPECT_EQ(followed.agent().spec().environment.at("CLAUDE_CONFIG_DIR"), elsewhere.string());
    home.write(elsewhere / "settings.json",
               R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:8787"},"model":"opus"})");
    // The default settings file also points at the proxy. The teardown must edit only the
    // configured file and leave this one alone.
    writeSettings("http://127.0.0.1:8787");
    auto exists = [](const std::string& path) { return std::filesystem::exists(path); };
    EXPECT_TRUE(followed.teardownAfterDeletion(ownExecutable(), 8787, exists).settingsStripped);
    // Stripping drops the emptied env object entirely and rewrites the rest with two-space
    // indentation.
    EXPECT_EQ(home.read(elsewhere / "settings.json"), "{\n  \"model\": \"opus\"\n}\n");
    EXPECT_EQ(installer(8787).settings().inspect().existingBaseURL, "http://127.0.0.1:8787");

    // The bundled installer takes its executable from this finder, and it yields nothing when the
    // finder finds nothing.
    auto found = [this] { return std::optional(ownExecutable()); };
    auto bundled = ProxyInstaller::bundled(8787, home.path(), found, noVariables(), backend());
    ASSERT_TRUE(bundled);
    EXPECT_EQ(bundled->agent().spec().programArguments.front(), ownExecutable());
    EXPECT_EQ(bundled->agent().spec().label, "com.meterly.proxy");

    auto nothing = [] { return std::optional<std::string>(); };
    EXPECT_FALSE(ProxyInstaller::bundled(8787, home.path(), nothing, noVariables(), backend()));

    // The running executable path is this test binary's, already in canonical form.
    auto running = ProxyInstaller::runningExecutablePath();
    ASSERT_TRUE(running);
    EXPECT_EQ(std::filesystem::path(*running).filename(), "config_tests");
    EXPECT_EQ(*running, std::filesystem::canonical(*running).string());
}

// The proxy run by hand, as the README's "By hand" shows: Claude Code's settings point at it, and
// no unit was ever installed. Against a systemd user manager of the test's own; where none can
// run, a fake systemctl that answers as systemd does for a unit that has no file.
class ProxyInstallerByHandTest : public ::testing::Test {
protected:
    // Tries to start a real user manager under the temporary home. Where that fails, the reason is
    // printed and a fake stands in that answers as for a unit without a file.
    void SetUp() override {
        std::string whyNot;
        manager = SystemdUserManager::start(home.path(), whyNot);
        if (!manager) {
            std::cerr << "[ NOTE     ] no systemd user manager here (" << whyNot
                      << "); a fake systemctl stands in for it\n";
            fake = std::make_unique<FakeExecutable>(tools.path(), "systemctl");
            testing::answerAsForAMissingUnit(*fake, unitPath());
        }
        home.write("Silent/meterly", "#!/bin/sh\nexec sleep 600\n");
        std::filesystem::permissions(home.path() / "Silent/meterly",
                                     std::filesystem::perms::owner_all);
        // Settings point at loopback 8787, and no unit is installed.
        home.write(".claude/settings.json",
                   "{\"env\": {\"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"}}\n");
    }

    ProxyInstaller installer() const {
        // Each call builds a fresh installer aimed at whichever systemctl is available.
        const auto systemctl = manager ? manager->systemctl() : fake->path();
        return ProxyInstaller::standard(
            executable(), 8787, home.path(), noVariables(),
            std::make_shared<SystemdUserBackend>(std::make_shared<PosixProcessRunner>(),
                                                 noVariables(), systemctl.string()));
    }
    std::string executable() const { return (home.path() / "Silent/meterly").string(); }
    std::filesystem::path unitPath() const {
        return home.path() / ".config/systemd/user/com.meterly.proxy.service";
    }
    std::optional<std::string> baseURL() const {
        return installer().settings().inspect().existingBaseURL;
    }

    TempDir home;
    TempDir tools;
    std::unique_ptr<SystemdUserManager> manager;
    std::unique_ptr<FakeExecutable> fake;
};

TEST_F(ProxyInstallerByHandTest, DisconnectingTakesTheBaseURLOutAndFindsNoAgentToStop) {
    auto report = installer().uninstall(false, true);
    EXPECT_EQ(report.settings.change, ClaudeSettingsFile::RemovalResult::Change::removedBaseURL());
    // Stopping a unit that has no file still counts as stopped, and there is no definition to
    // remove.
    EXPECT_TRUE(report.agentStopped);
    EXPECT_FALSE(report.definitionRemoved);
    EXPECT_EQ(baseURL(), std::nullopt);

    // Trying again finds nothing left to do, and says so without failing.
    auto again = installer().uninstall(false, true);
    // A second disconnect finds no base URL and no unit, and still reports without throwing.
    EXPECT_EQ(again.settings.change, ClaudeSettingsFile::RemovalResult::Change::notConfigured());
    EXPECT_TRUE(again.agentStopped);
    EXPECT_FALSE(again.definitionRemoved);
    EXPECT_FALSE(std::filesystem::exists(unitPath()));
}

TEST_F(ProxyInstallerByHandTest, TheTeardownAfterADeletionStopsWhatThereIs) {
    auto report = installer().teardownAfterDeletion(executable(), 8787,
                                                    [](const std::string&) { return false; });
    // The settings were stripped, there was no definition to remove, and the stop succeeded.
    EXPECT_EQ(report, (ProxyInstaller::SelfTeardownReport{true, false, true}));
    EXPECT_EQ(baseURL(), std::nullopt);
}

TEST_F(ProxyInstallerByHandTest, AnInstalledAgentIsStillDisabledAndStopped) {
    // Needs the real manager, because it checks the wants symlink and the live service state.
    if (!manager) {
        GTEST_SKIP() << "needs a systemd user manager";
    }
    const std::string unit = "com.meterly.proxy.service";
    // Enabling the unit creates this symlink in the default target's wants folder.
    const auto wanted = home.path() / ".config/systemd/user/default.target.wants" / unit;
    // Runs once through uninstall and once through the teardown, each time from a freshly enabled
    // and running unit.
    for (bool teardown : {false, true}) {
        auto install = installer();
        install.agent().writeDefinition();
        install.agent().enableAndStart();
        ASSERT_EQ(manager->run({"is-active", unit}), 0) << manager->diagnostics(unit);
        ASSERT_TRUE(std::filesystem::is_symlink(wanted));
        if (teardown) {
            // The unit file goes first; the manager still has the unit loaded and running.
            auto report = install.teardownAfterDeletion(executable(), 8787,
                                                        [](const std::string&) { return false; });
            EXPECT_TRUE(report.definitionRemoved);
            EXPECT_TRUE(report.serviceStopped);
        } else {
            auto report = install.uninstall(false, true);
            EXPECT_TRUE(report.agentStopped);
            EXPECT_TRUE(report.definitionRemoved);
        }
        // After either path the service is inactive, the wants symlink is gone and the agent
        // reports itself absent.
        EXPECT_NE(manager->run({"is-active", unit}), 0) << teardown;
        EXPECT_FALSE(std::filesystem::is_symlink(wanted)) << teardown;
        EXPECT_EQ(install.agent().status(), ServiceStatus::absent) << teardown;
    }
}

} // namespace
} // namespace meterly::config
