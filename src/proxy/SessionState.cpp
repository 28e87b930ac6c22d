#include "proxy/SessionState.hpp"

namespace meterly::proxy {

std::string_view describe(SessionState state) {
    switch (state) {
    case SessionState::starting:
        return "starting";
    case SessionState::idle:
        return "idle";
    case SessionState::readingHead:
        return "reading a head";
    case SessionState::checkingBody:
        return "checking the request body";
    case SessionState::connecting:
        return "connecting upstream";
    case SessionState::sendingBody:
        return "sending the request body";
    case SessionState::awaitingResponse:
        return "waiting for the response";
    case SessionState::responseHeld:
        return "holding the response head";
    case SessionState::relaying:
        return "relaying the response";
    case SessionState::sendingReply:
        return "sending a reply";
    case SessionState::closingInStages:
        return "closing in stages";
    case SessionState::ended:
        return "ended";
    }
    return "unknown";
}

bool canMove(SessionState current, SessionState next) {
    if (next == SessionState::idle) {
        // The one cycle: a request answered on a connection that stays open. A session that has
        // begun to close never takes another request.
        return current < SessionState::closingInStages;
    }
    return next > current;
}

} // namespace meterly::proxy
