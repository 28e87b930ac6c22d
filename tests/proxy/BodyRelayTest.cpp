/*
 * Checks BodyRelay::relay, which copies one body from an HTTPStreamReader to a sink according to
 * its BodyFraming and leaves everything after the body in the reader. RelayFixture feeds a
 * scripted FakeSource into the reader and records each send in a FakeSink. relay runs the relay to
 * its end under the session deadline, relayError catches the ProxyError it throws, and rest drains
 * what the reader still holds. The tests cover how a body is split into sends, how pieces are
 * forwarded as they arrive, trailer filtering, and errors that must pass through unchanged.
 */
#include "proxy/BodyRelay.hpp"

#include "FakeByteStreams.hpp"
#include "support/ExpectError.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace meterly::proxy {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeSink;
using testing::FakeSource;
using testing::runToEnd;
using testing::text;
using testing::watched;

struct RelayFixture {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    SessionDeadline deadline;
    // Members are initialised in declaration order, so source and deadline must stay above the
    // reader that is built from them.
    HTTPStreamReader reader{source, deadline, 5ms};
    FakeSink sink;

    void relay(BodyFraming framing, std::size_t chunkSize = 32768) {
        runToEnd(watched(deadline, BodyRelay::relay(framing, reader, sink, chunkSize)));
    }
    // nullopt when the relay succeeded.
    std::optional<ProxyError> relayError(BodyFraming framing, std::size_t chunkSize = 32768) {
        return meterly::testing::thrown<ProxyError>([&] { relay(framing, chunkSize); });
    }
    // What the reader holds after the relay, up to the end of the stream.
    std::string rest() {
        std::string all;
        // Reads in pieces of up to 1024 bytes until the reader reports the end of the stream.
        while (auto piece = runToEnd(reader.nextBodyBytes(1024))) {
            all += text(*piece);
        }
        return all;
    }
};

TEST(BodyRelayTest, LengthStopsAtTheLastByteOfTheBody) {
    RelayFixture f;
    f.source->then("0123456789GET / HTTP/1.1\r\n\r\n");
    f.relay(BodyFraming::contentLength(10));
    EXPECT_EQ(f.sink.all(), "0123456789");
    // The next request's head, which arrived in the same receive as the body, stays in the reader
    // for the caller.
    EXPECT_EQ(f.rest(), "GET / HTTP/1.1\r\n\r\n");
}

TEST(BodyRelayTest, LengthIsSentInPiecesOfAtMostTheChunkSize) {
    RelayFixture f;
    f.source->then(std::string(70, 'a'));
    f.relay(BodyFraming::contentLength(70), 32);
    // 70 bytes with a chunk size of 32 go out as 32 + 32 + 6.
    EXPECT_THAT(f.sink.sizes(), ElementsAre(32, 32, 6));

    // Each piece goes out as it arrives, however small.
    RelayFixture g;
    g.source->then("a").then("").then("bc").then("d");
    g.relay(BodyFraming::contentLength(4));
    // The empty receive produces no send. Each non-empty piece is sent at once rather than
    // gathered up to the length.
    EXPECT_THAT(g.sink.sizes(), ElementsAre(1, 2, 1));
}

TEST(BodyRelayTest, PeerClosingInsideABody) {
    RelayFixture length;
    length.source->then("0123");
    EXPECT_EQ(length.relayError(BodyFraming::contentLength(10)), ProxyError::peerClosed());
    // What arrived before the close has already been forwarded. The error comes after it and does
    // not withdraw it.
    EXPECT_EQ(length.sink.all(), "0123");

    RelayFixture chunked;
    chunked.source->then("5\r\nhel");
    EXPECT_EQ(chunked.relayError(BodyFraming::chunked()), ProxyError::peerClosed());
    EXPECT_EQ(chunked.sink.all(), "5\r\nhel");
}

TEST(BodyRelayTest, ChunkedBodyIsForwardedUnchangedAndTheRestGoesBack) {
    const std::string body = "5;ext=1\r\nhello\r\n3\r\nabc\r\n0\r\nX-Sum: 9\r\nExpires: 0\r\n\r\n";
    RelayFixture f;
    // The first piece is 12 bytes, ending inside the first chunk's data. The second piece holds
    // the rest of the body followed by the next response's head.
    f.source->then(body.substr(0, 12)).then(body.substr(12) + "HTTP/1.1 200 OK\r\n\r\n");
    f.relay(BodyFraming::chunked());
    EXPECT_EQ(f.sink.all(), body);
    // The chunks as they came, then the trailer section once it is whole.
    EXPECT_EQ(f.sink.sends().size(), 3U);
    // The chunk extension is kept as written. The trailer goes out in a send of its own only once
    // its closing empty line has arrived.
    EXPECT_EQ(asText(f.sink.sends().back()), "X-Sum: 9\r\nExpires: 0\r\n\r\n");
    EXPECT_EQ(f.rest(), "HTTP/1.1 200 OK\r\n\r\n");

    // One byte at a time: every byte of the chunks is forwarded on its own, none is held back.
    RelayFixture g;
    for (char c : body) {
        g.source->then(std::string_view(&c, 1));
    }
    g.relay(BodyFraming::chunked());
    EXPECT_EQ(g.sink.all(), body);
    // Each byte before the trailer goes out on its own, and the trailer adds one more send.
    EXPECT_EQ(g.sink.sends().size(), body.find("X-Sum") + 1);
}

