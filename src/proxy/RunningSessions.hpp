#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace meterly::proxy {

// How many sessions of a server are running (from their spawn until their finish has closed the
// client connection), so that the server can let them finish before it stops its loops. Safe
// from any thread.
class RunningSessions {
public:
    void begin();
    void end();
    std::size_t count() const;
    // Waits until none is running, at most `limit`; whether none is.
    bool waitUntilNone(std::chrono::steady_clock::duration limit) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::size_t count_ = 0;
};

} // namespace meterly::proxy
