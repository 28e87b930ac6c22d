/*
 * Drives the setup pane's state machine for connecting Claude Code to the proxy: refresh inspects
 * the settings and probes the proxy, install and disconnect run the installer, and each does its
 * blocking work on the worker and applies the outcome when it returns. newestStart_ numbers each
 * start so that a refresh overtaken by a later start is dropped, and the working state blocks a
 * second install or disconnect. alive_ keeps outcomes from touching a destroyed model. When a
 * refresh finds a loopback port, repairInstallation checks whether the agent's program has drifted
 * and rewrites and restarts the agent, one repair at a time.
 */
#include "state/SetupModel.hpp"

#include "config/ConfigError.hpp"
#include "config/PortSelector.hpp"
#include "config/SelfCheck.hpp"
#include "config/SystemdUserBackend.hpp"
#include "config/UserServiceError.hpp"
#include "core/FailureMessage.hpp"

#include <iostream>

namespace meterly::state {

using config::ClaudeSettingsFile;
using config::ConfigError;
using config::PortSelector;
using config::ProxyInstaller;

namespace {

using Policy = ClaudeSettingsFile::ConflictPolicy;

// Prefix for repair failures written to the log, never to the pane.
constexpr std::string_view repairFailed = "meterly: could not repair the proxy's service: ";

// What each operation was doing, as the end of "Meterly could not ...".
constexpr std::string_view readingSettings = "read Claude Code's settings";
constexpr std::string_view connecting = "connect Claude Code to Meterly";
constexpr std::string_view disconnecting = "disconnect Claude Code from Meterly";

} // namespace

// Each empty option gets a default here, so the jobs below call them without checks.
SetupModel::SetupModel(BlockingWorker& worker, ClaudeSettingsFile settings,
                       MakeInstaller makeInstaller, bool startsAgent, Options options)
    : worker_(worker), settings_(std::move(settings)), makeInstaller_(std::move(makeInstaller)),
      startsAgent_(startsAgent), options_(std::move(options)) {
    if (!options_.portProbe) {
        options_.portProbe = [](std::uint16_t port) {
            return config::ProxyHealthProbe(port, "127.0.0.1", 1, 0.5).isHealthy();
        };
    }
    if (!options_.installProbe) {
        // The default gives install no health probe to run.
        options_.installProbe = [](std::uint16_t) {
            return std::optional<config::ProxyHealthProbe>();
        };
    }
    if (!options_.fileExists) {
        options_.fileExists = config::SelfCheck::fileExistsOnDisk;
    }
    if (!options_.log) {
        // The line feed is joined first so one write carries the whole line.
        options_.log = [](const std::string& line) { std::cerr << (line + "\n") << std::flush; };
    }
}

SetupModel::~SetupModel() {
    // Work already given to the worker finishes there; its outcome finds the model gone.
    *alive_ = false;
}

SetupModel::MakeInstaller SetupModel::bundledInstaller(std::filesystem::path homeDirectory,
                                                       core::EnvironmentLookup environment) {
    return [home = std::move(homeDirectory),
            environment = std::move(environment)](std::uint16_t port) {
        return ProxyInstaller::bundled(port, home, ProxyInstaller::runningExecutablePath,
                                       environment, config::SystemdUserBackend::standard());
    };
}

bool SetupModel::isBusy() const {
    return state().kind == State::Kind::checking || state().kind == State::Kind::working;
}

bool SetupModel::canAdopt(const ClaudeSettingsFile::Inspection& found) {
    return found.existingIsLoopback && found.backupExists;
}

// What a refresh found: the inspection's outcome and, for a loopback port, whether the proxy
// answers there.
struct SetupModel::Reading {
    std::optional<ClaudeSettingsFile::Inspection> found;
    std::string failure; // when there is no inspection
    bool answering = false;
};

void SetupModel::refresh(std::function<void()> finished) {
    // While an install or disconnect runs, a refresh starts nothing but still calls finished, so a
    // caller waiting on it is not left hanging.
    if (state().kind == State::Kind::working) {
        if (finished) {
            finished();
        }
        return;
    }
    // Each start takes a new number; the outcome below is applied only if no other start has taken
    // one since.
    const auto number = ++newestStart_;
    worker_.run(
        [settings = settings_, probe = options_.portProbe, log = options_.log]() {
            Reading reading;
            try {
                reading.found = settings.inspect();
            } catch (const ConfigError&) {
                reading.failure =
                    core::FailureMessage::of(std::current_exception(), readingSettings, log);
                return reading;
            }
            // Only a loopback URL with an explicit port is probed; a failed read has already
            // returned with its message instead of an inspection.
            if (reading.found->existingIsLoopback && reading.found->existingBaseURL) {
                if (auto port = PortSelector::port(*reading.found->existingBaseURL)) {
                    reading.answering = probe(*port);
                }
            }
            return reading;
        },
        [this, alive = alive_, number, finished = std::move(finished)](Outcome<Reading> outcome) {
            if (!*alive) {
                return;
            }
            // A later refresh, install or disconnect has started since: its outcome stands.
            if (number == newestStart_ && state().kind != State::Kind::working) {
                if (outcome.ok()) {
                    show(outcome.get());
                } else {
                    fail(Operation::setUp,
                         core::FailureMessage::of(outcome.error(), readingSettings, options_.log));
                }
            }
            // finished is called even when the outcome was dropped.
            if (finished) {
                finished();
            }
        });
}

// The ladder: no inspection fails; no base URL is notConfigured; a non-loopback URL is a conflict
// that cannot be adopted; a loopback URL with a port is configured or notAnswering by the probe; a
// loopback URL without a port is a conflict whose adoption depends on canAdopt.
void SetupModel::show(const Reading& reading) {
    if (!reading.found) {
        fail(Operation::setUp, reading.failure);
        return;
    }
    const auto& found = *reading.found;
    if (!found.existingBaseURL) {
        state_.set(State::notConfigured());
        return;
    }
    if (!found.existingIsLoopback) {
        state_.set(State::conflict(*found.existingBaseURL, false));
        return;
    }
    if (auto port = PortSelector::port(*found.existingBaseURL)) {
        // Started before the state is set and without a finished callback, so it runs as an
        // automatic repair.
        repairInstallation(*port);
        state_.set(reading.answering ? State::configured(*port) : State::notAnswering(*port));
        return;
    }
    state_.set(State::conflict(*found.existingBaseURL, canAdopt(found)));
}

void SetupModel::setUp() {
    install(Policy::refuse);
}

void SetupModel::resolveConflict(bool adopt) {
    install(adopt ? Policy::adoptLocal : Policy::force);
}

void SetupModel::repairConnection() {
    // The settings name Meterly's own loopback address: replacing it with the new one is no
    // conflict to ask about.
    install(Policy::adoptLocal);
}

void SetupModel::retry() {
    // Repeats the last failed operation with the policy it used; a failed refresh is recorded as
    // setUp and so retries as a plain install.
    switch (failedOperation_) {
    case Operation::setUp:
        install(Policy::refuse);
        return;
    case Operation::adopt:
        install(Policy::adoptLocal);
        return;
    case Operation::replace:
        install(Policy::force);
        return;
    case Operation::disconnect:
        disconnect();
        return;
    }
}

void SetupModel::fail(Operation operation, std::string message) {
    failedOperation_ = operation;
    state_.set(State::failed(std::move(message)));
}

// What an install came to, short of an error to show.
struct SetupModel::Installed {
    std::optional<ProxyInstaller::InstallReport> report; // none: no installer
    // The other base URL the settings name, and whether reusing it is offered.
    std::optional<std::string> conflict;
    bool canAdopt = false;
};

void SetupModel::install(Policy policy) {
    if (state().kind == State::Kind::working) {
        return;
    }
    // Bumping the counter makes any refresh still running discard its outcome.
    ++newestStart_;
    state_.set(State::working());
    // Cleared at the start so the flag is true only after this install succeeds.
    needsSessionRestart_.set(false);
    // refuse maps to setUp, adoptLocal to adopt and force to replace, so retry picks the same
    // policy again.
    const Operation operation = policy == Policy::refuse       ? Operation::setUp
                                : policy == Policy::adoptLocal ? Operation::adopt
                                                               : Operation::replace;

    worker_.run(
        [settings = settings_, makeInstaller = makeInstaller_, options = options_,
         startsAgent = startsAgent_, policy]() -> Installed {
            try {
                // The port search starts at options.scanFrom or the default port and uses the port
                // probe.
                auto port = ProxyInstaller::resolvePort(
                    settings, std::nullopt, options.scanFrom.value_or(PortSelector::defaultPort()),
                    options.portProbe);
                auto installer = makeInstaller(port);
                if (!installer) {
                    // An empty Installed, with no report and no conflict, is shown as
                    // installWithoutBundleMessage.
                    return {};
                }
                installer->shareSettingsReadings(settings);
                return {installer->install(port, policy, startsAgent, options.installProbe(port)),
                        std::nullopt, false};
            } catch (const ConfigError& failure) {
                if (failure.kind() != ConfigError::Kind::conflictingBaseURL) {
                    // Any other config error reaches the outcome as a failure.
                    throw;
                }
                // Asked what to do about the other value: reusing it is offered only for a
                // loopback one beside a backup, and not when the file cannot be read now.
                bool adoptable = false;
                try {
                    adoptable = canAdopt(settings.inspect());
                } catch (const ConfigError& unreadable) {
                    options.log("meterly: reusing the base URL is not offered: the settings file "
                                "could not be read again: " +
                                std::string(unreadable.what()));
                }
                // The conflict travels as data so the pane can ask the user instead of showing an
                // error.
                return {std::nullopt, failure.existing(), adoptable};
            }
        },
        [this, alive = alive_, operation](Outcome<Installed> outcome) {
            if (!*alive) {
                return;
            }
            if (!outcome.ok()) {
                fail(operation,
                     core::FailureMessage::of(outcome.error(), connecting, options_.log));
                return;
            }
            const auto& installed = outcome.get();
            // Checked before the report, since a conflict comes with no report.
            if (installed.conflict) {
                state_.set(State::conflict(*installed.conflict, installed.canAdopt));
                return;
            }
            if (!installed.report) {
                fail(operation, installWithoutBundleMessage);
                return;
            }
            // Set only on success; it was cleared when the install started.
            needsSessionRestart_.set(true);
            state_.set(State::configured(installed.report->port));
        });
}

void SetupModel::disconnect() {
    if (state().kind == State::Kind::working) {
        return;
    }
    ++newestStart_;
    state_.set(State::working());

    worker_.run(
        [settings = settings_, makeInstaller = makeInstaller_,
         stopAgent = startsAgent_]() -> std::optional<ProxyInstaller::UninstallReport> {
            // The default port stays when the settings cannot be read or name no loopback port.
            std::uint16_t port = PortSelector::defaultPort();
            try {
                port = settings.inspect().loopbackPort().value_or(port);
            } catch (const ConfigError&) {
                // An unreadable file still lets the agent go; the removal reports the file.
            }
            auto installer = makeInstaller(port);
            if (!installer) {
                return std::nullopt;
            }
            installer->shareSettingsReadings(settings);
            // Stops the agent only when this model is one that starts it.
            return installer->uninstall(false, stopAgent);
        },
        [this, alive = alive_](Outcome<std::optional<ProxyInstaller::UninstallReport>> outcome) {
            if (!*alive) {
                return;
            }
            if (!outcome.ok()) {
                fail(Operation::disconnect,
                     core::FailureMessage::of(outcome.error(), disconnecting, options_.log));
                return;
            }
            if (!outcome.get()) {
                fail(Operation::disconnect, disconnectWithoutBundleMessage);
                return;
            }
            // A backup that could not be read does not fail the disconnect; it is only logged.
            if (const auto& unreadable = outcome.get()->settings.unreadableBackup) {
                options_.log("meterly: the backup of Claude Code's settings could not be read, so "
                             "no earlier base URL was put back; it is left in place: " +
                             *unreadable);
            }
            needsSessionRestart_.set(true);
            state_.set(State::notConfigured());
        });
}

void SetupModel::repairInstallation(std::uint16_t port, std::function<void()> finished) {
    // After an update's swap this process's own executable is the kept copy: a repair would point
    // the agent at the old version and cut the proxy's connections for nothing.
    if (options_.bundleReplaced && options_.bundleReplaced()) {
        if (finished) {
            finished();
        }
        return;
    }
    if (repairing_) {
        // An automatic repair while one runs is dropped; one the user asked for waits its turn.
        if (finished) {
            waitingRepairs_.push_back({port, std::move(finished)});
        }
        return;
    }
    // Waiting repairs run in request order, each after the previous outcome arrives.
    startRepair({port, std::move(finished)});
}

void SetupModel::startRepair(Repair repair) {
    repairing_ = true;
    const bool userAsked = static_cast<bool>(repair.finished);
    struct Result {
        // The drifted path now repaired: later automatic repairs leave it alone.
        std::optional<std::string> repairedPath;
        // What went wrong, for the log.
        std::optional<std::string> problem;
    };
    // A user repair gets an empty set of done paths, so it acts even on a path already repaired;
    // an automatic one skips paths in repairedPaths_.
    worker_.run(
        [makeInstaller = makeInstaller_, fileExists = options_.fileExists,
         done = userAsked ? std::set<std::string>() : repairedPaths_,
         port = repair.port]() -> Result {
            auto installer = makeInstaller(port);
            if (!installer) {
                return {};
            }
            auto drift = installer->executableDrift(fileExists);
            // Nothing to repair when there is no drift or the drifted path was repaired before.
            if (!drift || done.contains(drift->installedPath)) {
                return {};
            }
            const auto& own = installer->agent().spec().programArguments;
            // Skipped when this installer's own program is missing too, so the agent is never
            // pointed at a file that does not exist.
            if (own.empty() || !fileExists(own.front())) {
                return {};
            }
            try {
                installer->agent().writeDefinition();
            } catch (const std::exception&) {
                // A unit that cannot be written (UnitFileError) or stored (UserServiceError), or
                // memory: the repair is logged, never shown. Not restarted: over a definition that
                // could not be written that would only cut the running proxy's connections.
                return {std::nullopt, std::string(repairFailed) +
                                          core::FailureMessage::detail(std::current_exception())};
            }
            try {
                // A failed restart still counts the path as repaired, since the definition was
                // written.
                installer->agent().restart();
            } catch (const config::UserServiceError&) {
                return {drift->installedPath,
                        "meterly: the proxy's service was repaired but did not restart: " +
                            core::FailureMessage::detail(std::current_exception())};
            }
            return {drift->installedPath, std::nullopt};
        },
        [this, alive = alive_, finished = std::move(repair.finished)](Outcome<Result> outcome) {
            if (!*alive) {
                return;
            }
            // Cleared before the queue is read, so startRepair below can set it again.
            repairing_ = false;
            if (!outcome.ok()) {
                // An exception that escaped the job is logged like any other repair failure.
                options_.log(std::string(repairFailed) +
                             core::FailureMessage::detail(outcome.error()));
            } else {
                if (outcome.get().repairedPath) {
                    // Remembered so later automatic repairs skip the same drift.
                    repairedPaths_.insert(*outcome.get().repairedPath);
                }
                if (outcome.get().problem) {
                    options_.log(*outcome.get().problem);
                }
            }
            if (!waitingRepairs_.empty()) {
                // The next waiting repair starts before this one's finished is called.
                auto next = std::move(waitingRepairs_.front());
                waitingRepairs_.erase(waitingRepairs_.begin());
                startRepair(std::move(next));
            }
            if (finished) {
                finished();
            }
        });
}

} // namespace meterly::state