TEST(BodyRelayTest, TrailerFieldsThatFrameOrRouteNeverPass) {
    // Whatever direction the body goes, a trailer never tells the next hop a framing, a host or
    // anything of one connection that its head did not.
    const std::string chunks = "3\r\nabc\r\n0\r\n";
    RelayFixture f;
    f.source->then(chunks + "Host: evil.example\r\nX-Sum: 9\r\ncontent-length: 5\r\n" +
                   "Transfer-Encoding: chunked\r\nConnection: close\r\nTE: trailers\r\n" +
                   "Trailer: X-Sum\r\nProxy-Status: x\r\nKeep-Alive: 1\r\nUpgrade: h2c\r\n" +
                   "X-Last: 1\r\n\r\nnext");
    f.relay(BodyFraming::chunked());
    // Host, the framing fields (whatever their case), the connection-level fields, Trailer and
    // Proxy-Status are dropped. X-Sum and X-Last pass in their original order.
    EXPECT_EQ(f.sink.all(), chunks + "X-Sum: 9\r\nX-Last: 1\r\n\r\n");
    EXPECT_EQ(f.rest(), "next");

    // A trailer section without end is not held without bound.
    RelayFixture g;
    g.source->then(chunks);
    // Each line is 7 + 1000 + 2 = 1009 bytes, so 80 lines come to 80720 bytes of trailer with no
    // end.
    const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
    for (int i = 0; i < 80; ++i) {
        g.source->then(line);
    }
    EXPECT_EQ(g.relayError(BodyFraming::chunked()), ProxyError::invalidFraming());
    // The chunks went out before the trailer began. None of the trailer is sent once it proves too
    // long.
    EXPECT_EQ(g.sink.all(), chunks);
}

TEST(BodyRelayTest, BrokenChunkedPieceIsNotSent) {
    RelayFixture f;
    // After the five data bytes the relay expects CRLF but finds "X". The second piece is refused
    // whole: not even its "lo" reaches the sink.
    f.source->then("5\r\nhel").then("loX\r\n0\r\n\r\n");
    EXPECT_EQ(f.relayError(BodyFraming::chunked()), ProxyError::invalidFraming());
    EXPECT_EQ(f.sink.all(), "5\r\nhel");
}

TEST(BodyRelayTest, UntilCloseRunsToTheEndOfTheStream) {
    RelayFixture f;
    f.source->then("ab").then("cd");
    f.relay(BodyFraming::untilClose());
    EXPECT_THAT(f.sink.sizes(), ElementsAre(2, 2));

    RelayFixture closed;
    // A source that closes at once ends the body empty, with no send and no error.
    closed.relay(BodyFraming::untilClose());
    EXPECT_TRUE(closed.sink.sends().empty());
}

TEST(BodyRelayTest, NoBodyReadsNothing) {
    for (const auto framing :
         {BodyFraming::none(), BodyFraming::contentLength(0), BodyFraming::contentLength(-5)}) {
        RelayFixture f;
        f.source->then("GET / HTTP/1.1\r\n\r\n");
        f.relay(framing);
        EXPECT_TRUE(f.sink.sends().empty()) << framing;
        EXPECT_EQ(f.source->receives(), 0) << framing;
    }
}

TEST(BodyRelayTest, FailuresPassUnchanged) {
    RelayFixture sendFails;
    sendFails.source->then("abc").then("def");
    sendFails.sink.failAt(1);
    // The sink's network error is rethrown as it is, not turned into a framing error.
    EXPECT_EQ(sendFails.relayError(BodyFraming::contentLength(6)),
              ProxyError::network(ProxyFailure::connectionClosed));

    RelayFixture silent;
    silent.source->then("xy").then(FakeSource::Silence{});
    // "xy" is no valid chunk-size line, so the framing error is raised before the relay waits on
    // the silence.
    EXPECT_EQ(silent.relayError(BodyFraming::chunked()), ProxyError::invalidFraming());

    RelayFixture stalled;
    stalled.source->then("2\r\nab").then(FakeSource::Silence{});
    // After a valid "2" chunk header the relay waits for more bytes, and the silence ends in
    // timedOut instead.
    EXPECT_EQ(stalled.relayError(BodyFraming::chunked()), ProxyError::timedOut());

    RelayFixture receiveFails;
    receiveFails.source->then(ProxyError::network(ProxyFailure::tlsFailure));
    EXPECT_EQ(receiveFails.relayError(BodyFraming::untilClose()),
              ProxyError::network(ProxyFailure::tlsFailure));
}

TEST(BodyRelayTest, ZeroChunkSizeStillMovesTheBody) {
    RelayFixture f;
    f.source->then("abc");
    // A chunk size of zero still forwards the whole three-byte body.
    f.relay(BodyFraming::contentLength(3), 0);
    EXPECT_EQ(f.sink.all(), "abc");
}

} // namespace
} // namespace meterly::proxy
