#include "proxy/SessionFinish.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace meterly::proxy {

// A failing row names its enums by their cases, not by their numbers (the state by the words the
// closing log line uses): in its trace, and in the test framework's printing (PrintTo, declared in
// the enums' own namespace, where the framework looks for it; kept to this file).
static const char* caseName(SessionEnding::Reason reason) {
    using Reason = SessionEnding::Reason;
    switch (reason) {
    case Reason::served:
        return "served";
    case Reason::failed:
        return "failed";
    case Reason::refused:
        return "refused";
    case Reason::timedOut:
        return "timedOut";
    case Reason::clientLeft:
        return "clientLeft";
    case Reason::evicted:
        return "evicted";
    case Reason::serverStopped:
        return "serverStopped";
    case Reason::rejected:
        return "rejected";
    }
    return "?";
}

static const char* caseName(SessionEnding::Side side) {
    switch (side) {
    case SessionEnding::Side::unknown:
        return "unknown";
    case SessionEnding::Side::client:
        return "client";
    case SessionEnding::Side::upstream:
        return "upstream";
    }
    return "?";
}

static const char* caseName(SessionFinish::Reply reply) {
    using Reply = SessionFinish::Reply;
    switch (reply) {
    case Reply::none:
        return "none";
    case Reply::badRequest:
        return "badRequest";
    case Reply::refusal:
        return "refusal";
    case Reply::gatewayError:
        return "gatewayError";
    case Reply::heldHead:
        return "heldHead";
    }
    return "?";
}

static const char* caseName(SessionFinish::Close close) {
    return close == SessionFinish::Close::atOnce ? "atOnce" : "staged";
}

static void PrintTo(SessionFinish::Reply reply, std::ostream* out) {
    *out << caseName(reply);
}
static void PrintTo(SessionFinish::Close close, std::ostream* out) {
    *out << caseName(close);
}

