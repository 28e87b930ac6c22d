#pragma once

#include "proxy/ProxyFailure.hpp"
#include "proxy/RequestRefusal.hpp"

#include <cstdint>
#include <optional>

namespace meterly::proxy {

// How a client session ended: its own work's result, or the reason it was ended from outside
// (its deadline, the client leaving while it waited, an eviction, the server's stop). One
// vocabulary for every end, whoever brings it about.
struct SessionEnding {
    enum class Reason : std::uint8_t {
        // Served; the connection ends as keep-alive says.
        served,
        // The work failed with `failure`.
        failed,
        // The request was refused for `refusal`.
        refused,
        // The deadline passed.
        timedOut,
        // Ended from outside: the client left while the session waited on the upstream, the
        // registry evicted the session, the server stopped.
        clientLeft,
        evicted,
        serverStopped,
        // Turned away at the connection cap before a session began.
        rejected,
    };

    // Which connection failed, where the exchange can tell.
    enum class Side : std::uint8_t { unknown, client, upstream };

    Reason reason = Reason::served;
    ProxyFailure failure = ProxyFailure::other;
    std::optional<RequestRefusal> refusal;
    Side side = Side::unknown;

    static SessionEnding failedWith(ProxyFailure failure, Side side = Side::unknown) {
        return {Reason::failed, failure, {}, side};
    }
    static SessionEnding refusedFor(RequestRefusal refusal) {
        return {Reason::refused, ProxyFailure::other, refusal, Side::unknown};
    }
    // An end brought about from outside the session's work (see SessionWatchdog).
    static SessionEnding endedBy(Reason why);
    static SessionEnding turnedAway() { return {Reason::rejected, ProxyFailure::other, {}, {}}; }
};

} // namespace meterly::proxy
