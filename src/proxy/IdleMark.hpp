#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace meterly::proxy {

// Whether a session is idle (waiting for a request head of which nothing has come) and since
// when. The registry makes one for every session it admits and reads it when it looks for a
// session to evict; the session sets it from its own loop. Any thread.
class IdleMark {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Now = std::function<Instant()>;

    // Idle from its creation, which is the accept of its connection.
    explicit IdleMark(Now now = std::chrono::steady_clock::now);

    // The session waits for a request head of which nothing has come yet: idle from now, or from
    // earlier when it has been idle since.
    void awaitingRequest();
    // The first bytes of a request head are here: busy. False when the registry has already taken
    // the session for eviction (its end is then under way).
    bool requestBegan();

    // Since when the session has been idle, in ticks of its clock; none while it is busy or once
    // taken.
    std::optional<std::int64_t> idleSince() const;
    // Whether the session has received a request: a kept connection of a live client rather than
    // one that has never been used.
    bool hasCarriedRequest() const { return carriedRequest_.load(std::memory_order_relaxed); }
    // Takes the session for eviction when it is still idle since `seen` (as idleSince() said);
    // false when it has moved on meanwhile.
    bool takeForEviction(std::int64_t seen);

private:
    static constexpr std::int64_t busy = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t taken = std::numeric_limits<std::int64_t>::min();

    std::int64_t ticksNow() const;

    Now now_;
    std::atomic<std::int64_t> idleSince_;
    std::atomic<bool> carriedRequest_{false};
};

} // namespace meterly::proxy
