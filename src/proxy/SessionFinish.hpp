#pragma once

#include "proxy/ProxyError.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/RequestRefusal.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <cstdint>
#include <optional>

namespace meterly::proxy {

// How far a client session's exchange got when the session ended.
enum class ExchangeStage : std::uint8_t {
    // Starting the client connection.
    starting,
    // Waiting for a request head, or reading one.
    requestHead,
    // Answering a request itself (health check, status).
    ownReply,
    // Connecting upstream or sending the request head there.
    upstream,
    // Checking the start of the request body or relaying it.
    requestBody,
    // Reading a response head from upstream.
    responseHead,
    // A response head is ready and held until the first bytes of its body leave with it.
    responseHeld,
    // The response head has gone to the client; its body is being relayed.
    response,
};

// How a client session ended: its own work's result, or the watchdog's reason.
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
    static SessionEnding endedBy(SessionEnd why);
    static SessionEnding turnedAway() { return {Reason::rejected, ProxyFailure::other, {}, {}}; }
};

// What the end of a session writes and logs before the connection closes, and how it closes: one
// table of how the session ended against how far its exchange got. Every failure and time-out
// has a line that names its cause, also once the response head has gone out.
struct SessionFinish {
    enum class Close : std::uint8_t {
        // The connection closes at once: the client has gone, or a response was cut short.
        atOnce,
        // The client may still be sending (the rest of a body it was refused, a request behind
        // the last one): the proxy stops sending and reads on for a while before it closes, so
        // that the client reads the reply instead of a reset.
        staged,
    };

    enum class Reply : std::uint8_t {
        none,
        // The fixed 400.
        badRequest,
        // The reply that the refusal names.
        refusal,
        // 504 for a time-out, else 502.
        gatewayError,
        // The response head that was held for its body, alone; the close tells the rest.
        heldHead,
    };

    std::optional<ProxyLogEvent> log;
    Reply reply = Reply::none;
    // The failure the reply and the log line name.
    ProxyFailure failure = ProxyFailure::other;
    Close close = Close::atOnce;

    static SessionFinish of(const SessionEnding& ending, ExchangeStage stage);

    friend bool operator==(const SessionFinish&, const SessionFinish&) = default;
};

} // namespace meterly::proxy
