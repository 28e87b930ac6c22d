#pragma once

#include "config/LaunchAgentSpec.hpp"
#include "config/ProcessRunner.hpp"
#include "config/ServiceBackend.hpp"
#include "config/ServiceStatus.hpp"
#include "config/UserServiceError.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterly::config {

// Drives one per-user service (the proxy's systemd user unit): writes and removes its definition
// file (the unit file), keeps snapshots of it for rollback, reads back the command line it
// installs, and enables and starts, restarts, disables and stops and queries the service through
// its service backend. It keeps no state between calls; every operation blocks the calling
// thread.
class UserServiceManager {
public:
    using CommandResult = config::CommandResult;

    // With the backend this system runs its agents under (the systemd user manager).
    UserServiceManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory);
    UserServiceManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory,
                       std::shared_ptr<ServiceBackend> backend);

    const LaunchAgentSpec& spec() const { return spec_; }
    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    const std::shared_ptr<ServiceBackend>& backend() const { return backend_; }

    // Where the agent's definition file lives.
    std::filesystem::path definitionPath() const;

    // Writes the definition atomically, creating its folder; false when the file already held
    // exactly these bytes (nothing written). Rendering errors pass unchanged; file errors are
    // UserServiceError::io.
    bool writeDefinition() const;
    // Deletes the definition; false when there was none.
    bool removeDefinition() const;
    // The definition's bytes now; nothing when there is none. Throws UserServiceError::io when
    // it is there but cannot be read (it could not be put back).
    std::optional<std::string> definitionSnapshot() const;
    // Puts a snapshot and the loaded state back after a failed install; never fails. Without a
    // snapshot the agent is unloaded and its definition removed.
    void restore(const std::optional<std::string>& plist, bool wasLoaded) const noexcept;

    // Throws UserServiceError when the service manager cannot run the agent here (there is none,
    // or it would not find the definition); writes nothing.
    void checkCanInstall() const;
    void enableAndStart() const;
    void restart() const;
    void disableAndStop() const;
    // Whether the service manager has the service (enabled or running) now, or could not tell.
    ServiceStatus status() const;

    // The command line of the definition on disk; nothing when it is missing or cannot be read.
    std::optional<std::vector<std::string>> installedProgramArguments() const;

private:
    LaunchAgentSpec spec_;
    std::filesystem::path homeDirectory_;
    std::shared_ptr<ServiceBackend> backend_;
};

} // namespace meterly::config
