#pragma once

#include <cstdint>
#include <string_view>

namespace meterly::proxy {

// Where a client session stands. The states are listed in the order a request passes them; a
// session moves only forward through them, with one way back: once a request has been answered
// and the connection stays open, the session is idle again and the next request starts over.
// Interim responses (1xx) are relayed while the session still awaits the final response head.
enum class SessionState : std::uint8_t {
    // The client connection is being made ready.
    starting,
    // Waiting for the first byte of a request head (between two requests, or since the accept).
    idle,
    // A request head has begun and is not complete yet.
    readingHead,
    // The head is read; the first bytes of its body are checked before the upstream hears of it.
    checkingBody,
    // Connecting upstream or sending the request head there.
    connecting,
    // Relaying the request body upstream.
    sendingBody,
    // Waiting for the upstream's response head (interim responses pass on meanwhile).
    awaitingResponse,
    // The response head is ready and held until the first bytes of its body leave with it.
    responseHeld,
    // The response body is being relayed to the client.
    relaying,
    // A reply of the proxy's own is going to the client (health, status, an error reply).
    sendingReply,
    // The last reply is out: the proxy reads and drops what the client still sends, then closes.
    closingInStages,
    // Closed.
    ended,
};

// "reading a head" and the like, for the log.
std::string_view describe(SessionState state);

// Whether `next` may follow `current`: a later state, or idle again after an answered request.
bool canMove(SessionState current, SessionState next);

} // namespace meterly::proxy
