#pragma once

#include "config/ProcessRunner.hpp"
#include "config/ServiceBackend.hpp"
#include "core/Environment.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace meterly::config {

// The systemd user manager: the unit file <label>.service in the manager's folder for the user's
// own units, driven by "systemctl --user". That folder is $XDG_CONFIG_HOME/systemd/user
// (XDG_CONFIG_HOME defaulting to ~/.config) as the manager sees it, which is not always as this
// process sees it (a variable set for the desktop session but not for the manager): the manager
// is asked for the folders it reads units from.
//
// systemd keeps running a unit with the definition it loaded last, so every start and restart
// is preceded by a daemon-reload: after the unit file was rewritten (a moved executable, another
// port) the agent runs what the file now says.
class SystemdUserBackend final : public ServiceBackend {
public:
    static constexpr const char* defaultSystemctl = "systemctl";

    SystemdUserBackend(std::shared_ptr<ProcessRunner> runner, core::EnvironmentLookup environment,
                       std::string systemctl = defaultSystemctl);

    // The backend of this process: the POSIX runner, the process's environment, systemctl from
    // PATH.
    static std::shared_ptr<SystemdUserBackend> standard();

    // Of the folders the manager reads units from: $XDG_CONFIG_HOME/systemd/user (when that
    // variable holds an absolute path), else <home>/.config/systemd/user, else the first folder
    // for the user's own units it names. When the manager cannot be asked, or names none of
    // these, the first of the two.
    std::filesystem::path unitDirectory(const std::filesystem::path& home) const;

    std::filesystem::path definitionPath(const LaunchAgentSpec& spec,
                                         const std::filesystem::path& home) const override;
    std::string renderDefinition(const LaunchAgentSpec& spec) const override;
    std::optional<std::vector<std::string>>
    programArguments(std::string_view definition) const override;

    // Throws noUserManager when no user manager answers, and unitFolderIgnored when it would not
    // read `definition`.
    void checkCanInstall(const LaunchAgentSpec& spec,
                         const std::filesystem::path& definition) override;
    // daemon-reload; enable when it runs at load; then restart, which starts it when it is not
    // running and otherwise makes it run the definition just written.
    void enableAndStart(const LaunchAgentSpec& spec,
                        const std::filesystem::path& definition) override;
    // daemon-reload, then restart.
    void restart(const LaunchAgentSpec& spec) override;
    // disable, then stop; a unit that is not loaded (exit 5) counts as stopped, and one the
    // manager has no unit file for (LoadState "not-found") as disabled. The stop runs even when
    // the disable failed, so that a running agent is never left behind.
    void disableAndStop(const LaunchAgentSpec& spec) override;
    // is-enabled, else is-active: present when the manager has the unit enabled, or it runs;
    // absent when is-active answers that it does not run (exit 3) or knows no such unit (exit 4);
    // unknown for any other answer (systemctl missing, killed after its time-out, no user
    // manager on the bus).
    ServiceStatus status(const LaunchAgentSpec& spec) override;

private:
    CommandResult systemctl(const std::vector<std::string>& arguments) const;
    void require(const std::string& verb, const std::vector<std::string>& arguments) const;
    // The manager answers that it found no unit file for `unit`; false when it cannot be asked.
    bool hasNoUnitFile(const std::string& unit) const;
    // The folders the manager reads units from, in its order (UnitPath); an answer is kept. On
    // failure: nothing, with what systemctl said in `output`.
    std::optional<std::vector<std::string>> unitSearchPath(std::string* output = nullptr) const;

    std::shared_ptr<ProcessRunner> runner_;
    core::EnvironmentLookup environment_;
    std::string systemctl_;
    mutable std::mutex mutex_;
    mutable std::optional<std::vector<std::string>> searchPath_;
};

} // namespace meterly::config
