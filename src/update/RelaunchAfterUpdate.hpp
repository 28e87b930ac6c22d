#pragma once

#include "config/UserServiceManager.hpp"
#include "core/Environment.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace meterly::update {

// After the bundle was swapped (an installed update, or the previous version put back), the proxy
// agent and the app itself still run the old code. This restarts the agent when it is loaded,
// hands over (the app lets go of its instance lock), starts a detached shell (through the runner,
// in a session of its own) that starts the bundle's executable again a second later, and asks the
// app to quit. The app quits in every case; a step that fails is logged, since the user is left
// with the old proxy still running, or with no app until it is started again.
class RelaunchAfterUpdate {
public:
    // `agent` drives the proxy's unit; `executable` is what the relaunch starts; `terminate` asks
    // the app to quit; `handOver` runs just before the new copy is started, so that the new copy
    // finds nothing of this one in its way however long this one takes to end; `runner` starts
    // the detached shell; `log` takes a line for each step that failed (standard error when empty).
    using Log = std::function<void(const std::string&)>;
    RelaunchAfterUpdate(config::UserServiceManager agent, std::filesystem::path executable,
                        std::function<void()> terminate, std::function<void()> handOver = {},
                        std::shared_ptr<config::ProcessRunner> runner =
                            std::make_shared<config::PosixProcessRunner>(),
                        Log log = {});

    // The manager of the proxy agent of the installation that `environment` selects; only its
    // label matters (the unit file on disk is not rewritten).
    static config::UserServiceManager proxyAgent(const std::filesystem::path& home,
                                                 const core::EnvironmentLookup& environment,
                                                 std::shared_ptr<config::ServiceBackend> backend);

    void now() const;

    // The relaunch command: /bin/sh with a fixed script that waits a second and then runs the
    // executable, whose path reaches the shell as $0 and is never parsed by it.
    static std::vector<std::string> command(const std::filesystem::path& executable);

private:
    void restartProxyAgent() const;

    config::UserServiceManager agent_;
    std::filesystem::path executable_;
    std::function<void()> terminate_;
    std::function<void()> handOver_;
    std::shared_ptr<config::ProcessRunner> runner_;
    Log log_;
};

} // namespace meterly::update
