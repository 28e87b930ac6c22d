#include "config/UserServiceManager.hpp"

#include "config/FileOps.hpp"
#include "config/SystemdUnitFile.hpp"
#include "config/SystemdUserBackend.hpp"
#include "config/TeardownLog.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace meterly::config {

namespace {

// The definition's mode: readable by all, like every file in the agents' folders.
constexpr mode_t definitionMode = 0644;

// The file's bytes; nothing when there is no file. Any other failure to read it (no permission,
// not a regular file) passes as std::system_error.
std::optional<std::string> readIfPresent(const std::filesystem::path& path) {
    try {
        return fileops::readAll(path);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        throw;
    }
}

} // namespace

UserServiceManager::UserServiceManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory)
    : UserServiceManager(std::move(spec), std::move(homeDirectory),
                         SystemdUserBackend::standard()) {}

UserServiceManager::UserServiceManager(LaunchAgentSpec spec, std::filesystem::path homeDirectory,
                                       std::shared_ptr<ServiceBackend> backend)
    : spec_(std::move(spec)), homeDirectory_(std::move(homeDirectory)),
      backend_(std::move(backend)) {}

std::filesystem::path UserServiceManager::definitionPath() const {
    return backend_->definitionPath(spec_, homeDirectory_);
}

void UserServiceManager::checkCanInstall() const {
    backend_->checkCanInstall(spec_, definitionPath());
}

namespace {

// The bytes a write may find unchanged; a file that cannot be read counts as different and is
// replaced.
std::optional<std::string> unchangedCandidate(const std::filesystem::path& path) {
    try {
        return readIfPresent(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

} // namespace

bool UserServiceManager::writeDefinition() const {
    std::string bytes = backend_->renderDefinition(spec_);
    auto path = definitionPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw UserServiceError::io(path.string(), error.message());
    }
    if (auto existing = unchangedCandidate(path); existing && *existing == bytes) {
        return false;
    }
    try {
        fileops::writeAtomically(path, bytes, definitionMode);
    } catch (const std::system_error& failure) {
        throw UserServiceError::io(path.string(), failure.code().message());
    }
    return true;
}

bool UserServiceManager::removeDefinition() const {
    auto path = definitionPath();
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (!std::filesystem::exists(status)) {
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        throw UserServiceError::io(path.string(), std::generic_category().message(errno));
    }
    return true;
}

std::optional<std::string> UserServiceManager::definitionSnapshot() const {
    const auto path = definitionPath();
    try {
        return readIfPresent(path);
    } catch (const std::system_error& failure) {
        // A definition that is there but cannot be read could not be put back: taken for none,
        // a roll-back would delete it.
        throw UserServiceError::io(path.string(), failure.code().message());
    }
}

void UserServiceManager::restore(const std::optional<std::string>& plist,
                                 bool wasLoaded) const noexcept {
    // Every step is tried whatever the one before did, and none may throw out of a roll-back:
    // each catches all it can meet (file and service errors, a definition path that cannot be
    // formed, memory) and logs it.
    if (plist) {
        try {
            fileops::writeAtomically(definitionPath(), *plist, definitionMode);
        } catch (...) {
            TeardownLog::failed("putting the previous service definition back");
        }
        try {
            if (wasLoaded) {
                restart();
            } else {
                disableAndStop();
            }
        } catch (...) {
            TeardownLog::failed(wasLoaded ? "restarting the previous service"
                                          : "stopping the new service");
        }
    } else {
        try {
            disableAndStop();
        } catch (...) {
            TeardownLog::failed("stopping the new service");
        }
        try {
            removeDefinition();
        } catch (...) {
            TeardownLog::failed("removing the new service definition");
        }
    }
}

void UserServiceManager::enableAndStart() const {
    backend_->enableAndStart(spec_, definitionPath());
}

void UserServiceManager::restart() const {
    backend_->restart(spec_);
}

void UserServiceManager::disableAndStop() const {
    backend_->disableAndStop(spec_);
}

ServiceStatus UserServiceManager::status() const {
    return backend_->status(spec_);
}

std::optional<std::vector<std::string>> UserServiceManager::installedProgramArguments() const {
    std::optional<std::string> bytes;
    try {
        bytes = readIfPresent(definitionPath());
    } catch (const UnitFileError&) {
        return std::nullopt; // a label no unit can carry: nothing of it can be installed
    } catch (const std::system_error&) {
        return std::nullopt; // there, but unreadable: its command line cannot be known
    }
    if (!bytes) {
        return std::nullopt;
    }
    return backend_->programArguments(*bytes);
}

} // namespace meterly::config
