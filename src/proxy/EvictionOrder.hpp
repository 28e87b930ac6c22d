#pragma once

#include "proxy/SessionStatus.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>

namespace meterly::proxy {

// Which session a new connection may take the place of at the connection cap, and in what order:
// the session that costs least to lose goes first. A session that no rule names is never evicted
// for a newcomer: above all one relaying an upstream exchange that makes progress.
//
// 1. Closing in stages. Its reply is out and the proxy only reads and drops what the client still
//    sends: nothing is lost by closing now but the courtesy of the linger. Claude Code's own
//    requests never end in a staged close unless they were refused or failed already.
// 2. Idle: waiting for the first byte of a request head, and no byte of one waits on the socket
//    either (the registry looks on the session's loop before it evicts). Connections that have
//    never carried a request go first, then kept connections, idle longest first. Closing an idle
//    kept connection is what every HTTP/1.1 server may do at any time (RFC 9112 9.3); Claude
//    Code's client notices the close and opens a new connection for its next request, and a
//    request already on its way is not lost, because its bytes make the session busy.
// 3. A request head not yet complete: heads under way for `headGrace` or longer first, oldest
//    first, then the others, slowest first (bytes per second since the head began). Claude Code
//    writes a head in one go, so its heads complete within milliseconds and are never the
//    slowest; a large upload is past its head (it is sending its body upstream) and protected.
// 4. A send to the client that has waited `stallGrace` or longer for the client to take any of
//    it, longest waiting first: the client reads nothing. Claude Code reads a streamed answer as
//    it comes, so its sends are taken at once and a long streamed answer is never stalled that
//    long; a pause of the upstream between events is not a stalled send.
class EvictionOrder {
public:
    using Instant = std::chrono::steady_clock::time_point;
    // Lower goes first: the rule, then the order within it.
    using Rank = std::tuple<int, int, double>;

    // A session's place in the order now: its state, the client's bytes received so far, and
    // since when a send to the client has waited (none while none does); none when no rule
    // names it.
    static std::optional<Rank> rank(const SessionStatus::Snapshot& status,
                                    std::uint64_t receivedNow,
                                    std::optional<Instant> sendWaitingSince, Instant now);

    static constexpr std::chrono::seconds headGrace{3};
    static constexpr std::chrono::seconds stallGrace{2};
};

} // namespace meterly::proxy
