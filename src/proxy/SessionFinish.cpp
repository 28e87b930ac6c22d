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

SessionEnding SessionEnding::endedBy(SessionEnd why) {
    switch (why) {
    case SessionEnd::timedOut:
        return {Reason::timedOut, ProxyFailure::timedOut, {}, Side::unknown};
    case SessionEnd::clientLeft:
        return {Reason::clientLeft, ProxyFailure::connectionClosed, {}, Side::client};
    case SessionEnd::evicted:
        return {Reason::evicted, ProxyFailure::cancelled, {}, Side::unknown};
    case SessionEnd::serverStopped:
        return {Reason::serverStopped, ProxyFailure::cancelled, {}, Side::unknown};
    }
    return {Reason::serverStopped, ProxyFailure::cancelled, {}, Side::unknown};
}

SessionFinish SessionFinish::of(const SessionEnding& ending, ExchangeStage stage) {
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
    switch (stage) {
    case ExchangeStage::starting:
        // The client's own connection failed: nobody is left to answer or to tell.
        return {};
    case ExchangeStage::ownReply:
        // Only a send waits here: a client that took none of the reply in time is named; one
        // that went away leaves nobody to tell.
        return failure == ProxyFailure::timedOut
                   ? logged(ProxyLogEvent::clientFailedWhile(Phase::sendingReply, failure), failure)
                   : SessionFinish{};
    case ExchangeStage::requestHead:
        return isGone(failure) ? SessionFinish{} : clientFault(failure);
    case ExchangeStage::upstream:
    case ExchangeStage::responseHead:
        return upstreamFault(failure);
    case ExchangeStage::requestBody:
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
    case ExchangeStage::responseHeld:
        // Nothing of the response has gone out: a body that breaks its coding at once becomes
        // the 502 in its place; for any other failure the head goes on and the close tells.
        if (failure == ProxyFailure::invalidFraming && ending.side != Side::client) {
            return upstreamFault(failure);
        }
        return {responseFailure(ending, failure), Reply::heldHead, failure, Close::atOnce};
    case ExchangeStage::response:
        return logged(responseFailure(ending, failure), failure);
    }
    return {};
}

} // namespace meterly::proxy
