/*
 * Keeps a session's state in one atomic tick count, where the two extreme values mean busy and
 * taken and any other value is the tick its idleness began. The session's loop calls
 * awaitingRequest and requestBegan, while the registry reads idleSince and passes that value to
 * takeForEviction, so an eviction fails once the session has moved on.
 */
#include "proxy/IdleMark.hpp"

#include <utility>

namespace meterly::proxy {

// ticksNow() calls now_, so now_ must stay declared before idleSince_.
IdleMark::IdleMark(Now now) : now_(std::move(now)), idleSince_(ticksNow()) {}

std::int64_t IdleMark::ticksNow() const {
    return static_cast<std::int64_t>(now_().time_since_epoch().count());
}

void IdleMark::awaitingRequest() {
    std::int64_t expected = busy;
    // Only a busy session becomes idle here: one idle already keeps its older mark, and one taken
    // stays taken.
    idleSince_.compare_exchange_strong(expected, ticksNow(), std::memory_order_acq_rel);
}

bool IdleMark::requestBegan() {
    carriedRequest_.store(true, std::memory_order_relaxed);
    std::int64_t seen = idleSince_.load(std::memory_order_acquire);
    while (seen != taken) {
        // A failed weak exchange reloads seen and retries; the loop gives up only once the session
        // is taken.
        if (seen == busy ||
            idleSince_.compare_exchange_weak(seen, busy, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

std::optional<std::int64_t> IdleMark::idleSince() const {
    const std::int64_t since = idleSince_.load(std::memory_order_acquire);
    if (since == busy || since == taken) {
        return std::nullopt;
    }
    return since;
}

bool IdleMark::takeForEviction(std::int64_t seen) {
    return idleSince_.compare_exchange_strong(seen, taken, std::memory_order_acq_rel);
}

} // namespace meterly::proxy
