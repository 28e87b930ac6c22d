/*
 * Tests that a set of diagnostic facts about the proxy (base URL, port, agent state, installed
 * program, health answer, last traffic) yields one verdict, a one-line summary and a multi-line
 * support text, and that the reader fills those facts from a temporary home. The reader tests
 * write Claude Code's settings file and a systemd user unit into that home, answer systemctl
 * through a recording fake, and replace the network probe with a callback that logs each port it
 * is given. The asynchronous tests hand work to a blocking worker whose results arrive only when
 * the virtual-time main executor runs.
 */
#include "config/SystemdUserBackend.hpp"
#include "state/ProxyDiagnosticsReader.hpp"
#include "support/AppVersionUnderTest.hpp"
#include "support/FakeExecutable.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTimeExecutor.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace meterly::state {
namespace {

using testing::FakeExecutable;
using testing::TempDir;
using Verdict = ProxyDiagnostics::Verdict;
using Texts = std::vector<std::string>;

// Splits on newlines with getline, so a final newline adds no empty entry; that is why the support
// text's missing trailing newline is checked on its own further down.
Texts lines(const std::string& text) {
    Texts result;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// A chain where every link holds; each case below changes only the fields it names, so the verdict
// it expects follows from that change alone. The timestamp equals the date in the trailing
// comment, which the summary tests print.
ProxyDiagnostics working() {
    ProxyDiagnostics d;
    d.baseURL = "http://127.0.0.1:8787";
    d.port = 8787;
    d.agentLoaded = true;
    d.answering = true;
    d.lastTraffic = 1772356500; // 2026-03-01T09:15:00Z
    d.settingsPath = "/home/u/.claude/settings.json";
    d.backupPath = "/home/u/.claude/settings.json.meterly-backup";
    d.backupExists = true;
    d.agentDefinitionPath = "/home/u/.config/systemd/user/com.meterly.proxy.service";
    d.agentLabel = "com.meterly.proxy";
    d.environmentName = "production";
    d.installedExecutablePath = "/opt/Meterly.app/Contents/MacOS/meterly";
    d.installedExecutableExists = true;
    return d;
}

// The cases show the order of checks: the base URL is judged first, then whether systemd could be
// asked, then whether the agent is loaded, then the program and the health answer.
TEST(ProxyDiagnosticsTest, VerdictsFollowTheChainInOrder) {
    struct Case {
        std::string name;
        std::function<void(ProxyDiagnostics&)> change;
        Verdict verdict;
        std::string summary;
    };
    const Case cases[] = {
        {"all well", [](ProxyDiagnostics&) {}, Verdict::working,
         "Claude Code is going through Meterly."},
        {"no base URL, nothing else either",
         [](ProxyDiagnostics& d) {
             // With the base URL, the agent and the program all gone, the verdict is still
             // notConfigured, so the base URL is checked before anything else.
             d.baseURL.reset();
             d.agentLoaded = false;
             d.installedExecutableExists = false;
         },
         Verdict::notConfigured, "Claude Code is not pointed at Meterly."},
        // Only the proxy's own address (loopback, with a port) counts as pointing at it: a
        // gateway is not Meterly, whatever the agent does.
        {"a gateway, no agent",
         [](ProxyDiagnostics& d) {
             d.baseURL = "https://gateway.example.com";
             d.port.reset();
             d.agentLoaded = false;
             d.installedExecutableExists = false;
         },
         Verdict::notConfigured, "Claude Code is not pointed at Meterly."},
        {"a gateway on a port, the agent loaded",
         [](ProxyDiagnostics& d) {
             // A port alone is not enough: the host must be loopback. With the agent loaded and no
             // answer, the verdict is still notConfigured rather than notAnswering.
             d.baseURL = "https://gateway.example.com:8787";
             d.answering = false;
         },
         Verdict::notConfigured, "Claude Code is not pointed at Meterly."},
        {"loopback without a port",
         [](ProxyDiagnostics& d) {
             // Loopback without a port is also notConfigured, so both the host and the port must
             // match.
             d.baseURL = "http://localhost";
             d.port.reset();
             d.answering = false;
         },
         Verdict::notConfigured, "Claude Code is not pointed at Meterly."},
        {"the proxy's address, no agent", [](ProxyDiagnostics& d) { d.agentLoaded = false; },
         Verdict::agentMissing, "The proxy is not installed, but Claude Code still points at it."},
        {"localhost", [](ProxyDiagnostics& d) { d.baseURL = "http://localhost:8787"; },
         Verdict::working, "Claude Code is going through Meterly."},
        {"program gone", [](ProxyDiagnostics& d) { d.installedExecutableExists = false; },
         Verdict::binaryMissing,
         "The proxy's program has been moved or deleted. Meterly can repair this."},
        {"silent", [](ProxyDiagnostics& d) { d.answering = false; }, Verdict::notAnswering,
         "The proxy is installed but not answering."},
        {"systemd could not be asked, not a missing agent",
         [](ProxyDiagnostics& d) {
             // Once systemd's status is unknown, a not-loaded agent gives agentUnknown instead of
             // agentMissing.
             d.agentLoaded = false;
             d.agentStatusKnown = false;
         },
         Verdict::agentUnknown,
         "Meterly could not ask systemd whether the proxy is installed. Check that your session "
         "runs a systemd user manager (systemctl --user status), then re-check."},
    };
    // Each case starts from a fresh copy, so changes never build up from one case to the next.
    for (const auto& c : cases) {
        auto d = working();
        c.change(d);
        EXPECT_EQ(d.verdict(), c.verdict) << c.name;
        EXPECT_EQ(d.summary(), c.summary) << c.name;
    }
    // isProductionInstall follows environmentName alone: "production" gives true and "development"
    // gives false.
    auto dev = working();
    EXPECT_TRUE(dev.isProductionInstall());
    dev.environmentName = "development";
    EXPECT_FALSE(dev.isProductionInstall());
}

TEST(ProxyDiagnosticsTest, TheSupportSummaryLineByLine) {
    EXPECT_EQ(
        lines(working().supportSummary(meterly::testing::appVersion)),
        (Texts{"Meterly " + meterly::testing::appVersion + " \u2014 production", "verdict: working",
               "base URL: http://127.0.0.1:8787", "agent com.meterly.proxy: loaded",
               "agent binary: /opt/Meterly.app/Contents/MacOS/meterly", "health check: answering",
               "settings: /home/u/.claude/settings.json",
               "backup: /home/u/.claude/settings.json.meterly-backup",
               "agent plist: /home/u/.config/systemd/user/com.meterly.proxy.service",
               "last request through the proxy: 2026-03-01T09:15:00Z"}));

    // Every optional link is turned off here, and a missing app version is printed as "unknown" in
    // the heading.
    auto d = working();
    d.baseURL.reset();
    d.agentLoaded = false;
    d.answering = false;
    d.backupExists = false;
    d.lastTraffic.reset();
    d.installedExecutableExists = false;
    d.environmentName = "development";
    auto text = d.supportSummary(std::nullopt);
    // lines() would hide a trailing newline, so the last character is checked directly.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(
        lines(text),
        (Texts{"Meterly unknown \u2014 development", "verdict: notConfigured", "base URL: not set",
               "agent com.meterly.proxy: not loaded",
               "agent binary: /opt/Meterly.app/Contents/MacOS/meterly (missing)",
               "health check: no answer", "settings: /home/u/.claude/settings.json", "backup: none",
               "agent plist: /home/u/.config/systemd/user/com.meterly.proxy.service",
               "last request through the proxy: none since it started"}));
    d.installedExecutablePath.reset();
    EXPECT_EQ(lines(d.supportSummary("2.0"))[4], "agent binary: no plist");
    d.agentStatusKnown = false;
    EXPECT_EQ(lines(d.supportSummary("2.0"))[3], "agent com.meterly.proxy: unknown");

    // Fractions of a second are cut, not rounded; the verdict names cover every case.
    EXPECT_EQ(internetDateTimeUTC(1772356500.999), "2026-03-01T09:15:00Z");
    // name() gives the enumerator's own spelling, the same text the "verdict:" line of the support
    // summary shows.
    EXPECT_EQ(ProxyDiagnostics::name(Verdict::agentMissing), "agentMissing");
    EXPECT_EQ(ProxyDiagnostics::name(Verdict::notAnswering), "notAnswering");
    EXPECT_EQ(ProxyDiagnostics::name(Verdict::binaryMissing), "binaryMissing");
    EXPECT_EQ(ProxyDiagnostics::name(Verdict::agentUnknown), "agentUnknown");
}

// The range covered is years 0000 to 9999. Times are floored, not cut toward zero: -0.5 becomes
// 23:59:59 on the day before the epoch, and -62167219200.5 floors to one second before year 0000,
// so it is unknown. 253402300799.9 floors to the last second of 9999, and 253402300800 is past it.
TEST(ProxyDiagnosticsTest, ALastRequestTimeThatNoDateCanShowIsUnknown) {
    // The time comes from the proxy's status document: any number may stand there.
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double lastTraffic;
        std::string line;
    };
    const Case cases[] = {
        {1772356500.999, "2026-03-01T09:15:00Z"},
        {0, "1970-01-01T00:00:00Z"},
        {-0.5, "1969-12-31T23:59:59Z"},
        {-1e9, "1938-04-24T22:13:20Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
        {253402300799.9, "9999-12-31T23:59:59Z"},
        {-62167219200.5, "unknown"},
        {253402300800, "unknown"},
        {1e17, "unknown"},
        {-1e17, "unknown"},
        {1e300, "unknown"},
        {-1e300, "unknown"},
        {std::numeric_limits<double>::max(), "unknown"},
        {infinity, "unknown"},
        {-infinity, "unknown"},
        {std::numeric_limits<double>::quiet_NaN(), "unknown"},
    };
    // Only the last line of the summary is compared, since that line alone depends on lastTraffic.
    for (const auto& c : cases) {
        auto d = working();
        d.lastTraffic = c.lastTraffic;
        EXPECT_EQ(lines(d.supportSummary(meterly::testing::appVersion)).back(),
                  "last request through the proxy: " + c.line)
            << c.lastTraffic;
    }
}

// Claude Code's settings and the agent's unit in a temporary home, a fake systemctl, and a probe
// that records the ports it is asked about.
class ProxyDiagnosticsReaderTest : public ::testing::Test {
protected:
    // Writes a script at the path executable() returns, so a unit naming it finds an existing
    // program. The "gone" path in the reader test is never written.
    ProxyDiagnosticsReaderTest() {
        home.write("Meterly.app/Contents/MacOS/meterly", "#!/bin/sh\n");
    }
    // The backend runs the fake systemctl from the tools folder, and its environment lookup finds
    // no variables. The unit is placed under the temporary home.
    config::UserServiceManager agent(const std::string& executable, std::uint16_t port = 0) const {
        auto none = [](std::string_view) { return std::optional<std::string>(); };
        return config::UserServiceManager(
            config::LaunchAgentSpec::proxy(executable, port, "com.meterly.proxy", {"--proxy"},
                                           none),
            home.path(),
            std::make_shared<config::SystemdUserBackend>(
                std::make_shared<config::PosixProcessRunner>(), none, systemctl.path().string()));
    }
    // With no environment given, every lookup finds nothing. The probe records each port it is
    // asked about and answers only for 8787, so a base URL on 9100 gives notAnswering.
    ProxyDiagnosticsReader reader(core::EnvironmentLookup environment = {}) {
        if (!environment) {
            environment = [](std::string_view) { return std::optional<std::string>(); };
        }
        return ProxyDiagnosticsReader(
            // Files the test writes count as written long ago: no wait for another writer.
            config::ClaudeSettingsFile(
                home.path() / ".claude/settings.json",
                {[] { return core::systemNow() + 60; }, [](core::Seconds) {}}),
            agent("/unused-for-inspection"), environment, {}, [this](std::uint16_t port) {
                probed.push_back(port);
                return port == 8787;
            });
    }
    std::string executable() const {
        return (home.path() / "Meterly.app/Contents/MacOS/meterly").string();
    }
    void writeBaseURL(const std::string& baseURL) const {
        home.write(".claude/settings.json",
                   "{\"env\": {\"ANTHROPIC_BASE_URL\": \"" + baseURL + "\"}}");
    }
    // The fake exits 0 from both is-enabled and is-active when loaded, and 1 and 3 otherwise. The
    // reader's agentLoaded is expected to follow these exit codes.
    void agentLoaded(bool loaded) {
        systemctl.answer("is-enabled", {loaded ? 0 : 1});
        systemctl.answer("is-active", {loaded ? 0 : 3});
    }

