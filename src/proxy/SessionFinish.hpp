#pragma once

#include "proxy/ProxyError.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/SessionEnding.hpp"
#include "proxy/SessionState.hpp"

#include <cstdint>
#include <optional>

namespace meterly::proxy {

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

    static SessionFinish of(const SessionEnding& ending, SessionState state);

    friend bool operator==(const SessionFinish&, const SessionFinish&) = default;
};

} // namespace meterly::proxy
