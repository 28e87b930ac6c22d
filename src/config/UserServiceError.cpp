/*
 * Builds the errors of the user service layer and the two texts each one carries. Each factory
 * fills only the fields its kind uses and leaves the rest empty or zero. The private constructor
 * writes the developer text for what() once, from those fields. userMessage returns that text
 * unchanged for every kind but systemctlFailed, which it rewrites as a sentence naming what
 * systemd could not do.
 */
#include "config/UserServiceError.hpp"

namespace meterly::config {

UserServiceError::UserServiceError(Kind kind, std::string command, std::int32_t status,
                                   std::string output, std::string path, std::string reason)
    : kind_(kind), command_(std::move(command)), status_(status), output_(std::move(output)),
      path_(std::move(path)), reason_(std::move(reason)) {
    // The text is built here once, so what() can return description_.c_str() without building
    // anything. The switch has a case for each of the four kinds.
    switch (kind_) {
    case Kind::systemctlFailed:
        description_ =
            "systemctl " + command_ + " failed (exit " + std::to_string(status_) + "): " + output_;
        break;
    case Kind::io:
        description_ = "I/O error on " + path_ + ": " + reason_;
        break;
    case Kind::noUserManager:
        // An empty output adds no parentheses at all. A non-empty one is quoted in parentheses
        // before the advice to run the proxy by hand.
        description_ = "Meterly needs a systemd user session to keep its proxy running, and none "
                       "answers here" +
                       (output_.empty() ? std::string() : " (" + output_ + ")") +
                       "; run the proxy by hand instead, as \"By hand\" in Meterly's README "
                       "shows.";
        break;
    case Kind::unitFolderIgnored:
        description_ = "The systemd user manager does not read units from " + path_ +
                       ", nor from any other folder of your own; run the proxy by hand instead, "
                       "as \"By hand\" in Meterly's README shows.";
        break;
    }
}

UserServiceError UserServiceError::systemctlFailed(std::string command, std::int32_t status,
                                                   std::string output) {
    return {Kind::systemctlFailed, std::move(command), status, std::move(output), {}, {}};
}

UserServiceError UserServiceError::io(std::string path, std::string reason) {
    return {Kind::io, {}, 0, {}, std::move(path), std::move(reason)};
}

UserServiceError UserServiceError::noUserManager(std::string output) {
    return {Kind::noUserManager, {}, 0, std::move(output), {}, {}};
}

UserServiceError UserServiceError::unitFolderIgnored(std::string path) {
    return {Kind::unitFolderIgnored, {}, 0, {}, std::move(path), {}};
}

namespace {

// What systemd was asked to do to the service, as words after "could not".
std::string action(const std::string& command) {
    // "restart" reads as "start" because the backend starts a unit by restarting it. Any other
    // verb, e.g. "is-enabled", gives "run \"systemctl --user is-enabled\" for".
    if (command == "daemon-reload") {
        return "reload the definition of";
    }
    if (command == "restart") {
        return "start";
    }
    if (command == "enable" || command == "disable" || command == "stop") {
        return command;
    }
    return "run \"systemctl --user " + command + "\" for";
}

} // namespace

std::string UserServiceError::userMessage() const {
    if (kind_ != Kind::systemctlFailed) {
        return description_; // written for the user already
    }
    std::string said = output_.empty() ? std::string(" and gave no reason") : ": " + output_;
    // said always holds at least two characters, so back() has one to read. One trailing period is
    // dropped so the sentence's own ". Check" does not double it: output "Unit missing." gives
    // "...service: Unit missing. Check...".
    if (said.back() == '.') {
        said.pop_back();
    }
    return "systemd could not " + action(command_) + " Meterly's proxy service" + said +
           ". Check that your session runs a systemd user manager (\"systemctl --user status\" in "
           "a terminal), then try again.";
}

// description_ is left out because it follows from the fields compared.
bool UserServiceError::operator==(const UserServiceError& other) const {
    return kind_ == other.kind_ && command_ == other.command_ && status_ == other.status_ &&
           output_ == other.output_ && path_ == other.path_ && reason_ == other.reason_;
}

} // namespace meterly::config