    TempDir home;
    TempDir tools;
    FakeExecutable systemctl{tools.path(), "systemctl"};
    // Ports in the order the probe was called; each case clears it first.
    std::vector<std::uint16_t> probed;
};

// Each case builds the settings and the unit from nothing, then checks the verdict, the probes
// made and the paths the reader reports.
TEST_F(ProxyDiagnosticsReaderTest, ReadingTurnsEveryLinkIntoData) {
    const std::string gone = (home.path() / "Gone/meterly").string();
    struct Case {
        std::string name;
        std::optional<std::string> settings; // raw file, none for no file
        bool loaded;
        std::optional<std::string> unitExecutable;
        Verdict verdict;
        std::vector<std::uint16_t> probed;
    };
    auto base = [](const std::string& url) {
        return "{\"env\": {\"ANTHROPIC_BASE_URL\": \"" + url + "\"}}";
    };
    // Only a loopback base URL with a port is probed. Missing, unparsable or remote settings give
    // notConfigured with an empty probe list, and with no unit file the agent can still be
    // working.
    const Case cases[] = {
        {"no settings", std::nullopt, true, executable(), Verdict::notConfigured, {}},
        {"no base URL", "{}", true, executable(), Verdict::notConfigured, {}},
        {"unreadable settings", "{oops", true, executable(), Verdict::notConfigured, {}},
        {"working", base("http://127.0.0.1:8787"), true, executable(), Verdict::working, {8787}},
        {"silent",
         base("http://127.0.0.1:9100"),
         true,
         executable(),
         Verdict::notAnswering,
         {9100}},
        {"no port", base("http://localhost"), true, executable(), Verdict::notConfigured, {}},
        {"no unit file",
         base("http://localhost:8787"),
         true,
         std::nullopt,
         Verdict::working,
         {8787}},
        {"program deleted",
         base("http://127.0.0.1:8787"),
         true,
         gone,
         Verdict::binaryMissing,
         {8787}},
        {"no agent",
         base("http://127.0.0.1:8787"),
         false,
         std::nullopt,
         Verdict::agentMissing,
         {8787}},
        // Only the proxy on this machine is probed, whatever answers on that port here.
        {"remote service",
         base("https://gateway.example.com:8787"),
         false,
         std::nullopt,
         Verdict::notConfigured,
         {}},
        {"remote service with an agent",
         base("https://gateway.example.com:8787"),
         true,
         executable(),
         Verdict::notConfigured,
         {}},
    };
    for (const auto& c : cases) {
        // Removes the folders the last case wrote, so its settings or unit cannot leak into this
        // one.
        std::filesystem::remove_all(home.path() / ".claude");
        std::filesystem::remove_all(home.path() / ".config");
        if (c.settings) {
            home.write(".claude/settings.json", *c.settings);
        }
        if (c.unitExecutable) {
            // The unit always names port 8787, yet the "silent" case probes 9100, so the port
            // probed comes from the base URL, not from the unit.
            agent(*c.unitExecutable, 8787).writeDefinition();
        }
        agentLoaded(c.loaded);
        probed.clear();

        auto found = reader().read(std::nullopt);
        EXPECT_EQ(found.verdict(), c.verdict) << c.name;
        EXPECT_EQ(probed, c.probed) << c.name;
        EXPECT_EQ(found.agentLoaded, c.loaded) << c.name;
        EXPECT_EQ(found.installedExecutablePath, c.unitExecutable) << c.name;
        EXPECT_EQ(found.installedExecutableExists, c.unitExecutable != gone) << c.name;
        EXPECT_EQ(found.settingsPath, (home.path() / ".claude/settings.json").string());
        EXPECT_EQ(found.backupPath,
                  (home.path() / ".claude/settings.json.meterly-backup").string());
        EXPECT_EQ(found.agentDefinitionPath,
                  (home.path() / ".config/systemd/user/com.meterly.proxy.service").string());
        EXPECT_EQ(found.agentLabel, "com.meterly.proxy");
        EXPECT_EQ(found.environmentName, "production");
    }

    // The unit and loaded state left by the last case stay in place. Only the settings and a
    // backup file are written here.
    writeBaseURL("http://127.0.0.1:8787");
    home.write(".claude/settings.json.meterly-backup", "{}");
    // METERLY_INSTALL set to "dev" maps to environmentName "development", and the time passed to
    // read comes back as lastTraffic unchanged.
    auto dev =
        reader([](std::string_view name) -> std::optional<std::string> {
            return name == "METERLY_INSTALL" ? std::optional<std::string>("dev") : std::nullopt;
        }).read(1772356500);
    EXPECT_EQ(dev.baseURL, "http://127.0.0.1:8787");
    EXPECT_EQ(dev.port, 8787);
    EXPECT_TRUE(dev.backupExists);
    EXPECT_EQ(dev.lastTraffic, 1772356500);
    EXPECT_EQ(dev.environmentName, "development");
}

TEST_F(ProxyDiagnosticsReaderTest, ReadingAndRestartingRunOnTheWorker) {
    VirtualTimeExecutor main;
    BlockingWorker worker(main);
    writeBaseURL("http://127.0.0.1:8787");
    agentLoaded(true);
    std::optional<ProxyDiagnostics> found;
    // The result comes back only through the callback, which the worker delivers on main.
    reader().read(worker, 1772356500, [&](ProxyDiagnostics d) { found = std::move(d); });
    EXPECT_FALSE(found); // nothing is read on the caller's thread
    // runUntil reports false when the condition never comes true, and ASSERT stops the test there
    // instead of reading an empty optional.
    ASSERT_TRUE(main.runUntil([&] { return found.has_value(); }));
    EXPECT_EQ(found->verdict(), Verdict::working);

    // Clears earlier calls, so the list compared holds only the restart's: a daemon-reload, then a
    // restart of the unit.
    systemctl.clearCalls();
    std::optional<bool> restarted;
    reader().restartAgent(worker, [&](Outcome<bool> outcome) { restarted = outcome.ok(); });
    ASSERT_TRUE(main.runUntil([&] { return restarted.has_value(); }));
    EXPECT_TRUE(*restarted);
    EXPECT_EQ(systemctl.calls(),
              (Texts{"--user daemon-reload", "--user restart com.meterly.proxy.service"}));

    // A failing restart comes back as a UserServiceError thrown from outcome.get(). Its message
    // carries systemctl's exit status and output.
    systemctl.answer("restart", {1}, "Unit com.meterly.proxy.service is masked.");
    std::optional<std::string> failure;
    reader().restartAgent(worker, [&](Outcome<bool> outcome) {
        try {
            outcome.get();
            // An empty string marks an unexpected success, kept apart from nullopt, which means
            // the callback has not run yet.
            failure = "";
        } catch (const config::UserServiceError& error) {
            failure = std::string(error.what());
        }
    });
    ASSERT_TRUE(main.runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure,
              "systemctl restart failed (exit 1): Unit com.meterly.proxy.service is masked.");
}

// standard() builds a reader whose agent spec names "/unused-for-inspection" as its program, uses
// the given home and points at a settings.json file.
TEST(ProxyDiagnosticsReaderStandardTest, TheSettingsWindowsReaderLooksAtTheCurrentInstallation) {
    TempDir home;
    auto reader = ProxyDiagnosticsReader::standard(home.path());
    EXPECT_EQ(reader.agent().spec().programArguments.front(), "/unused-for-inspection");
    EXPECT_EQ(reader.agent().homeDirectory(), home.path());
    EXPECT_EQ(reader.settings().url().filename(), "settings.json");
}

} // namespace
} // namespace meterly::state
