#include "proxy/SessionRegistry.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>
#include <tuple>
#include <utility>

namespace meterly::proxy {

namespace {

// Ends the session on its own event loop (at once when called there): its watchdog learns why,
// its work is cancelled, and the session's finish closes its stream.
void endSession(const std::shared_ptr<NetworkStream>& stream,
                const std::shared_ptr<SessionWatchdog>& watchdog, SessionEnd why) {
    asio::dispatch(stream->executor(), [watchdog, why] { watchdog->end(why); });
}

} // namespace

asio::awaitable<std::shared_ptr<IdleMark>>
SessionRegistry::admit(std::shared_ptr<NetworkStream> stream,
                       std::shared_ptr<SessionWatchdog> watchdog, std::size_t limit) {
    auto mark = std::make_shared<IdleMark>(now_);
    // Candidates found busy on their own executor: not asked again for this admission.
    std::unordered_set<const NetworkStream*> passed;
    while (true) {
        Entry candidate;
        std::int64_t since = 0;
        {
            std::lock_guard guard(lock_);
            if (closed_) {
                co_return nullptr;
            }
            if (entries_.size() < limit) {
                entries_.emplace(stream.get(), Entry{stream, std::move(watchdog), mark});
                co_return mark;
            }
            const auto found = idlest(passed, since);
            if (found == entries_.end()) {
                co_return nullptr;
            }
            candidate = found->second;
        }
        passed.insert(candidate.stream.get());
        // Only the session's own executor can tell whether input waits on its socket, and end
        // the session before it reads any.
        const bool evicted = co_await asio::co_spawn(
            candidate.stream->executor(), evictIfIdle(candidate, since), asio::use_awaitable);
        if (evicted) {
            std::lock_guard guard(lock_);
            entries_.erase(candidate.stream.get());
        }
    }
}

asio::awaitable<bool> SessionRegistry::evictIfIdle(Entry candidate, std::int64_t since) {
    // A request that has arrived but is not read yet (sent right after connecting, before the
    // session's loop got to it) makes the session busy in fact. Taking the mark fails when the
    // session has begun a request since it was picked.
    if (candidate.stream->hasPendingInput() || !candidate.mark->takeForEviction(since)) {
        co_return false;
    }
    endSession(candidate.stream, candidate.watchdog, SessionEnd::evicted);
    co_return true;
}

SessionRegistry::Entries::const_iterator
SessionRegistry::idlest(const std::unordered_set<const NetworkStream*>& passed,
                        std::int64_t& since) const {
    // Connections that have never carried a request go first, idle longest first; then kept
    // connections of clients that have been served, so that a live client's kept connection is
    // closed (and its next request perhaps caught on the way) only when no unused one is left.
    auto best = entries_.end();
    std::tuple<bool, std::int64_t> bestKey;
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        const auto& mark = *entry->second.mark;
        const auto idleSince = mark.idleSince();
        if (!idleSince || passed.contains(entry->first)) {
            continue;
        }
        const std::tuple key{mark.hasCarriedRequest(), *idleSince};
        if (best == entries_.end() || key < bestKey) {
            best = entry;
            bestKey = key;
        }
    }
    since = std::get<1>(bestKey);
    return best;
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
