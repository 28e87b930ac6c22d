/*
 * Defines the error that a download throws when a release gives no valid digest, the final
 * response is not 200, or the received bytes' digest differs. Each case has a fixed name for
 * what() and its own message for the user.
 */
#pragma once

#include "core/UserFacingError.hpp"

#include <stdexcept>
#include <string>

namespace meterly::update {

// Why a release could not be downloaded as offered. what() names the case; userMessage() words it
// for the update banner.
class UpdateDownloadError : public std::runtime_error, public core::UserFacingError {
public:
    enum class Kind { digestMissing, unreachable, digestMismatch };

    explicit UpdateDownloadError(Kind kind) : std::runtime_error(name(kind)), kind_(kind) {}

    Kind kind() const { return kind_; }

    std::string userMessage() const override {
        switch (kind_) {
        case Kind::digestMissing:
            return "This release didn't publish a checksum.";
        case Kind::unreachable:
            return "The download wasn't available.";
        case Kind::digestMismatch:
            // The mismatch text sits after the switch, so every path through the function returns
            // a string.
            break;
        }
        return "The download didn't match its checksum.";
    }

private:
    static const char* name(Kind kind) {
        switch (kind) {
        case Kind::digestMissing:
            return "digestMissing";
        case Kind::unreachable:
            return "unreachable";
        case Kind::digestMismatch:
            return "digestMismatch";
        }
        // Reached only for a value outside the enumeration.
        return "";
    }

    Kind kind_;
};

} // namespace meterly::update
