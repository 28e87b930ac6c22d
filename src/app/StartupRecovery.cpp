#include "app/StartupRecovery.hpp"

#include "update/LaunchHealth.hpp"
#include "update/RemoteUpdateDownloader.hpp"
#include "update/UpdateInstallError.hpp"

#include <string>

namespace meterly::app {

StartupRecovery::Outcome
StartupRecovery::run(state::UpdateCheckStore& defaults, const std::filesystem::path& bundle,
                     const std::filesystem::path& downloads,
                     const update::UpdateInstaller& installer,
                     const std::function<void()>& relaunch,
                     const std::function<void(std::string_view)>& writeError) {
    if (!bundle.empty()) {
        update::UpdateInstaller::removeLeftovers(bundle);
    }
    if (!downloads.empty()) {
        update::RemoteUpdateDownloader::removeLeftovers(downloads);
    }
    update::LaunchHealth health(defaults);
    if (health.shouldRecover()) {
        // Cleared before the restore is tried: a failed recovery is not tried again at once.
        health.reset();
        try {
            installer.restorePrevious(bundle);
            writeError(restoredLine);
            relaunch();
            return Outcome::relaunched;
        } catch (const update::UpdateInstallError& error) {
            writeError(std::string(failedPrefix) + error.plainRendering() + "\n");
        } catch (const std::exception& error) {
            // The relaunch is the caller's and may fail in its own way; a recovery that fails
            // must not stop the app from starting, so every error is written and passed over.
            writeError(std::string(failedPrefix) + error.what() + "\n");
        }
    }
    health.recordLaunchBegan();
    return Outcome::goOn;
}

} // namespace meterly::app
