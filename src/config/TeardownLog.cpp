#include "config/TeardownLog.hpp"

#include <cstdio>
#include <exception>
#include <string>

namespace meterly::config {

namespace {

std::string reasonOfCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Something thrown that is no exception type carries no text at all.
        return "unknown error";
    }
}

} // namespace

void TeardownLog::failed(std::string_view step) noexcept {
    try {
        const std::string line =
            "meterly: " + std::string(step) + " failed: " + reasonOfCurrentException() + "\n";
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        // Building the line ran out of memory: nothing is left to tell, and a log must not throw.
    }
}

} // namespace meterly::config
