#pragma once

// One way for every suite to expect an error: thrown<Error>(step) gives the error a step throws,
// EXPECT_THROW_MSG checks its type and text, EXPECT_THROW_EQ its value. Header only, for the
// suites (it needs the test framework, the rest of the support library does not).

#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>

namespace meterly::testing {

// The `Error` that `step` throws; nullopt when it returns. An error of another type passes on
// and fails the test by itself.
template <typename Error, typename Step>
std::optional<Error> thrown(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

// The same for an error already held as an exception pointer (a coroutine's outcome): nullopt
// for no error.
template <typename Error>
std::optional<Error> asError(const std::exception_ptr& error) {
    if (!error) {
        return std::nullopt;
    }
    return thrown<Error>([&] { std::rethrow_exception(error); });
}

} // namespace meterly::testing

// Expects `statement` to throw an `Error` whose what() is `message`.
#define EXPECT_THROW_MSG(statement, Error, message)                                                \
    do {                                                                                           \
        const auto meterlyThrown = ::meterly::testing::thrown<Error>([&] { statement; });          \
        if (meterlyThrown) {                                                                       \
            EXPECT_EQ(std::string(meterlyThrown->what()), message) << #statement;                  \
        } else {                                                                                   \
            ADD_FAILURE() << #statement " threw no " #Error;                                       \
        }                                                                                          \
    } while (false)

// Expects `statement` to throw an error equal to `expected`, of the same type.
#define EXPECT_THROW_EQ(statement, expected)                                                       \
    do {                                                                                           \
        const auto meterlyExpected = (expected);                                                   \
        const auto meterlyThrown =                                                                 \
            ::meterly::testing::thrown<std::decay_t<decltype(meterlyExpected)>>(                   \
                [&] { statement; });                                                               \
        if (meterlyThrown) {                                                                       \
            EXPECT_EQ(*meterlyThrown, meterlyExpected) << #statement;                              \
        } else {                                                                                   \
            ADD_FAILURE() << #statement " threw nothing";                                          \
        }                                                                                          \
    } while (false)
