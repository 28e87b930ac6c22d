#pragma once

#include "proxy/IdleMark.hpp"
#include "proxy/NetworkStream.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace meterly::proxy {

// The live client connections of a server: it enforces the cap and lets stopping cancel them all.
// A stream counts from its admission until its session has ended, or until it is evicted. Safe
// from any thread.
class SessionRegistry {
public:
    explicit SessionRegistry(IdleMark::Now now = std::chrono::steady_clock::now)
        : now_(std::move(now)) {}

    // Admits the stream, whose session reports through `watchdog`, when the registry is open and
    // holds fewer than `limit` streams. At the limit the session that has been idle longest (one
    // waiting for a request head of which no byte has come, or a connection that has sent nothing
    // since its accept, and whose socket holds no input yet either) is evicted to make room: its
    // session is ended and no longer counted. Connections that have never carried a request go
    // before kept connections that have. Refused when the registry is closed or no session is
    // idle.
    // The admitted session's idle mark, which the session keeps up to date; null when refused.
    std::shared_ptr<IdleMark> admit(const std::shared_ptr<NetworkStream>& stream,
                                    std::shared_ptr<SessionWatchdog> watchdog, std::size_t limit);
    // Forgets the stream (its session has ended); a stream not held changes nothing.
    void remove(const NetworkStream* stream);
    // Closes the registry and cancels every stream it held.
    void cancelAll();
    // Opens the registry again for admissions.
    void reopen();
    std::size_t count() const;

private:
    struct Entry {
        std::shared_ptr<NetworkStream> stream;
        std::shared_ptr<SessionWatchdog> watchdog;
        std::shared_ptr<IdleMark> mark;
    };
    using Entries = std::unordered_map<const NetworkStream*, Entry>;

    // The entry taken for eviction, or end() when no session is idle. Under the lock.
    Entries::iterator takeIdlest();

    // The clock of the idle marks.
    IdleMark::Now now_;
    mutable std::mutex lock_;
    Entries entries_;
    bool closed_ = false;
};

} // namespace meterly::proxy
