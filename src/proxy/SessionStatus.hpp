#pragma once

#include "proxy/SessionState.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace meterly::proxy {

// The one place a client session's state is kept: the session moves it from its own loop, and the
// registry reads it from any thread when it looks for a session to evict at the connection cap.
// Every move is checked against the order of SessionState; a move that would go backwards is a
// fault of the session's code and is refused.
class SessionStatus {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Now = std::function<Instant()>;

    // What the registry sees of a session.
    struct Snapshot {
        SessionState state = SessionState::starting;
        // When the session entered `state`.
        Instant since{};
        // Counts the moves, so that an eviction decided on an old snapshot finds it stale.
        std::uint64_t moves = 0;
        // The session has received a request: a kept connection of a live client rather than one
        // that has never been used.
        bool carriedRequest = false;
        // Bytes the client had sent when the session entered `state`.
        std::uint64_t receivedAtEntry = 0;
    };

    // Starting from its creation, which is the accept of its connection.
    explicit SessionStatus(Now now = std::chrono::steady_clock::now);
    SessionStatus(const SessionStatus&) = delete;
    SessionStatus& operator=(const SessionStatus&) = delete;

    // Moves the session to `next`, noting the client's byte count so far. False, and the state
    // kept, when the registry has taken the session for eviction (its end is under way) or when
    // `next` would go backwards. Moving to the state the session is in already changes nothing
    // and answers true.
    bool enter(SessionState next, std::uint64_t received = 0);

    SessionState state() const;
    Snapshot snapshot() const;
    Instant now() const { return now_(); }

    // Takes the session for eviction when it has not moved since `moves` (as its snapshot said);
    // false when it has moved on meanwhile. Once taken, the state stays as it was.
    bool takeForEviction(std::uint64_t moves);
    bool taken() const;

private:
    Now now_;
    mutable std::mutex lock_;
    Snapshot current_;
    bool taken_ = false;
};

} // namespace meterly::proxy
