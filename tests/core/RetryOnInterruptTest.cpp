#include "core/RetryOnInterrupt.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <vector>

namespace meterly::core {
namespace {

// A call that fails with the given errno values in turn, then returns `last`.
struct ScriptedCall {
    std::vector<int> failures;
    ssize_t last;
    int calls = 0;

    ssize_t operator()() {
        if (static_cast<std::size_t>(calls) < failures.size()) {
            errno = failures[static_cast<std::size_t>(calls++)];
            return -1;
        }
        ++calls;
        return last;
    }
};

TEST(RetryOnInterruptTest, RetriesOnlyInterruptedCalls) {
    struct Case {
        std::vector<int> failures;
        ssize_t last;
        ssize_t result;
        int calls;
        int error; // errno after a failure, 0 when the call succeeded
    };
    const Case cases[] = {
        {{}, 7, 7, 1, 0},
        {{EINTR, EINTR}, 0, 0, 3, 0},
        // Another error ends the retries and is kept in errno.
        {{EINTR, EAGAIN}, 5, -1, 2, EAGAIN},
        {{EIO}, 5, -1, 1, EIO},
    };
    for (const auto& c : cases) {
        ScriptedCall call{c.failures, c.last};
        errno = 0;
        EXPECT_EQ(retryOnInterrupt([&call] { return call(); }), c.result);
        EXPECT_EQ(call.calls, c.calls);
        if (c.error != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

} // namespace
} // namespace meterly::core
