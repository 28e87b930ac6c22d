/*
 * Entry point that chooses between the proxy role and the app role from the arguments, finds the
 * running executable's path, and hands that role a context built from the process environment, the
 * home directory, a standard-error writer and the standard systemd user backend.
 */
#include "app/MeterlyMain.hpp"

#include "app/AppRole.hpp"
#include "app/HomeDirectory.hpp"
#include "app/ProxyRole.hpp"
#include "config/ProxyInstaller.hpp"
#include "config/SystemdUserBackend.hpp"
#include "core/RetryOnInterrupt.hpp"
#include "state/DefaultsFile.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace meterly::app {
namespace {

// One write(2) per line, retried until every byte is out.
void writeToStandardError(std::string_view line) {
    // A partial write removes the bytes already written and loops for the rest; a failed write
    // abandons the rest of the line without reporting it.
    while (!line.empty()) {
        const ssize_t written = core::retryOnInterrupt(
            [&] { return ::write(STDERR_FILENO, line.data(), line.size()); });
        if (written < 0) {
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

// Matches "--proxy" at any position, the first argument included, so any occurrence selects the
// proxy role.
bool MeterlyMain::isProxyRole(std::span<const std::string> arguments) {
    return std::find(arguments.begin(), arguments.end(), "--proxy") != arguments.end();
}

int MeterlyMain::main(std::span<const std::string> arguments) {
    // Taken before anything else, so that a later deletion cannot change what "our own
    // executable" means.
    auto executable = config::ProxyInstaller::runningExecutablePath().value_or(std::string());
    // When the system gives no path, the first argument is resolved against the current folder
    // with links followed; if that resolution fails, the path stays empty.
    if (executable.empty() && !arguments.empty()) {
        std::error_code error;
        auto resolved = std::filesystem::canonical(arguments.front(), error);
        executable = error ? std::string() : resolved.string();
    }
    auto environment = core::processEnvironment();
    if (!isProxyRole(arguments)) {
        AppRole::Context context{
            .launch =
                {
                    .arguments = {arguments.begin(), arguments.end()},
                    .environment = environment,
                    .homeDirectory = homeDirectory(environment),
                    .executablePath = executable,
                    .bundlePath = AppRole::bundleOf(executable),
                    .writeError = writeToStandardError,
                    // The app role fills it in once it holds the instance lock.
                    .relaunchAfterUpdate = {},
                },
            .openDefaults =
                [environment, home = homeDirectory(environment)] {
                    // Opens the preferences file only when the role asks for it, and each call
                    // makes a new DefaultsFile from the copied environment and home.
                    return std::make_unique<state::DefaultsFile>(
                        state::DefaultsFile::standardPath(environment, home));
                },
            .serviceBackend = config::SystemdUserBackend::standard(),
        };
        return AppRole::run(context);
    }
    ProxyRole::Context context{
        .arguments = {arguments.begin(), arguments.end()},
        .environment = environment,
        .homeDirectory = homeDirectory(environment),
        .executablePath = executable,
        .writeError = writeToStandardError,
        .serviceBackend = config::SystemdUserBackend::standard(),
    };
    return ProxyRole::run(context);
}

} // namespace meterly::app
