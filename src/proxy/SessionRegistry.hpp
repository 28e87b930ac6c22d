#pragma once

#include "proxy/IdleMark.hpp"
#include "proxy/NetworkStream.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace meterly::proxy {

// The live client connections of a server: it enforces the cap and lets stopping cancel them all.
// A stream counts from its admission until its session has ended, or until it is evicted. Safe
// from any thread.
class SessionRegistry {
public:
    explicit SessionRegistry(IdleMark::Now now = std::chrono::steady_clock::now)
        : now_(std::move(now)) {}

    // Admits the stream, whose session reports through `watchdog`, when the registry is open and
    // holds fewer than `limit` streams. At the limit the session that has been idle longest by its
    // idle mark (one waiting for a request head of which no byte has come, or a connection that
    // has sent nothing since its accept) is asked on its own executor whether its socket holds no
    // input yet either; if so it is evicted there to make room: its session is ended and no
    // longer counted. Otherwise the next idlest is asked. Connections that have never carried a
    // request go before kept connections that have. Refused when the registry is closed or no
    // session is idle.
    // The admitted session's idle mark, which the session keeps up to date; null when refused.
    asio::awaitable<std::shared_ptr<IdleMark>> admit(std::shared_ptr<NetworkStream> stream,
                                                     std::shared_ptr<SessionWatchdog> watchdog,
                                                     std::size_t limit);
    // Forgets the stream (its session has ended); a stream not held changes nothing.
    void remove(const NetworkStream* stream);
    // Closes the registry and ends every session it held; their finish closes the streams.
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

    // The session idle longest by its mark, leaving out those in `passed`, and since when it is
    // idle; end() when no other session is idle. Under the lock.
    Entries::const_iterator idlest(const std::unordered_set<const NetworkStream*>& passed,
                                   std::int64_t& since) const;
    // On the session's executor: ends it, evicted, when its mark is idle still since `since` and
    // its socket holds no input; whether it did.
    static asio::awaitable<bool> evictIfIdle(Entry candidate, std::int64_t since);

    // The clock of the idle marks.
    IdleMark::Now now_;
    mutable std::mutex lock_;
    Entries entries_;
    bool closed_ = false;
};

} // namespace meterly::proxy
