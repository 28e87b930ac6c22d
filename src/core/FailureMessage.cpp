#include "core/FailureMessage.hpp"

#include "core/UserFacingError.hpp"

#include <iostream>
#include <new>
#include <system_error>

namespace meterly::core {

namespace {

constexpr std::string_view seeTheLog =
    " Try again; if it happens again, start Meterly from a terminal to see the details.";

std::string developerText(const UserFacingError& error) {
    if (const auto* exception = dynamic_cast<const std::exception*>(&error)) {
        return exception->what();
    }
    return error.userMessage();
}

} // namespace

std::string FailureMessage::detail(std::exception_ptr failure) {
    if (!failure) {
        return "no error";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const UserFacingError& error) {
        return developerText(error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Something thrown that is no exception type carries no text at all.
        return "an exception of unknown type";
    }
}

std::string FailureMessage::of(std::exception_ptr failure, std::string_view doing, const Log& log) {
    const std::string what(doing);
    std::string sentence;
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
        sentence = "Meterly could not " + what + " for a reason it did not record." +
                   std::string(seeTheLog);
    } catch (const UserFacingError& error) {
        sentence = error.userMessage();
    } catch (const std::bad_alloc&) {
        sentence = "Meterly ran out of memory while trying to " + what +
                   ". Close other programs, then try again.";
    } catch (const std::system_error& error) {
        sentence = "Meterly could not " + what + " (" + error.code().message() + ")." +
                   std::string(seeTheLog);
    } catch (...) {
        // Any other failure is a fault of Meterly's own, whatever its type: its text is a
        // developer's, so the user reads only that it happened and where to look.
        sentence =
            "Meterly could not " + what + " because of an internal error." + std::string(seeTheLog);
    }
    const std::string line = "meterly: could not " + what + ": " + detail(failure);
    if (log) {
        log(line);
    } else {
        std::cerr << (line + "\n") << std::flush;
    }
    return sentence;
}

} // namespace meterly::core
