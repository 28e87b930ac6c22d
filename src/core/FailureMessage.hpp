#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace meterly::core {

// The one way from a failure to the sentence a user reads (the setup window, the update banner).
// An error that is a UserFacingError gives its own sentence. Any other is said in general words
// that name what Meterly was doing, the system's reason where there is one (std::system_error),
// and where to look; its developer's text (what()) goes to the log only.
class FailureMessage {
public:
    using Log = std::function<void(const std::string&)>;

    // `doing` ends the sentence "Meterly could not ..." ("connect Claude Code to Meterly"). Every
    // failure is logged as "meterly: could not <doing>: <developer's text>"; without a log, on
    // standard error.
    static std::string of(std::exception_ptr failure, std::string_view doing, const Log& log = {});

    // The developer's text of a failure, for a log line: what(), or the user's sentence of an
    // error that has no what().
    static std::string detail(std::exception_ptr failure);

    FailureMessage() = delete;
};

} // namespace meterly::core
