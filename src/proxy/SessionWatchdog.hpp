#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace meterly::proxy {

// What one client session tells the rest of the server about itself: whether it is idle (waiting
// for a request head of which no byte has come) and since when. The session's own thread marks
// it; the session registry reads the marks from any thread to choose a session to end when the
// connection cap is reached.
class SessionWatchdog {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Now = std::function<Instant()>;

    // A new session is idle from its creation, which is the accept of its connection.
    explicit SessionWatchdog(Now now = std::chrono::steady_clock::now);

    SessionWatchdog(const SessionWatchdog&) = delete;
    SessionWatchdog& operator=(const SessionWatchdog&) = delete;

    // The session waits for a request head of which nothing has come yet: idle from now, or from
    // earlier when it has been idle since. Session thread only.
    void awaitingRequest();
    // The first bytes of a request head are here: busy. False when the registry has already taken
    // the session for eviction; its end is then under way. Session thread only.
    bool requestBegan();

    // Since when the session has been idle, in ticks of its clock; none while it is busy or once
    // taken. Any thread.
    std::optional<std::int64_t> idleSince() const;
    // Takes the session for eviction when it is still idle since `seen` (as idleSince() said);
    // false when it has moved on meanwhile. Any thread.
    bool takeForEviction(std::int64_t seen);

private:
    static constexpr std::int64_t busy = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t taken = std::numeric_limits<std::int64_t>::min();

    std::int64_t ticksNow() const;

    Now now_;
    std::atomic<std::int64_t> idleSince_;
};

} // namespace meterly::proxy
