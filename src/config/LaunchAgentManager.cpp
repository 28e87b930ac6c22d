/*
 * Manages the file that defines a background agent, and the agent's loaded state, through a
 * ServiceBackend; by default this is SystemdUserBackend::standard(). The backend chooses the
 * definition's path, renders its bytes, reads program arguments back from them, and loads,
 * restarts and stops the agent. This class writes and removes the file itself, turning failures
 * into LaunchAgentError or a logged note. plistSnapshot and isLoaded capture a state that restore
 * can later put back; restore never throws and logs each step that fails through TeardownLog.
 */
#include "config/LaunchAgentManager.hpp"

#include "config/FileOps.hpp"
#include "config/SystemdUserBackend.hpp"
#include "config/TeardownLog.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace meterly::config {

namespace {

// The definition's mode: readable by all, like every file in the agents' folders.
constexpr mode_t definitionMode = 0644;

// The file's bytes; nothing when it is missing or unreadable.
std::optional<std::string> readIfPresent(const std::filesystem::path& path) {
    // Any failure, a missing file included, becomes nullopt, so callers cannot tell missing from
    // unreadable.
    try {
        return fileops::readAll(path);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

LaunchAgentManager::LaunchAgentManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory)
    : LaunchAgentManager(std::move(spec), std::move(homeDirectory),
                         SystemdUserBackend::standard()) {}

LaunchAgentManager::LaunchAgentManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory,
                                       std::shared_ptr<ServiceBackend> backend)
    : spec_(std::move(spec)), homeDirectory_(std::move(homeDirectory)),
      backend_(std::move(backend)) {}

std::filesystem::path LaunchAgentManager::plistURL() const {
    return backend_->definitionPath(spec_, homeDirectory_);
}

void LaunchAgentManager::checkCanInstall() const {
    backend_->checkCanInstall(spec_, plistURL());
}

// Returns whether the file changed. Identical bytes leave it untouched and return false. An
// existing file that cannot be read counts as different and is rewritten.
bool LaunchAgentManager::writePlist() const {
    std::string bytes = backend_->renderDefinition(spec_);
    auto path = plistURL();
    std::error_code error;
    // The parent folders are created first, since the atomic write needs its folder; a failure
    // throws with the path.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw LaunchAgentError::io(path.string(), error.message());
    }
    if (auto existing = readIfPresent(path); existing && *existing == bytes) {
        return false;
    }
    try {
        fileops::writeAtomically(path, bytes, definitionMode);
    } catch (const std::system_error& failure) {
        throw LaunchAgentError::io(path.string(), failure.code().message());
    }
    return true;
}

bool LaunchAgentManager::removePlist() const {
    auto path = plistURL();
    std::error_code error;
    // symlink_status sees a link whose target is gone as present, and unlink then removes the link
    // itself. A failed status call counts as absent and returns false.
    auto status = std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status)) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        throw LaunchAgentError::io(path.string(), std::generic_category().message(errno));
    }
    return true;
}

std::optional<std::string> LaunchAgentManager::plistSnapshot() const {
    try {
        return readIfPresent(plistURL());
    } catch (...) {
        return std::nullopt;
    }
}

// Each step has its own catch, so a failure is logged and the next step still runs. With a
// snapshot, the old bytes are written back, then the agent is restarted if it had been loaded and
// stopped if not. Without one, the agent is stopped and its definition removed.
void LaunchAgentManager::restore(const std::optional<std::string>& plist,
                                 bool wasLoaded) const noexcept {
    try {
        if (plist) {
            try {
                fileops::writeAtomically(plistURL(), *plist, definitionMode);
            } catch (...) {
                TeardownLog::failed("putting the previous agent definition back");
            }
            try {
                if (wasLoaded) {
                    kickstart();
                } else {
                    bootout();
                }
            } catch (...) {
                TeardownLog::failed(wasLoaded ? "restarting the previous agent"
                                              : "stopping the new agent");
            }
        } else {
            try {
                bootout();
            } catch (...) {
                TeardownLog::failed("stopping the new agent");
            }
            try {
                removePlist();
            } catch (...) {
                TeardownLog::failed("removing the new agent definition");
            }
        }
    } catch (...) {
        // Any throw that escapes the inner handlers, such as one from logging, ends here, so
        // restore keeps its noexcept promise.
        TeardownLog::failed("rolling the agent back");
    }
}

void LaunchAgentManager::bootstrap() const {
    backend_->bootstrap(spec_, plistURL());
}

void LaunchAgentManager::kickstart() const {
    backend_->kickstart(spec_);
}

void LaunchAgentManager::bootout() const {
    backend_->bootout(spec_);
}

// A backend failure is reported as not loaded.
bool LaunchAgentManager::isLoaded() const {
    try {
        return backend_->isLoaded(spec_);
    } catch (...) {
        return false;
    }
}

// nullopt covers a missing file, an unreadable one, and any throw from the backend while reading
// arguments from the bytes.
std::optional<std::vector<std::string>> LaunchAgentManager::installedProgramArguments() const {
    try {
        auto bytes = readIfPresent(plistURL());
        if (!bytes) {
            return std::nullopt;
        }
        return backend_->programArguments(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace meterly::config
