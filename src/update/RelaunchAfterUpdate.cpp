/*
 * Restarts the proxy's user service, runs the hand-over, starts a detached shell that re-runs the
 * app a second later, and then asks the app to quit, in that order. The service manager's reported
 * status decides whether a restart is tried at all. Each failed step is logged through `log_` and
 * never thrown, so the later steps still run.
 */
#include "update/RelaunchAfterUpdate.hpp"

#include "config/LaunchAgentSpec.hpp"

#include <exception>
#include <iostream>

namespace meterly::update {

RelaunchAfterUpdate::RelaunchAfterUpdate(config::UserServiceManager agent,
                                         std::filesystem::path executable,
                                         std::function<void()> terminate,
                                         std::function<void()> handOver,
                                         std::shared_ptr<config::ProcessRunner> runner, Log log)
    : agent_(std::move(agent)), executable_(std::move(executable)),
      terminate_(std::move(terminate)), handOver_(std::move(handOver)), runner_(std::move(runner)),
      log_(std::move(log)) {
    if (!log_) {
        // The newline is joined to the line before output and the stream is flushed, so each
        // failure appears at once.
        log_ = [](const std::string& line) { std::cerr << (line + "\n") << std::flush; };
    }
}

config::UserServiceManager
RelaunchAfterUpdate::proxyAgent(const std::filesystem::path& home,
                                const core::EnvironmentLookup& environment,
                                std::shared_ptr<config::ServiceBackend> backend) {
    auto spec = config::LaunchAgentSpec::proxy("/unused-by-restart", 0,
                                               config::LaunchAgentSpec::defaultLabel(environment),
                                               {"--proxy"}, environment);
    return config::UserServiceManager(std::move(spec), home, std::move(backend));
}

void RelaunchAfterUpdate::now() const {
    restartProxyAgent();
    // Runs before the detached start, so it is done before the new copy can begin a second later.
    if (handOver_) {
        handOver_();
    }
    const auto relaunch = command(executable_);
    // front() is /bin/sh, and the rest ("-c", the script, the path) become its arguments. A false
    // return means no shell was started, yet the app still quits below.
    if (!runner_->startDetached(relaunch.front(), {relaunch.begin() + 1, relaunch.end()})) {
        log_("meterly: could not start " + executable_.string() +
             " again after the update; start Meterly by hand.");
    }
    // Runs whether or not the relaunch started.
    if (terminate_) {
        terminate_();
    }
}

void RelaunchAfterUpdate::restartProxyAgent() const {
    // Only `present` goes on to a restart. `unknown` returns like `absent`, but logs, because the
    // installed state could not be told.
    switch (agent_.status()) {
    case config::ServiceStatus::absent:
        return; // not installed: nothing runs the old executable
    case config::ServiceStatus::unknown:
        // Not started blindly: a service the user stopped must stay stopped.
        log_("meterly: could not ask systemd whether the proxy's service is installed; if it is, "
             "it runs the previous version until it restarts.");
        return;
    case config::ServiceStatus::present:
        break;
    }
    try {
        agent_.restart();
    } catch (const config::UserServiceError& failure) {
        // The agent keeps running as it was, on the old executable, until it restarts.
        log_(std::string("meterly: the proxy was not restarted after the update and runs the "
                         "previous version until it restarts: ") +
             failure.what());
    }
}

std::vector<std::string> RelaunchAfterUpdate::command(const std::filesystem::path& executable) {
    // With sh -c, the first word after the script becomes $0. The quotes keep a path with spaces
    // as one word, and exec replaces the shell with the executable. The sleep gives the old app a
    // second to quit.
    return {"/bin/sh", "-c", "sleep 1; exec \"$0\"", executable.string()};
}

} // namespace meterly::update