namespace {

using Reply = SessionFinish::Reply;
using Reason = SessionEnding::Reason;
using Stage = SessionState;

// Every way a session ends, against how far its exchange got: the log line, the reply and how the
// connection closes. Every failure and time-out names its cause, after the response head too.
TEST(SessionFinishTest, OneTableDecidesHowEverySessionEnds) {
    using Close = SessionFinish::Close;
    using Side = SessionEnding::Side;
    struct Row {
        SessionEnding ending;
        Stage stage;
        std::string log; // empty: none
        Reply reply;
        Close close;
    };
    const auto failed = [](ProxyFailure failure, Side side = Side::unknown) {
        return SessionEnding::failedWith(failure, side);
    };
    const auto closed = failed(ProxyFailure::connectionClosed);
    const auto cancelled = failed(ProxyFailure::cancelled);
    const auto malformed = failed(ProxyFailure::malformedMessage);
    const auto refused = failed(ProxyFailure::connectionRefused);
    const SessionEnding deadline = SessionEnding::endedBy(SessionEnding::Reason::timedOut);
    // The deadline passed while a send to the client waited.
    SessionEnding unreadSend = deadline;
    unreadSend.side = Side::client;
    const auto clientClosed = failed(ProxyFailure::connectionClosed, Side::client);
    const auto upstreamClosed = failed(ProxyFailure::connectionClosed, Side::upstream);
    const auto upstreamFraming = failed(ProxyFailure::invalidFraming, Side::upstream);
    const auto clientFraming = failed(ProxyFailure::invalidFraming, Side::client);
    const Row rows[] = {
        // Served: the close is staged, since a request may be on its way behind the last one.
        {{}, Stage::readingHead, "", Reply::none, Close::staged},
        // Ended from outside while waiting: the client that left is named; an eviction and
        // the server's stop are no failures.
        {SessionEnding::endedBy(SessionEnding::Reason::clientLeft), Stage::awaitingResponse,
         "client error while waiting for the response: connection closed early", Reply::none,
         Close::atOnce},
        {SessionEnding::endedBy(SessionEnding::Reason::evicted), Stage::readingHead, "",
         Reply::none, Close::atOnce},
        {SessionEnding::endedBy(SessionEnding::Reason::serverStopped), Stage::relaying, "",
         Reply::none, Close::atOnce},
        // Turned away at the cap: no reply.
        {SessionEnding::turnedAway(), Stage::starting, "client rejected: connection cap reached",
         Reply::none, Close::atOnce},
        // A refused request.
        {SessionEnding::refusedFor(RequestRefusal::fromWebPage), Stage::sendingReply,
         "client refused: request from a web page", Reply::refusal, Close::staged},
        {SessionEnding::refusedFor(RequestRefusal::tunnel), Stage::sendingReply,
         "client refused: CONNECT is not supported", Reply::refusal, Close::staged},
        // The client's own connection failing to start or to take the proxy's own reply.
        {closed, Stage::starting, "", Reply::none, Close::atOnce},
        {closed, Stage::sendingReply, "", Reply::none, Close::atOnce},
        {unreadSend, Stage::sendingReply, "client error while sending the reply: timed out",
         Reply::none, Close::atOnce},
        // The request head: a client that went away is dropped quietly, the rest is a 400.
        {closed, Stage::readingHead, "", Reply::none, Close::atOnce},
        {cancelled, Stage::readingHead, "", Reply::none, Close::atOnce},
        {malformed, Stage::readingHead, "client error: malformed HTTP message", Reply::badRequest,
         Close::staged},
        {deadline, Stage::readingHead, "client error: timed out", Reply::badRequest, Close::staged},
        // Connecting upstream and sending the head: a gateway error, whatever the failure.
        {refused, Stage::connecting, "upstream failed: connection refused", Reply::gatewayError,
         Close::staged},
        {deadline, Stage::connecting, "upstream failed: timed out", Reply::gatewayError,
         Close::staged},
        // The request body: a client gone is named, broken coding is the client's, the
        // upstream's failures and time-outs are the gateway's.
        {clientClosed, Stage::sendingBody,
         "client error while sending the request body: connection closed early", Reply::none,
         Close::atOnce},
        {clientFraming, Stage::sendingBody, "client error: invalid message framing",
         Reply::badRequest, Close::staged},
        {upstreamClosed, Stage::sendingBody, "upstream failed: connection closed early",
         Reply::gatewayError, Close::staged},
        {deadline, Stage::sendingBody, "upstream failed: timed out", Reply::gatewayError,
         Close::staged},
        // The response head.
        {closed, Stage::awaitingResponse, "upstream failed: connection closed early",
         Reply::gatewayError, Close::staged},
        {malformed, Stage::awaitingResponse, "upstream failed: malformed HTTP message",
         Reply::gatewayError, Close::staged},
        // A held response head: broken coding becomes the 502, anything else lets it go alone
        // and names the side that failed.
        {upstreamFraming, Stage::responseHeld, "upstream failed: invalid message framing",
         Reply::gatewayError, Close::staged},
        {upstreamClosed, Stage::responseHeld,
         "upstream failed while relaying the response: connection closed early", Reply::heldHead,
         Close::atOnce},
        {clientClosed, Stage::responseHeld,
         "client error while relaying the response: connection closed early", Reply::heldHead,
         Close::atOnce},
        // Once the head has gone out, only the close is left, and the line that says why.
        {upstreamFraming, Stage::relaying,
         "upstream failed while relaying the response: invalid message framing", Reply::none,
         Close::atOnce},
        {upstreamClosed, Stage::relaying,
         "upstream failed while relaying the response: connection closed early", Reply::none,
         Close::atOnce},
        {deadline, Stage::relaying, "upstream failed while relaying the response: timed out",
         Reply::none, Close::atOnce},
        {clientClosed, Stage::relaying,
         "client error while relaying the response: connection closed early", Reply::none,
         Close::atOnce},
        {unreadSend, Stage::relaying, "client error while relaying the response: timed out",
         Reply::none, Close::atOnce},
    };
    for (const auto& row : rows) {
        const auto decided = SessionFinish::of(row.ending, row.stage);
        SCOPED_TRACE(::testing::Message()
                     << "reason " << caseName(row.ending.reason) << " failure "
                     << row.ending.failure << " side " << caseName(row.ending.side) << " stage "
                     << describe(row.stage));
        EXPECT_EQ(decided.log ? decided.log->description() : "", row.log);
        EXPECT_EQ(decided.reply, row.reply);
        EXPECT_EQ(decided.close, row.close);
        if (row.reply == Reply::badRequest || row.reply == Reply::gatewayError) {
            EXPECT_EQ(decided.failure, row.ending.reason == Reason::timedOut
                                           ? ProxyFailure::timedOut
                                           : row.ending.failure);
        }
    }
}

} // namespace
} // namespace meterly::proxy
