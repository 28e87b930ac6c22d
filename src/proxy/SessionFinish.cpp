#include "proxy/SessionFinish.hpp"

namespace meterly::proxy {

namespace {

// The client went away or the work was cancelled: nobody is left to answer.
bool isGone(ProxyFailure failure) {
    return failure == ProxyFailure::connectionClosed || failure == ProxyFailure::cancelled;
}

SessionFinish clientFault(ProxyFailure failure) {
    return {ProxyLogEvent::clientError(failure), SessionFinish::Reply::badRequest, failure};
}

SessionFinish upstreamFault(ProxyFailure failure) {
    return {ProxyLogEvent::upstreamFailed(failure), SessionFinish::Reply::gatewayError, failure};
}

} // namespace

SessionEnding SessionEnding::endedBy(SessionEnd why) {
    switch (why) {
    case SessionEnd::timedOut:
        return {Reason::timedOut, ProxyFailure::timedOut, {}};
    case SessionEnd::clientLeft:
        return {Reason::clientLeft, ProxyFailure::cancelled, {}};
    case SessionEnd::evicted:
        return {Reason::evicted, ProxyFailure::cancelled, {}};
    case SessionEnd::serverStopped:
        return {Reason::serverStopped, ProxyFailure::cancelled, {}};
    }
    return {Reason::serverStopped, ProxyFailure::cancelled, {}};
}

SessionFinish SessionFinish::of(const SessionEnding& ending, ExchangeStage stage) {
    using Reason = SessionEnding::Reason;
    switch (ending.reason) {
    case Reason::served:
    case Reason::clientLeft:
    case Reason::evicted:
    case Reason::serverStopped:
        return {};
    case Reason::refused:
        return {ProxyLogEvent::clientRefused(*ending.refusal), Reply::refusal, ProxyFailure::other};
    case Reason::failed:
    case Reason::timedOut:
        break;
    }
    const ProxyFailure failure =
        ending.reason == Reason::timedOut ? ProxyFailure::timedOut : ending.failure;
    switch (stage) {
    case ExchangeStage::starting:
    case ExchangeStage::ownReply:
    case ExchangeStage::response:
        return {};
    case ExchangeStage::requestHead:
        return isGone(failure) ? SessionFinish{} : clientFault(failure);
    case ExchangeStage::upstream:
    case ExchangeStage::responseHead:
        return upstreamFault(failure);
    case ExchangeStage::requestBody:
        if (isGone(failure)) {
            return {};
        }
        // A body that breaks its own chunked coding is the client's fault.
        return failure == ProxyFailure::invalidFraming ? clientFault(failure)
                                                       : upstreamFault(failure);
    case ExchangeStage::responseHeld:
        // Nothing of the response has gone out: a body that breaks its coding at once becomes
        // the 502 in its place; for any other failure the head goes on and the close tells.
        return failure == ProxyFailure::invalidFraming
                   ? upstreamFault(failure)
                   : SessionFinish{{}, Reply::heldHead, failure};
    }
    return {};
}

} // namespace meterly::proxy
