#pragma once

#include "core/UserFacingError.hpp"

#include <cstdint>
#include <exception>
#include <string>

namespace meterly::config {

// A failure of the user service manager or of its definition file. what() is the developer's
// text (systemctl's verb, exit status and output); userMessage() the sentence shown to the user.
class UserServiceError : public std::exception, public core::UserFacingError {
public:
    enum class Kind {
        systemctlFailed,   // "systemctl <command> failed (exit <status>): <output>"
        io,                // "I/O error on <path>: <reason>"
        noUserManager,     // no systemd user manager answers; output: what systemctl said
        unitFolderIgnored, // the user manager reads no units from the folder at path
    };

    static UserServiceError systemctlFailed(std::string command, std::int32_t status,
                                            std::string output);
    static UserServiceError io(std::string path, std::string reason);
    static UserServiceError noUserManager(std::string output);
    static UserServiceError unitFolderIgnored(std::string path);

    Kind kind() const { return kind_; }
    const std::string& command() const { return command_; }
    std::int32_t status() const { return status_; }
    const std::string& output() const { return output_; }
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

    const char* what() const noexcept override { return description_.c_str(); }
    std::string userMessage() const override;

    bool operator==(const UserServiceError& other) const;

private:
    UserServiceError(Kind kind, std::string command, std::int32_t status, std::string output,
                     std::string path, std::string reason);

    Kind kind_;
    std::string command_;
    std::int32_t status_ = 0;
    std::string output_;
    std::string path_;
    std::string reason_;
    std::string description_;
};

} // namespace meterly::config
