#include "config/SystemdUserBackend.hpp"

#include "config/SystemdUnitFile.hpp"
#include "config/UserServiceError.hpp"

#include <optional>

namespace meterly::config {

namespace {

// systemctl's exit status for a unit it has not loaded.
constexpr std::int32_t unitNotLoaded = 5;
// is-active's exit statuses for a unit that does not run (inactive, failed) and for one the
// manager does not know (LSB's "program is not running" and "unknown service").
constexpr std::int32_t unitNotRunning = 3;
constexpr std::int32_t noSuchUnit = 4;

// Whether two absolute paths name one folder: the same text once normalised, or the same folder
// on disk (a link in either).
std::filesystem::path normalFolder(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool sameFolder(const std::filesystem::path& one, const std::filesystem::path& other) {
    if (normalFolder(one) == normalFolder(other)) {
        return true;
    }
    std::error_code error;
    return std::filesystem::equivalent(one, other, error);
}

} // namespace

SystemdUserBackend::SystemdUserBackend(std::shared_ptr<ProcessRunner> runner,
                                       core::EnvironmentLookup environment, std::string systemctl)
    : runner_(std::move(runner)), environment_(std::move(environment)),
      systemctl_(std::move(systemctl)) {}

std::shared_ptr<SystemdUserBackend> SystemdUserBackend::standard() {
    return std::make_shared<SystemdUserBackend>(std::make_shared<PosixProcessRunner>(),
                                                core::processEnvironment());
}

std::filesystem::path SystemdUserBackend::unitDirectory(const std::filesystem::path& home) const {
    std::vector<std::filesystem::path> candidates;
    std::optional<std::string> configHome =
        environment_ ? environment_("XDG_CONFIG_HOME") : std::nullopt;
    // XDG base directories must be absolute; a relative value is ignored.
    if (configHome && !configHome->empty() && configHome->front() == '/') {
        candidates.push_back(std::filesystem::path(*configHome) / "systemd" / "user");
    }
    candidates.push_back(home / ".config" / "systemd" / "user");

    auto searched = unitSearchPath();
    if (!searched) {
        return candidates.front();
    }
    for (const auto& candidate : candidates) {
        for (const auto& folder : *searched) {
            if (sameFolder(candidate, folder)) {
                return candidate;
            }
        }
    }
    // The manager's own folder for the user's units comes first among those it reads (after the
    // ".control", transient and generator folders, which hold no units of the user's own).
    for (const auto& folder : *searched) {
        if (folder.front() == '/' && std::filesystem::path(folder).filename() == "user" &&
            std::filesystem::path(folder).parent_path().filename() == "systemd") {
            return folder;
        }
    }
    return candidates.front();
}

std::optional<std::vector<std::string>>
SystemdUserBackend::unitSearchPath(std::string* output) const {
    {
        std::lock_guard lock(mutex_);
        if (searchPath_) {
            return searchPath_;
        }
    }
    auto shown = systemctl({"show", "--property=UnitPath", "--value"});
    if (shown.status != 0) {
        if (output != nullptr) {
            *output = shown.output;
        }
        return std::nullopt;
    }
    std::vector<std::string> folders;
    if (auto words = SystemdUnitFile::words(shown.output)) {
        for (auto& word : *words) {
            if (!word.empty() && word.front() == '/') {
                folders.push_back(std::move(word));
            }
        }
    }
    std::lock_guard lock(mutex_);
    searchPath_ = folders;
    return folders;
}

void SystemdUserBackend::checkCanInstall(const LaunchAgentSpec&,
                                         const std::filesystem::path& definition) {
    std::string output;
    auto searched = unitSearchPath(&output);
    if (!searched) {
        throw UserServiceError::noUserManager(output);
    }
    const auto folder = definition.parent_path();
    if (searched->empty()) {
        return; // a manager that names no folders: nothing to hold against this one
    }
    for (const auto& other : *searched) {
        if (sameFolder(folder, other)) {
            return;
        }
    }
    throw UserServiceError::unitFolderIgnored(folder.string());
}

std::filesystem::path SystemdUserBackend::definitionPath(const LaunchAgentSpec& spec,
                                                         const std::filesystem::path& home) const {
    return unitDirectory(home) / SystemdUnitFile::unitName(spec);
}

std::string SystemdUserBackend::renderDefinition(const LaunchAgentSpec& spec) const {
    return SystemdUnitFile::render(spec);
}

std::optional<std::vector<std::string>>
SystemdUserBackend::programArguments(std::string_view definition) const {
    return SystemdUnitFile::programArguments(definition);
}

CommandResult SystemdUserBackend::systemctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runner_->run(systemctl_, all);
}

void SystemdUserBackend::require(const std::string& verb,
                                 const std::vector<std::string>& arguments) const {
    auto result = systemctl(arguments);
    if (result.status != 0) {
        throw UserServiceError::systemctlFailed(verb, result.status, result.output);
    }
}

void SystemdUserBackend::enableAndStart(const LaunchAgentSpec& spec, const std::filesystem::path&) {
    std::string unit = SystemdUnitFile::unitName(spec);
    require("daemon-reload", {"daemon-reload"});
    if (spec.runAtLoad) {
        require("enable", {"enable", unit});
    }
    // A restart starts a unit that is not running, and one that is runs the new definition.
    require("restart", {"restart", unit});
}

void SystemdUserBackend::restart(const LaunchAgentSpec& spec) {
    std::string unit = SystemdUnitFile::unitName(spec);
    require("daemon-reload", {"daemon-reload"});
    require("restart", {"restart", unit});
}

bool SystemdUserBackend::hasNoUnitFile(const std::string& unit) const {
    auto shown = systemctl({"show", "--property=LoadState", "--value", unit});
    return shown.status == 0 && shown.output == "not-found";
}

void SystemdUserBackend::disableAndStop(const LaunchAgentSpec& spec) {
    std::string unit = SystemdUnitFile::unitName(spec);
    auto disabled = systemctl({"disable", unit});
    // A disable fails when the manager finds no unit file of that name (the proxy was only ever
    // run by hand, or its file went away and the manager has reloaded since): nothing can start
    // such a unit, so there is nothing to disable. Any other failure is the manager's to report.
    bool disableFailed = disabled.status != 0 && !hasNoUnitFile(unit);
    auto stopped = systemctl({"stop", unit});
    if (stopped.status != 0 && stopped.status != unitNotLoaded) {
        throw UserServiceError::systemctlFailed("stop", stopped.status, stopped.output);
    }
    if (disableFailed) {
        throw UserServiceError::systemctlFailed("disable", disabled.status, disabled.output);
    }
}

ServiceStatus SystemdUserBackend::status(const LaunchAgentSpec& spec) {
    std::string unit;
    try {
        unit = SystemdUnitFile::unitName(spec);
    } catch (const UnitFileError&) {
        return ServiceStatus::absent; // a label no unit can carry was never installed
    }
    // Installed and enabled counts, running or not: a unit whose executable is gone restarts in a
    // loop and is never active, yet it is there to be repaired and restarted. A unit that runs
    // without being enabled (its disable went through but not its stop) counts as well.
    if (systemctl({"is-enabled", unit}).status == 0) {
        return ServiceStatus::present;
    }
    const auto active = systemctl({"is-active", unit});
    if (active.status == 0) {
        return ServiceStatus::present;
    }
    if (active.status == unitNotRunning || active.status == noSuchUnit) {
        return ServiceStatus::absent;
    }
    return ServiceStatus::unknown;
}

} // namespace meterly::config
