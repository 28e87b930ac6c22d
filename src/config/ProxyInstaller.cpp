/*
 * Installs and removes the proxy as a user service and points Claude Code's settings at it.
 * install writes the service definition, starts it and waits for the health probe, and only then
 * edits the settings. If any step after the snapshot fails, it restores the earlier definition and
 * loaded state. uninstall does the same steps in the opposite order, settings first. The drift
 * checks compare the executable named in the installed definition with this spec's.
 * teardownAfterDeletion is the path a proxy takes when its own program has been deleted; it runs
 * each step independently and never throws.
 */
#include "config/ProxyInstaller.hpp"

#include "config/ConfigError.hpp"
#include "config/InstallEnvironment.hpp"
#include "config/PortSelector.hpp"
#include "config/SelfCheck.hpp"
#include "config/SystemdUserBackend.hpp"
#include "config/TeardownLog.hpp"

#include <system_error>

namespace meterly::config {

ProxyInstaller::ProxyInstaller(ClaudeSettingsFile settings, UserServiceManager agent)
    : settings_(std::move(settings)), agent_(std::move(agent)) {}

ProxyInstaller ProxyInstaller::standard(const std::string& executablePath, std::uint16_t port,
                                        const std::filesystem::path& homeDirectory) {
    // This overload uses the live process environment and the standard systemd user backend.
    return standard(executablePath, port, homeDirectory, core::processEnvironment(),
                    SystemdUserBackend::standard());
}

ProxyInstaller ProxyInstaller::standard(const std::string& executablePath, std::uint16_t port,
                                        const std::filesystem::path& homeDirectory,
                                        const core::EnvironmentLookup& environment,
                                        std::shared_ptr<ServiceBackend> backend) {
    const auto& installation = InstallEnvironment::current(environment);
    // The label comes from the selected installation, and "--proxy" goes between the executable
    // and the port arguments.
    auto spec = LaunchAgentSpec::proxy(executablePath, port, installation.agentLabel, {"--proxy"},
                                       environment);
    return ProxyInstaller(ClaudeSettingsFile::standard(homeDirectory, environment),
                          UserServiceManager(std::move(spec), homeDirectory, std::move(backend)));
}

std::optional<ProxyInstaller> ProxyInstaller::bundled(std::uint16_t port,
                                                      const std::filesystem::path& homeDirectory) {
    return bundled(port, homeDirectory, runningExecutablePath, core::processEnvironment(),
                   SystemdUserBackend::standard());
}

std::optional<ProxyInstaller> ProxyInstaller::bundled(std::uint16_t port,
                                                      const std::filesystem::path& homeDirectory,
                                                      const ExecutableLocator& locateExecutable,
                                                      const core::EnvironmentLookup& environment,
                                                      std::shared_ptr<ServiceBackend> backend) {
    auto executable = locateExecutable();
    // An empty path counts as not found, so no spec is ever built around an empty executable.
    if (!executable || executable->empty()) {
        return std::nullopt;
    }
    return standard(*executable, port, homeDirectory, environment, std::move(backend));
}

std::optional<std::string> ProxyInstaller::runningExecutablePath() {
    std::error_code error;
    // A deleted executable reads as "<path> (deleted)", which does not resolve: nothing.
    auto resolved = std::filesystem::canonical("/proc/self/exe", error);
    // If the link cannot be resolved, for example when /proc is not mounted, the result is nothing
    // rather than an error.
    if (error) {
        return std::nullopt;
    }
    return resolved.string();
}

std::uint16_t ProxyInstaller::resolvePort(const ClaudeSettingsFile& settings,
                                          std::optional<std::uint16_t> preferred,
                                          std::uint16_t scanFrom) {
    // A default-constructed PortProbe is empty, so the configured port is kept only when it is
    // free.
    return resolvePort(settings, preferred, scanFrom, PortProbe{});
}

std::uint16_t ProxyInstaller::resolvePort(const ClaudeSettingsFile& settings,
                                          std::optional<std::uint16_t> preferred,
                                          std::uint16_t scanFrom, const PortProbe& probe) {
    // An explicit port is returned as it is, without checking whether it is free.
    if (preferred) {
        return *preferred;
    }
    if (auto configured = settings.inspect().loopbackPort()) {
        // The port the settings already use is kept when it is free or the probe accepts it.
        // Otherwise, e.g. with 8787 busy and no probe, the scan starts at scanFrom and throws
        // PortError after 100 ports.
        if (PortSelector::isPortAvailable(*configured) || (probe && probe(*configured))) {
            return *configured;
        }
    }
    return PortSelector::findAvailablePort(scanFrom, PortSelector::defaultScanLimit);
}

ProxyInstaller::InstallReport
ProxyInstaller::install(std::uint16_t port, ConflictPolicy policy, bool startAgent,
                        const std::optional<ProxyHealthProbe>& probe) const {
    InstallReport report;
    report.port = port;
    report.baseURL = PortSelector::baseURL(port);
    report.definitionPath = agent_.definitionPath().string();

    // Without starting the agent, only the settings change: no service check, write or rollback
    // takes place.
    if (!startAgent) {
        report.settings = settings_.install(report.baseURL, policy);
        return report;
    }

    // The check runs before the snapshot and before any write, so an environment that cannot run
    // the agent is left untouched.
    agent_.checkCanInstall();
    // The snapshot and the loaded state are taken before anything is written, because restore
    // needs them as they were.
    auto previousDefinition = agent_.definitionSnapshot();
    // A service the manager could not be asked about is put back running when it had a
    // definition: stopping it could cut Claude Code off a proxy it goes through.
    const bool wasLoaded = agent_.status() != ServiceStatus::absent;
    try {
        agent_.writeDefinition();
        agent_.enableAndStart();
    } catch (...) {
        // Whatever failed (the definition, systemctl, memory), the service goes back as it was
        // before the error goes on unchanged.
        agent_.restore(previousDefinition, wasLoaded);
        throw;
    }
    ProxyHealthProbe health = probe ? *probe : ProxyHealthProbe(port, "127.0.0.1", 20, 0.5);
    if (!health.waitUntilHealthy()) {
        agent_.restore(previousDefinition, wasLoaded);
        throw ConfigError::proxyUnreachable(port, health.budgetSeconds());
    }
    // True only for ServiceStatus::present; any other status, including one the manager could not
    // report, gives false.
    report.agentStarted = agent_.status() == ServiceStatus::present;

    // A kept-alive proxy that nothing points at must not stay behind: when the settings step
    // fails (another base URL among the reasons), the agent goes back to how it was too.
    try {
        report.settings = settings_.install(report.baseURL, policy);
    } catch (...) {
        // As above: every failure rolls the service back and goes on unchanged.
        agent_.restore(previousDefinition, wasLoaded);
        throw;
    }
    return report;
}

ProxyInstaller::UninstallReport ProxyInstaller::uninstall(bool keepBackup, bool stopAgent) const {
    UninstallReport report;
    // The settings change first, so Claude Code stops going through the proxy before the service
    // is stopped.
    report.settings = settings_.remove(keepBackup);
    if (stopAgent) {
        agent_.disableAndStop();
        // This is read after stopping and is true only when the manager no longer has the service.
        report.agentStopped = agent_.status() == ServiceStatus::absent;
        // The definition is removed after the service has been stopped.
        report.definitionRemoved = agent_.removeDefinition();
    }
    return report;
}

std::optional<ProxyInstaller::ExecutableDrift> ProxyInstaller::executableDrift() const {
    return executableDrift(SelfCheck::fileExistsOnDisk);
}

std::optional<ProxyInstaller::ExecutableDrift>
ProxyInstaller::executableDrift(const FileExists& fileExists) const {
    auto installed = agent_.installedProgramArguments();
    // No installed definition, or one with an empty command line, counts as no drift.
    if (!installed || installed->empty()) {
        return std::nullopt;
    }
    const std::string& installedPath = installed->front();
    // A missing binary is reported before a path change, so a vanished executable shows as
    // missingBinary even when the paths also differ.
    if (!fileExists(installedPath)) {
        return ExecutableDrift::missingBinary(installedPath);
    }
    const auto& own = agent_.spec().programArguments;
    if (own.empty() || own.front() != installedPath) {
        return ExecutableDrift::moved(installedPath);
    }
    return std::nullopt;
}

std::optional<std::string> ProxyInstaller::executablePathDrift() const {
    auto installed = agent_.installedProgramArguments();
    if (!installed || installed->empty()) {
        return std::nullopt;
    }
    const auto& own = agent_.spec().programArguments;
    // Unlike executableDrift, nothing is checked on disk: any different first argument is
    // returned, whether or not that file exists.
    if (own.empty() || own.front() != installed->front()) {
        return installed->front();
    }
    return std::nullopt;
}

ProxyInstaller::SelfTeardownReport
ProxyInstaller::teardownAfterDeletion(const std::string& ownExecutablePath, std::uint16_t ownPort,
                                      const FileExists& fileExists) const noexcept {
    // The teardown runs in a proxy whose program is gone and goes on past every failure: each
    // step catches whatever it meets, logs it and reports the step as not done.
    SelfTeardownReport report;
    try {
        auto installed = agent_.installedProgramArguments();
        // This branch is taken only when the agent runs another executable that still exists. If
        // reading the definition throws, the teardown goes on as though this copy owned the agent.
        if (installed && !installed->empty() && installed->front() != ownExecutablePath &&
            fileExists(installed->front())) {
            // Another copy of the application owns the agent now: let it run its own executable.
            try {
                agent_.restart();
            } catch (...) {
                TeardownLog::failed("restarting the agent of the other copy");
            }
            // The report comes back all false, because the settings, definition and service stay
            // with the other copy.
            return report;
        }
    } catch (...) {
        TeardownLog::failed("reading the installed agent");
    }

    try {
        auto found = settings_.inspect();
        // The settings are stripped only when they point at this proxy's port; a base URL on any
        // other port is left as it is.
        if (found.loopbackPort() == ownPort) {
            // false: the settings are removed without keeping a backup.
            settings_.remove(false);
            report.settingsStripped = true;
        }
    } catch (...) {
        TeardownLog::failed("taking the proxy out of the settings file");
    }
    try {
        report.definitionRemoved = agent_.removeDefinition();
    } catch (...) {
        TeardownLog::failed("removing the agent definition");
    }
    try {
        agent_.disableAndStop();
        // This is set only when disableAndStop returned without throwing.
        report.serviceStopped = true;
    } catch (...) {
        TeardownLog::failed("stopping the agent");
    }
    return report;
}

} // namespace meterly::config
