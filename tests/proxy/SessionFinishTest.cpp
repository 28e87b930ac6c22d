#include "proxy/SessionFinish.hpp"

#include <gtest/gtest.h>
#include <string>

namespace meterly::proxy {
namespace {

using Reply = SessionFinish::Reply;
using Reason = SessionEnding::Reason;
using Stage = ExchangeStage;

// Every way a session ends, against how far its exchange got: the log line and the reply.
TEST(SessionFinishTest, OneTableDecidesHowEverySessionEnds) {
    struct Row {
        SessionEnding ending;
        Stage stage;
        std::string log; // empty: none
        Reply reply;
    };
    const auto failed = SessionEnding::failedWith;
    const auto closed = failed(ProxyFailure::connectionClosed);
    const auto cancelled = failed(ProxyFailure::cancelled);
    const auto malformed = failed(ProxyFailure::malformedMessage);
    const auto framing = failed(ProxyFailure::invalidFraming);
    const auto refused = failed(ProxyFailure::connectionRefused);
    const SessionEnding deadline = SessionEnding::endedBy(SessionEnd::timedOut);
    const Row rows[] = {
        // Served, or ended from outside: nothing is said.
        {{}, Stage::requestHead, "", Reply::none},
        {SessionEnding::endedBy(SessionEnd::clientLeft), Stage::responseHead, "", Reply::none},
        {SessionEnding::endedBy(SessionEnd::evicted), Stage::requestHead, "", Reply::none},
        {SessionEnding::endedBy(SessionEnd::serverStopped), Stage::response, "", Reply::none},
        // A refused request.
        {SessionEnding::refusedFor(RequestRefusal::fromWebPage), Stage::ownReply,
         "client refused: request from a web page", Reply::refusal},
        // Starting the client connection, and the proxy's own replies: nothing is said.
        {closed, Stage::starting, "", Reply::none},
        {closed, Stage::ownReply, "", Reply::none},
        // The request head: a client that went away is dropped quietly, the rest is a 400.
        {closed, Stage::requestHead, "", Reply::none},
        {cancelled, Stage::requestHead, "", Reply::none},
        {malformed, Stage::requestHead, "client error: malformed HTTP message", Reply::badRequest},
        {deadline, Stage::requestHead, "client error: timed out", Reply::badRequest},
        // Connecting upstream and sending the head: a gateway error, whatever the failure.
        {refused, Stage::upstream, "upstream failed: connection refused", Reply::gatewayError},
        {deadline, Stage::upstream, "upstream failed: timed out", Reply::gatewayError},
        // The request body: gone quietly, broken coding is the client's, the rest the upstream's.
        {closed, Stage::requestBody, "", Reply::none},
        {framing, Stage::requestBody, "client error: invalid message framing", Reply::badRequest},
        {deadline, Stage::requestBody, "upstream failed: timed out", Reply::gatewayError},
        // The response head.
        {closed, Stage::responseHead, "upstream failed: connection closed early",
         Reply::gatewayError},
        {malformed, Stage::responseHead, "upstream failed: malformed HTTP message",
         Reply::gatewayError},
        // A held response head: broken coding becomes the 502, anything else lets it go alone.
        {framing, Stage::responseHeld, "upstream failed: invalid message framing",
         Reply::gatewayError},
        {closed, Stage::responseHeld, "", Reply::heldHead},
        // Once the head has gone out, only the close is left.
        {framing, Stage::response, "", Reply::none},
        {deadline, Stage::response, "", Reply::none},
    };
    for (const auto& row : rows) {
        const auto decided = SessionFinish::of(row.ending, row.stage);
        SCOPED_TRACE(::testing::Message()
                     << "reason " << static_cast<int>(row.ending.reason) << " failure "
                     << row.ending.failure << " stage " << static_cast<int>(row.stage));
        EXPECT_EQ(decided.log ? decided.log->description() : "", row.log);
        EXPECT_EQ(decided.reply, row.reply);
        if (row.reply == Reply::badRequest || row.reply == Reply::gatewayError) {
            EXPECT_EQ(decided.failure, row.ending.reason == Reason::timedOut
                                           ? ProxyFailure::timedOut
                                           : row.ending.failure);
        }
    }
}

} // namespace
} // namespace meterly::proxy
