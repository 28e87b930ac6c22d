/*
 * Counts a server's running sessions under one mutex and lets the server wait, within a time
 * limit, for the count to reach zero.
 */
#include "proxy/RunningSessions.hpp"

namespace meterly::proxy {

void RunningSessions::begin() {
    std::lock_guard guard(lock_);
    ++count_;
}

void RunningSessions::end() {
    {
        std::lock_guard guard(lock_);
        --count_;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    changed_.notify_all();
}

std::size_t RunningSessions::count() const {
    std::lock_guard guard(lock_);
    return count_;
}

bool RunningSessions::waitUntilNone(std::chrono::steady_clock::duration limit) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return count_ == 0; });
}

} // namespace meterly::proxy
