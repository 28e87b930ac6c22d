#pragma once

#include "config/LaunchAgentSpec.hpp"
#include "config/ServiceStatus.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly::config {

// One service manager that runs per-user services: where a service's definition file lives, how a
// spec is written into one and read back, and the commands that load, restart, unload and query
// the agent. UserServiceManager keeps the rules that hold for every backend (unchanged files are
// not rewritten, rollback). Commands throw UserServiceError.
class ServiceBackend {
public:
    virtual ~ServiceBackend() = default;

    virtual std::filesystem::path definitionPath(const LaunchAgentSpec& spec,
                                                 const std::filesystem::path& home) const = 0;

    // The definition file's bytes; equal specs give identical bytes. Throws when the spec cannot
    // be written in this backend's format.
    virtual std::string renderDefinition(const LaunchAgentSpec& spec) const = 0;

    // The command line a definition file runs, executable first; nothing when it cannot be read.
    virtual std::optional<std::vector<std::string>>
    programArguments(std::string_view definition) const = 0;

    // Throws when this manager cannot run the agent from a definition at `definition`; asked
    // before anything is written. By default it can.
    virtual void checkCanInstall(const LaunchAgentSpec& /*spec*/,
                                 const std::filesystem::path& /*definition*/) {}

    // Loads the agent from the definition at `definition` and leaves its process running.
    virtual void enableAndStart(const LaunchAgentSpec& spec,
                                const std::filesystem::path& definition) = 0;
    // Restarts the agent's process (a running instance is stopped first).
    virtual void restart(const LaunchAgentSpec& spec) = 0;
    // Unloads the agent; one that is not loaded counts as unloaded.
    virtual void disableAndStop(const LaunchAgentSpec& spec) = 0;
    // Whether the service manager has the agent now (enabled or running); unknown when it cannot
    // be asked. Never throws.
    virtual ServiceStatus status(const LaunchAgentSpec& spec) = 0;
};

} // namespace meterly::config
