#include "proxy/SessionFinish.hpp"

namespace meterly::proxy {

namespace {

using Phase = ProxyLogEvent::Phase;
using Side = SessionEnding::Side;

// The client went away or the work was cancelled: nobody is left to answer.
bool isGone(ProxyFailure failure) {
    return failure == ProxyFailure::connectionClosed || failure == ProxyFailure::cancelled;
}

SessionFinish clientFault(ProxyFailure failure) {
    return {ProxyLogEvent::clientError(failure), SessionFinish::Reply::badRequest, failure,
            SessionFinish::Close::staged};
}

SessionFinish upstreamFault(ProxyFailure failure) {
    return {ProxyLogEvent::upstreamFailed(failure), SessionFinish::Reply::gatewayError, failure,
            SessionFinish::Close::staged};
}

// A failure that leaves no reply to make: only its line, and the close.
SessionFinish logged(ProxyLogEvent event, ProxyFailure failure) {
    return {event, SessionFinish::Reply::none, failure, SessionFinish::Close::atOnce};
}

// Once the response head is ready, a failure is said by the close alone; the line names the side
// that failed (the upstream's, when the exchange cannot tell: a time-out while the body came).
ProxyLogEvent responseFailure(const SessionEnding& ending, ProxyFailure failure) {
    return ending.side == Side::client
               ? ProxyLogEvent::clientFailedWhile(Phase::relayingResponse, failure)
               : ProxyLogEvent::upstreamFailedWhile(Phase::relayingResponse, failure);
}

} // namespace

SessionEnding SessionEnding::endedBy(Reason why) {
    switch (why) {
    case Reason::timedOut:
        return {why, ProxyFailure::timedOut, {}, Side::unknown};
    case Reason::clientLeft:
        return {why, ProxyFailure::connectionClosed, {}, Side::client};
    case Reason::evicted:
    case Reason::serverStopped:
    case Reason::served:
    case Reason::failed:
    case Reason::refused:
    case Reason::rejected:
        break;
    }
    return {why, ProxyFailure::cancelled, {}, Side::unknown};
}

SessionFinish SessionFinish::of(const SessionEnding& ending, SessionState state) {
    using Reason = SessionEnding::Reason;
    switch (ending.reason) {
    case Reason::served:
        // The last response went out whole; a request may still be coming behind it.
        return {{}, Reply::none, ProxyFailure::other, Close::staged};
    case Reason::clientLeft:
        return logged(ProxyLogEvent::clientFailedWhile(Phase::waitingForResponse, ending.failure),
                      ending.failure);
    case Reason::evicted:
    case Reason::serverStopped:
        return {};
    case Reason::rejected:
        return logged(ProxyLogEvent::clientRejectedAtCapacity(), ProxyFailure::other);
    case Reason::refused:
        return {ProxyLogEvent::clientRefused(*ending.refusal), Reply::refusal, ProxyFailure::other,
                Close::staged};
    case Reason::failed:
    case Reason::timedOut:
        break;
    }
    const ProxyFailure failure =
        ending.reason == Reason::timedOut ? ProxyFailure::timedOut : ending.failure;
    switch (state) {
    case SessionState::starting:
    case SessionState::closingInStages:
    case SessionState::ended:
        // The client's own connection failed, or the last reply is out already: nobody is left
        // to answer or to tell.
        return {};
    case SessionState::sendingReply:
        // Only a send waits here: a client that took none of the reply in time is named; one
        // that went away leaves nobody to tell.
        return failure == ProxyFailure::timedOut
                   ? logged(ProxyLogEvent::clientFailedWhile(Phase::sendingReply, failure), failure)
                   : SessionFinish{};
    case SessionState::idle:
    case SessionState::readingHead:
        return isGone(failure) ? SessionFinish{} : clientFault(failure);
    case SessionState::awaitingResponse:
        if (ending.side == Side::client) {
            // An interim response could not go on to the client.
            return logged(ProxyLogEvent::clientFailedWhile(Phase::relayingResponse, failure),
                          failure);
        }
        return upstreamFault(failure);
    case SessionState::connecting:
        return upstreamFault(failure);
    case SessionState::checkingBody:
    case SessionState::sendingBody:
        if (ending.side == Side::upstream) {
            return upstreamFault(failure);
        }
        if (isGone(failure)) {
            return logged(ProxyLogEvent::clientFailedWhile(Phase::sendingRequestBody, failure),
                          failure);
        }
        // A body that breaks its own chunked coding is the client's fault; a time-out while it
        // came is told as the gateway's.
        return failure == ProxyFailure::invalidFraming ? clientFault(failure)
                                                       : upstreamFault(failure);
    case SessionState::responseHeld:
        // Nothing of the response has gone out: a body that breaks its coding at once becomes
        // the 502 in its place; for any other failure the head goes on and the close tells.
        if (failure == ProxyFailure::invalidFraming && ending.side != Side::client) {
            return upstreamFault(failure);
        }
        return {responseFailure(ending, failure), Reply::heldHead, failure, Close::atOnce};
    case SessionState::relaying:
        return logged(responseFailure(ending, failure), failure);
    }
    return {};
}

} // namespace meterly::proxy
