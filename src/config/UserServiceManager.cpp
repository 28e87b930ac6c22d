#include "config/UserServiceManager.hpp"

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
    try {
        return fileops::readAll(path);
    } catch (...) {
        return std::nullopt;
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

bool UserServiceManager::writeDefinition() const {
    std::string bytes = backend_->renderDefinition(spec_);
    auto path = definitionPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw UserServiceError::io(path.string(), error.message());
    }
    if (auto existing = readIfPresent(path); existing && *existing == bytes) {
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
    try {
        return readIfPresent(definitionPath());
    } catch (...) {
        return std::nullopt;
    }
}

void UserServiceManager::restore(const std::optional<std::string>& plist,
                                 bool wasLoaded) const noexcept {
    try {
        if (plist) {
            try {
                fileops::writeAtomically(definitionPath(), *plist, definitionMode);
            } catch (...) {
                TeardownLog::failed("putting the previous agent definition back");
            }
            try {
                if (wasLoaded) {
                    restart();
                } else {
                    disableAndStop();
                }
            } catch (...) {
                TeardownLog::failed(wasLoaded ? "restarting the previous agent"
                                              : "stopping the new agent");
            }
        } else {
            try {
                disableAndStop();
            } catch (...) {
                TeardownLog::failed("stopping the new agent");
            }
            try {
                removeDefinition();
            } catch (...) {
                TeardownLog::failed("removing the new agent definition");
            }
        }
    } catch (...) {
        TeardownLog::failed("rolling the agent back");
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

bool UserServiceManager::isEnabledOrActive() const {
    try {
        return backend_->isEnabledOrActive(spec_);
    } catch (...) {
        return false;
    }
}

std::optional<std::vector<std::string>> UserServiceManager::installedProgramArguments() const {
    try {
        auto bytes = readIfPresent(definitionPath());
        if (!bytes) {
            return std::nullopt;
        }
        return backend_->programArguments(*bytes);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace meterly::config
