#pragma once

#include <cerrno>
#include <utility>

namespace meterly::core {

// Runs `call` (a system call returning -1 and setting errno on failure) again for as long as a
// signal interrupts it (-1 with EINTR), and returns its first other result; errno is the call's
// own when that result is -1.
template <typename Call>
auto retryOnInterrupt(Call&& call) -> decltype(call()) {
    while (true) {
        auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

} // namespace meterly::core
