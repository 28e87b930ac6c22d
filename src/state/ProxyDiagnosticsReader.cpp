/*
 * Collects one ProxyDiagnostics snapshot from the settings file, the user service manager and a
 * health probe, and restarts the agent on request. The constructor fills in any missing
 * environment, file check or probe so read never calls an empty function; read catches settings
 * errors and turns each finding into fields, and the worker forms copy the reader into a job and
 * hand the result back through a callback.
 */
#include "state/ProxyDiagnosticsReader.hpp"

#include "config/ConfigError.hpp"
#include "config/InstallEnvironment.hpp"
#include "config/PortSelector.hpp"
#include "config/ProxyHealthProbe.hpp"
#include "config/SelfCheck.hpp"

namespace meterly::state {

using config::ClaudeSettingsFile;

ProxyDiagnosticsReader::ProxyDiagnosticsReader(ClaudeSettingsFile settings,
                                               config::UserServiceManager agent,
                                               core::EnvironmentLookup environment,
                                               FileExists fileExists, Probe probe)
    : settings_(std::move(settings)), agent_(std::move(agent)),
      environment_(std::move(environment)), fileExists_(std::move(fileExists)),
      probe_(std::move(probe)) {
    // Filled here because callers may pass empty functions explicitly, not only by leaving the
    // defaults.
    if (!environment_) {
        environment_ = core::processEnvironment();
    }
    if (!fileExists_) {
        fileExists_ = config::SelfCheck::fileExistsOnDisk;
    }
    if (!probe_) {
        probe_ = [](std::uint16_t port) {
            return config::ProxyHealthProbe(port, "127.0.0.1", 1, 0.5).isHealthy();
        };
    }
}

ProxyDiagnosticsReader
ProxyDiagnosticsReader::standard(const std::filesystem::path& homeDirectory) {
    return standard(homeDirectory, core::processEnvironment());
}

ProxyDiagnosticsReader
ProxyDiagnosticsReader::standard(const std::filesystem::path& homeDirectory,
                                 const core::EnvironmentLookup& environment) {
    // The program path and port 0 are placeholders; only the label, the home and the installed
    // definition are inspected.
    auto spec = config::LaunchAgentSpec::proxy("/unused-for-inspection", 0,
                                               config::LaunchAgentSpec::defaultLabel(environment),
                                               {"--proxy"}, environment);
    return ProxyDiagnosticsReader(ClaudeSettingsFile::standard(homeDirectory, environment),
                                  config::UserServiceManager(std::move(spec), homeDirectory),
                                  environment);
}

ProxyDiagnostics ProxyDiagnosticsReader::read(std::optional<core::Date> lastTraffic) const {
    ProxyDiagnostics found;
    bool loopback = false;
    try {
        auto inspection = settings_.inspect();
        found.baseURL = inspection.existingBaseURL;
        found.settingsPath = inspection.path;
        found.backupPath = inspection.backupPath;
        found.backupExists = inspection.backupExists;
        // Whether the base URL is loopback comes from the inspection itself and gates the probe
        // below.
        loopback = inspection.existingIsLoopback;
        if (found.baseURL) {
            // No port is set when the URL names none explicitly, so pointsAtProxy fails and no
            // probe is made.
            found.port = config::PortSelector::port(*found.baseURL);
        }
    } catch (const config::ConfigError&) {
        // Settings that cannot be read point nowhere; their paths still show where to look.
        found.settingsPath = settings_.path();
        found.backupPath = settings_.backupURL().string();
    }

    const auto agent = agent_.status();
    // present gives loaded; unknown marks the status unknown; any other value is known and not
    // loaded.
    found.agentLoaded = agent == config::ServiceStatus::present;
    found.agentStatusKnown = agent != config::ServiceStatus::unknown;
    // With no definition or an empty command line the path stays none and
    // installedExecutableExists keeps its default true, so verdict reports no missing binary.
    if (auto arguments = agent_.installedProgramArguments(); arguments && !arguments->empty()) {
        found.installedExecutablePath = arguments->front();
        found.installedExecutableExists = fileExists_(arguments->front());
    }

    // Only a base URL on this machine can be the proxy: "https://gw:8443" must not be reported as
    // going through Meterly because some local service answers on 8443.
    if (found.port && loopback) {
        found.answering = probe_(*found.port);
    }

    // These fields are filled even when the settings could not be read.
    found.agentDefinitionPath = agent_.definitionPath().string();
    found.agentLabel = agent_.spec().label;
    found.environmentName = config::InstallEnvironment::current(environment_).name;
    found.lastTraffic = lastTraffic;
    return found;
}

void ProxyDiagnosticsReader::restartAgent() const {
    agent_.restart();
}

void ProxyDiagnosticsReader::read(BlockingWorker& worker, std::optional<core::Date> lastTraffic,
                                  std::function<void(ProxyDiagnostics)> done) const {
    // The job captures a copy of the reader, so the worker never touches this object after the
    // call returns.
    worker.run([reader = *this, lastTraffic] { return reader.read(lastTraffic); },
               [done = std::move(done)](Outcome<ProxyDiagnostics> outcome) {
                   // read() turns every failure into data; a throw here would be a bug.
                   if (outcome.ok()) {
                       // A failed outcome calls nothing: done is not called at all in that case.
                       done(std::move(outcome.get()));
                   }
               });
}

void ProxyDiagnosticsReader::restartAgent(BlockingWorker& worker,
                                          std::function<void(Outcome<bool>)> done) const {
    // Errors from the user manager reach done inside the Outcome.
    worker.run([reader = *this] { reader.restartAgent(); }, std::move(done));
}

} // namespace meterly::state
