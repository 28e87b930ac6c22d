#include "proxy/SessionRegistry.hpp"

#include <algorithm>
#include <asio/dispatch.hpp>
#include <utility>
#include <vector>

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
        std::vector<std::pair<std::int64_t, Entries::iterator>> idle;
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            if (const auto since = entry->second.watchdog->idleSince()) {
                idle.emplace_back(*since, entry);
            }
        }
        std::sort(idle.begin(), idle.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        bool movedOn = false;
        for (const auto& [since, entry] : idle) {
            // A session whose request has arrived but is not read yet (a connection that sent it
            // right after connecting, before its loop got to it) is not idle in fact.
            if (entry->second.stream->inputArrived()) {
                continue;
            }
            if (entry->second.watchdog->takeForEviction(since)) {
                return entry;
            }
            // It received the first byte of a request meanwhile and is busy now: look again.
            movedOn = true;
            break;
        }
        if (!movedOn) {
            return entries_.end();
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
