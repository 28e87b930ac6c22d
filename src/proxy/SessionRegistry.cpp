#include "proxy/SessionRegistry.hpp"

#include "proxy/EvictionOrder.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace meterly::proxy {

namespace {

// Ends the session on its own event loop (at once when called there): its watchdog learns why,
// its work is cancelled, and the session's finish closes its stream.
void endSession(const std::shared_ptr<ClientConnection>& stream,
                const std::shared_ptr<SessionWatchdog>& watchdog, SessionEnding::Reason why) {
    asio::dispatch(stream->executor(), [watchdog, why] { watchdog->end(why); });
}

std::optional<EvictionOrder::Rank> rankOf(const SessionStatus::Snapshot& snapshot,
                                          const ClientConnection& stream,
                                          SessionStatus::Instant now) {
    return EvictionOrder::rank(snapshot, stream.bytesReceived(), stream.sendWaitingSince(), now);
}

} // namespace

asio::awaitable<SessionRegistry::Admission>
SessionRegistry::admit(std::shared_ptr<ClientConnection> stream,
                       std::shared_ptr<SessionWatchdog> watchdog, std::size_t limit) {
    // Candidates found moved on, on their own executor: not asked again for this admission.
    std::unordered_set<const ClientConnection*> passed;
    while (true) {
        std::vector<Entry> held;
        {
            std::lock_guard guard(lock_);
            if (closed_) {
                co_return Admission{Admission::Outcome::closed, nullptr};
            }
            if (entries_.size() < limit) {
                auto status = std::make_shared<SessionStatus>(now_);
                entries_.emplace(stream.get(), Entry{stream, std::move(watchdog), status});
                co_return Admission{Admission::Outcome::admitted, std::move(status)};
            }
            held.reserve(entries_.size());
            for (const auto& [identity, entry] : entries_) {
                if (!passed.contains(identity)) {
                    held.push_back(entry);
                }
            }
        }
        // The statuses are read outside the registry's lock: no path holds two locks.
        std::uint64_t moves = 0;
        const Entry* found = cheapest(held, moves);
        if (found == nullptr) {
            co_return Admission{Admission::Outcome::full, nullptr};
        }
        const Entry candidate = *found;
        passed.insert(candidate.stream.get());
        // Only the session's own executor can tell whether input waits on its socket, and end
        // the session before it moves on.
        const bool evicted = co_await asio::co_spawn(
            candidate.stream->executor(), evictIfStill(candidate, moves), asio::use_awaitable);
        if (evicted) {
            std::lock_guard guard(lock_);
            entries_.erase(candidate.stream.get());
        }
    }
}

asio::awaitable<bool> SessionRegistry::evictIfStill(Entry candidate, std::uint64_t moves) const {
    const auto snapshot = candidate.status->snapshot();
    if (snapshot.moves != moves || !rankOf(snapshot, *candidate.stream, now_())) {
        co_return false;
    }
    // A request that has arrived but is not read yet (sent right after connecting, or just as
    // the session became idle) makes an idle session busy in fact.
    if (snapshot.state == SessionState::idle && candidate.stream->hasPendingInput()) {
        co_return false;
    }
    if (!candidate.status->takeForEviction(moves)) {
        co_return false;
    }
    endSession(candidate.stream, candidate.watchdog, SessionEnding::Reason::evicted);
    co_return true;
}

const SessionRegistry::Entry* SessionRegistry::cheapest(const std::vector<Entry>& held,
                                                        std::uint64_t& moves) const {
    const auto now = now_();
    const Entry* best = nullptr;
    EvictionOrder::Rank bestRank;
    for (const auto& entry : held) {
        const auto snapshot = entry.status->snapshot();
        const auto rank = rankOf(snapshot, *entry.stream, now);
        if (rank && (best == nullptr || *rank < bestRank)) {
            best = &entry;
            bestRank = *rank;
            moves = snapshot.moves;
        }
    }
    return best;
}

void SessionRegistry::remove(const ClientConnection* stream) {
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
        endSession(entry.stream, entry.watchdog, SessionEnding::Reason::serverStopped);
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
