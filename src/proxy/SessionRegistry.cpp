#include "proxy/SessionRegistry.hpp"

#include <algorithm>
#include <asio/dispatch.hpp>
#include <tuple>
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

std::shared_ptr<IdleMark> SessionRegistry::admit(const std::shared_ptr<NetworkStream>& stream,
                                                 std::shared_ptr<SessionWatchdog> watchdog,
                                                 std::size_t limit) {
    auto mark = std::make_shared<IdleMark>(now_);
    Entry evicted;
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            return nullptr;
        }
        if (entries_.size() >= limit) {
            const auto idlest = takeIdlest();
            if (idlest == entries_.end()) {
                return nullptr;
            }
            evicted = std::move(idlest->second);
            entries_.erase(idlest);
        }
        entries_.emplace(stream.get(), Entry{stream, std::move(watchdog), mark});
    }
    if (evicted.stream) {
        endSession(evicted.stream, evicted.watchdog, SessionEnd::evicted);
    }
    return mark;
}

SessionRegistry::Entries::iterator SessionRegistry::takeIdlest() {
    while (true) {
        // Connections that have never carried a request go first, idle longest first; then
        // kept connections of clients that have been served, so that a live client's kept
        // connection is closed (and its next request perhaps caught on the way) only when no
        // unused one is left.
        struct Candidate {
            bool carried;
            std::int64_t since;
            Entries::iterator entry;
        };
        std::vector<Candidate> idle;
        for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
            const auto& mark = *entry->second.mark;
            if (const auto since = mark.idleSince()) {
                idle.push_back({mark.hasCarriedRequest(), *since, entry});
            }
        }
        std::sort(idle.begin(), idle.end(), [](const Candidate& a, const Candidate& b) {
            return std::tie(a.carried, a.since) < std::tie(b.carried, b.since);
        });
        bool movedOn = false;
        for (const auto& [carried, since, entry] : idle) {
            // A session whose request has arrived but is not read yet (a connection that sent it
            // right after connecting, before its loop got to it) is not idle in fact.
            if (entry->second.stream->inputArrived()) {
                continue;
            }
            if (entry->second.mark->takeForEviction(since)) {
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
