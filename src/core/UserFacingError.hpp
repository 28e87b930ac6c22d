#pragma once

#include <string>

namespace meterly::core {

// Mixed into an error type whose failures a user may read about: it words each of them for the
// user, naming the cause and what to do. what() stays the developer's text, for the log.
class UserFacingError {
public:
    virtual ~UserFacingError() = default;

    virtual std::string userMessage() const = 0;

protected:
    UserFacingError() = default;
    UserFacingError(const UserFacingError&) = default;
    UserFacingError& operator=(const UserFacingError&) = default;
};

} // namespace meterly::core
