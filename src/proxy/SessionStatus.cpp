/*
 * Keeps one session's snapshot behind a mutex. enter() moves it forward, stamping the time and
 * counting the move. takeForEviction() claims the session only while that count still matches what
 * the registry saw; from then on enter() refuses every move.
 */
#include "proxy/SessionStatus.hpp"

#include <cassert>
#include <utility>

namespace meterly::proxy {

SessionStatus::SessionStatus(Now now) : now_(std::move(now)) {
    current_.since = now_();
}

// The clock is read before the lock is taken, so it never runs under the lock; a move that is then
// refused discards the reading.
bool SessionStatus::enter(SessionState next, std::uint64_t received) {
    const auto at = now_();
    std::lock_guard guard(lock_);
    if (taken_) {
        return false;
    }
    if (current_.state == next) {
        return true;
    }
    if (!canMove(current_.state, next)) {
        assert(!"a session state may only move forward");
        return false;
    }
    // Leaving readingHead means a whole head arrived; the flag stays set through later returns to
    // idle.
    if (current_.state == SessionState::readingHead) {
        current_.carriedRequest = true;
    }
    current_.state = next;
    current_.since = at;
    current_.receivedAtEntry = received;
    ++current_.moves;
    return true;
}

SessionState SessionStatus::state() const {
    std::lock_guard guard(lock_);
    return current_.state;
}

SessionStatus::Snapshot SessionStatus::snapshot() const {
    std::lock_guard guard(lock_);
    return current_;
}

bool SessionStatus::takeForEviction(std::uint64_t moves) {
    std::lock_guard guard(lock_);
    if (taken_ || current_.moves != moves) {
        return false;
    }
    taken_ = true;
    return true;
}

bool SessionStatus::taken() const {
    std::lock_guard guard(lock_);
    return taken_;
}

} // namespace meterly::proxy
