#include "proxy/SessionRegistry.hpp"

#include <asio/dispatch.hpp>
#include <utility>

namespace meterly::proxy {

namespace {

// Ends the session on its own event loop: its watchdog learns why, and its stream closes.
void endSession(const std::shared_ptr<NetworkStream>& stream,
                const std::shared_ptr<SessionWatchdog>& watchdog, SessionEnd why) {
    asio::dispatch(stream->executor(), [stream, watchdog, why] {
        watchdog->end(why);
        stream->cancel();
    });
}

} // namespace

bool SessionRegistry::admit(const std::shared_ptr<NetworkStream>& stream,
                            std::shared_ptr<SessionWatchdog> watchdog, std::size_t limit) {
    Entry evicted;
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            return false;
        }
        if (entries_.size() >= limit) {
            const auto idlest = takeIdlest();
            if (idlest == entries_.end()) {
                return false;
            }
            evicted = std::move(idlest->second);
            entries_.erase(idlest);
        }
        entries_.emplace(stream.get(), Entry{stream, std::move(watchdog)});
    }
    if (evicted.stream) {
        endSession(evicted.stream, evicted.watchdog, SessionEnd::evicted);
    }
    return true;
}

SessionRegistry::Entries::iterator SessionRegistry::takeIdlest() {
    while (true) {
        auto idlest = entries_.end();
        std::int64_t since = 0;
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            const auto idle = entry->second.watchdog->idleSince();
            if (idle && (idlest == entries_.end() || *idle < since)) {
                idlest = entry;
                since = *idle;
            }
        }
        // A session that received the first byte of a request meanwhile is busy now: look again.
        if (idlest == entries_.end() || idlest->second.watchdog->takeForEviction(since)) {
            return idlest;
        }
    }
}

void SessionRegistry::remove(const NetworkStream* stream) {
    Entry removed;
    {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(stream);
        if (found == entries_.end()) {
            return;
        }
        removed = std::move(found->second);
        entries_.erase(found);
    }
    // The last reference may go here, outside the lock.
}

void SessionRegistry::cancelAll() {
    Entries taken;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        taken.swap(entries_);
    }
    for (auto& [identity, entry] : taken) {
        endSession(entry.stream, entry.watchdog, SessionEnd::serverStopped);
    }
}

void SessionRegistry::reopen() {
    std::lock_guard guard(lock_);
    closed_ = false;
}

std::size_t SessionRegistry::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

} // namespace meterly::proxy
