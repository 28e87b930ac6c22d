#pragma once

#include "proxy/ClientConnection.hpp"
#include "proxy/SessionStatus.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace meterly::proxy {

// The live client connections of a server: it enforces the cap and lets stopping cancel them all.
// A stream counts from its admission until its session has ended, or until it is evicted. Safe
// from any thread.
class SessionRegistry {
public:
    explicit SessionRegistry(SessionStatus::Now now = std::chrono::steady_clock::now)
        : now_(std::move(now)) {}

    struct Admission {
        enum class Outcome : std::uint8_t {
            admitted,
            // At the cap, and no session may be evicted now.
            full,
            // The server is stopping.
            closed,
        };
        Outcome outcome = Outcome::full;
        // The admitted session's status, which the session keeps up to date; null unless
        // admitted.
        std::shared_ptr<SessionStatus> status;
    };

    // Admits the stream, whose session reports through `watchdog`, when the registry is open and
    // holds fewer than `limit` streams. At the limit the session that costs least to lose (see
    // EvictionOrder) is asked, on its own executor, whether it still stands where it stood when
    // it was picked; if so it is evicted there to make room: its session is ended and no longer
    // counted. Otherwise the next one is asked.
    asio::awaitable<Admission> admit(std::shared_ptr<ClientConnection> stream,
                                     std::shared_ptr<SessionWatchdog> watchdog, std::size_t limit);
    // Forgets the stream (its session has ended); a stream not held changes nothing.
    void remove(const ClientConnection* stream);
    // Closes the registry and ends every session it held; their finish closes the streams.
    void cancelAll();
    // Opens the registry again for admissions.
    void reopen();
    std::size_t count() const;

private:
    struct Entry {
        std::shared_ptr<ClientConnection> stream;
        std::shared_ptr<SessionWatchdog> watchdog;
        std::shared_ptr<SessionStatus> status;
    };
    using Entries = std::unordered_map<const ClientConnection*, Entry>;

    // The session of `held` first in the eviction order, and the moves of its status when it was
    // seen; null when none may be evicted.
    const Entry* cheapest(const std::vector<Entry>& held, std::uint64_t& moves) const;
    // On the session's executor: ends it, evicted, when its status has not moved since `moves`
    // and it may still be evicted; whether it did.
    asio::awaitable<bool> evictIfStill(Entry candidate, std::uint64_t moves) const;

    // The clock of the statuses.
    SessionStatus::Now now_;
    mutable std::mutex lock_;
    Entries entries_;
    bool closed_ = false;
};

} // namespace meterly::proxy
