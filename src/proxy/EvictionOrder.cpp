/*
 * Ranks one session for eviction from its status snapshot, its received byte count now and when
 * its pending send began waiting. Rank is {tier, subrank, value}: 1 for a staged close, 2 for
 * idle, 3 for reading a head or checking a body, 4 for a stalled send; any other state gets none.
 */
#include "proxy/EvictionOrder.hpp"

namespace meterly::proxy {

namespace {

double seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

} // namespace

std::optional<EvictionOrder::Rank> EvictionOrder::rank(const SessionStatus::Snapshot& status,
                                                       std::uint64_t receivedNow,
                                                       std::optional<Instant> sendWaitingSince,
                                                       Instant now) {
    // Age is negated in the ranks, so an older session has the smaller value.
    const double age = seconds(now - status.since);
    switch (status.state) {
    case SessionState::closingInStages:
        return Rank{1, 0, -age};
    case SessionState::idle:
        return Rank{2, status.carriedRequest ? 1 : 0, -age};
    case SessionState::readingHead:
    case SessionState::checkingBody: {
        // Past headGrace the rate no longer matters: such sessions share subrank 0 and are ordered
        // by age.
        if (now - status.since >= headGrace) {
            return Rank{3, 0, -age};
        }
        // A count below the entry count yields zero rather than wrapping; 3000 bytes over 2 s
        // gives 1500 per second.
        const auto bytes = receivedNow > status.receivedAtEntry
                               ? static_cast<double>(receivedNow - status.receivedAtEntry)
                               : 0.0;
        // A head that began an instant ago has shown no rate yet: it counts as fast.
        return Rank{3, 1, age > 0 ? bytes / age : 1e12};
    }
    case SessionState::responseHeld:
    case SessionState::relaying:
    case SessionState::sendingReply:
        // A send waiting at least stallGrace ranks by how long it has waited; a responding session
        // without one is not ranked.
        if (sendWaitingSince && now - *sendWaitingSince >= stallGrace) {
            return Rank{4, 0, -seconds(now - *sendWaitingSince)};
        }
        return std::nullopt;
    case SessionState::starting:
    case SessionState::connecting:
    case SessionState::sendingBody:
    case SessionState::awaitingResponse:
    case SessionState::ended:
        break;
    }
    return std::nullopt;
}

} // namespace meterly::proxy
