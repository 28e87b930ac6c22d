/*
 * Tests the proxy's plain and TLS byte streams against real loopback sockets and a local TLS
 * server, covering handshake checks, bounded receives, the end of input, cancellation, deadlines,
 * lost races and large sends. Each test drives an io_context through run(), which spawns one
 * coroutine, runs the context until it has no work left, and restarts it so the same context can
 * run again. Plain streams come from the AcceptedStreamTest fixture, whose client socket is read
 * and written synchronously beside the coroutines. TLS streams come from UpstreamLink::outgoing,
 * with the trust store set through SSL_CERT_FILE. Shared helpers put the same sequence to both
 * kinds of stream, and the expectations show how they differ: a plain stream can still send once
 * receiving has ended, but a TLS stream cannot.
 */
#include "ConnectionTestAccess.hpp"
#include "FakeByteStreams.hpp"
#include "proxy/ClientConnection.hpp"
#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/SessionDeadline.hpp"
#include "proxy/UpstreamLink.hpp"
#include "support/ExpectError.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LocalTLSServer.hpp"
#include "support/ScopedEnvironment.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <thread>

namespace meterly::proxy {
namespace {

using meterly::testing::LocalTLSServer;
using meterly::testing::ScopedEnvironment;
using meterly::testing::UpstreamConnection;

// Returns only once the context has run out of work, so a timer or socket wait left pending makes
// it block until that work ends. result.get() rethrows any exception the coroutine ended with,
// which is how startFailure and the try blocks in the tests see a ProxyError.
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
    auto result = asio::co_spawn(io, std::move(work), asio::use_future);
    io.run();
    // Without restart() a later run() on the same context would return at once, because the
    // context stays stopped after running out of work.
    io.restart();
    return result.get();
}

// Answers every request with the same canned 200 response whose body is "hello", whatever the
// request held.
void echoHello(UpstreamConnection& connection, const meterly::testing::HTTPMessage&) {
    connection.write(meterly::testing::cannedResponse(200, "OK", {}, "hello"));
}

// Each call makes a fresh TLS context, and every test calls this only after its SSL_CERT_FILE
// scope is in place.
UpstreamEndpoint endpointFor(std::uint16_t port, std::string host = "localhost") {
    UpstreamEndpoint endpoint;
    endpoint.host = std::move(host);
    endpoint.port = port;
    endpoint.tlsContext = makeUpstreamTLSContext();
    return endpoint;
}

// nullopt when start() succeeded.
std::optional<ProxyError> startFailure(asio::io_context& io, std::shared_ptr<UpstreamLink> stream) {
    return meterly::testing::thrown<ProxyError>([&] {
        // The immediately invoked lambdas take the stream as a parameter rather than capturing it.
        // Coroutine parameters are copied into the coroutine frame, while a capture would live in
        // the temporary lambda object, which is destroyed as soon as the call returns.
        run(io, [](std::shared_ptr<UpstreamLink> s) -> asio::awaitable<void> {
            co_await s->start();
        }(std::move(stream)));
    });
}

TEST(ConnectionTest, TalksTLSWithServerNameAndALPNToATrustedServer) {
    LocalTLSServer server(echoHello);
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    // Connects once by name and once by address. Each pass uses a fresh context and a strand, and
    // the last argument of outgoing bounds each receive.
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        asio::io_context io;
        auto stream =
            UpstreamLink::outgoing(asio::make_strand(io), endpointFor(server.port(), host), 32768);
        const auto received =
            run(io, [](std::shared_ptr<UpstreamLink> s) -> asio::awaitable<std::string> {
                co_await s->start();
                co_await s->send(asBytes("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
                std::string all;
                // The response can arrive split across several receives, so the loop reads until
                // "hello" shows up or the stream ends.
                while (all.find("hello") == std::string::npos) {
                    auto bytes = co_await s->receive();
                    if (!bytes) {
                        break;
                    }
                    all += asText(*bytes);
                }
                // Closes the stream so the server sees the connection end before the next pass
                // connects.
                ConnectionTestAccess::cancel(*s);
                co_return all;
            }(stream));
        EXPECT_EQ(received, meterly::testing::cannedResponse(200, "OK", {}, "hello")) << host;
    }
    // An address is never sent as a server name.
    EXPECT_EQ(server.serverNames(), std::vector<std::string>{"localhost"});
    // Both connections, by name and by address, offered exactly one protocol, http/1.1.
    const std::vector<std::string> http11{"http/1.1"};
    EXPECT_EQ(server.offeredProtocols(), (std::vector{http11, http11}));
}

TEST(ConnectionTest, RefusesServersThatFailVerification) {
    // wrongName's certificate names only elsewhere.test. Trusting it still fails the handshake to
    // "localhost" because the name does not match.
    LocalTLSServer wrongName(echoHello, {"DNS:elsewhere.test"});
    LocalTLSServer trusted(echoHello);
    {
        ScopedEnvironment trust("SSL_CERT_FILE", wrongName.certificateFile().string());
        asio::io_context io;
        EXPECT_EQ(startFailure(io, UpstreamLink::outgoing(io.get_executor(),
                                                          endpointFor(wrongName.port()), 1024)),
                  ProxyError::network(ProxyFailure::tlsFailure));
    }
    {
        // A certificate the trust store does not hold.
        ScopedEnvironment trust("SSL_CERT_FILE", wrongName.certificateFile().string());
        // The store trusts only wrongName's certificate, so the trusted server's own certificate
        // is unknown and the handshake fails.
        asio::io_context io;
        EXPECT_EQ(startFailure(io, UpstreamLink::outgoing(io.get_executor(),
                                                          endpointFor(trusted.port()), 1024)),
                  ProxyError::network(ProxyFailure::tlsFailure));
    }
    // Neither server recorded a request, because start() fails before any bytes of HTTP could go
    // out.
    EXPECT_TRUE(wrongName.requests().empty());
    EXPECT_TRUE(trusted.requests().empty());
}

TEST(ConnectionTest, ConnectingToAClosedPortIsRefused) {
    // Held for the whole test, so that no other test process can start listening on it.
    meterly::testing::ReservedPort closed;
    asio::io_context io;
    EXPECT_EQ(startFailure(
                  io, UpstreamLink::outgoing(io.get_executor(), endpointFor(closed.port()), 1024)),
              ProxyError::network(ProxyFailure::connectionRefused));
}

// A receive that a session's deadline limits to `limit`.
asio::awaitable<std::optional<Bytes>> receiveWithin(std::shared_ptr<Connection> s,
                                                    ProxyDuration limit) {
    // A fresh deadline for each call lives in this coroutine's frame, so it cannot outlast the
    // receive it limits.
    SessionDeadline deadline;
    deadline.setLimit(limit);
    co_return co_await proxy::testing::watched(deadline, s->receive());
}

// Two receives limited to 5 ms on a silent stream, each by a deadline of its own: what each threw.
asio::awaitable<std::vector<ProxyError>> twoShortReceives(std::shared_ptr<Connection> s) {
    // The tests that use this expect timedOut and then cancelled. Once a deadline has ended one
    // receive, receiving on the stream stays ended, so the second receive fails as cancelled
    // rather than waiting out its own 5 ms.
    std::vector<ProxyError> seen;
    for (int i = 0; i < 2; ++i) {
        try {
            co_await receiveWithin(s, std::chrono::milliseconds(5));
        } catch (const ProxyError& error) {
            seen.push_back(error);
        }
    }
    co_return seen;
}

class AcceptedStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The blocking connect finishes before accept() because the listening socket's backlog
        // completes the TCP handshake, so SetUp needs no running io_context.
        client_.connect(acceptor_.local_endpoint());
        // Receives on the accepted stream are bounded to 8 bytes each, which the tests below rely
        // on for their piece counts.
        stream_ = ClientConnection::accepted(acceptor_.accept(), 8);
    }

    // Declared first because the acceptor and client are built on it, and members are destroyed in
    // reverse order, so they go before it.
    asio::io_context io_;
    // Port 0 lets the system pick a free loopback port. The client reads it back through
    // local_endpoint().
    asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
    asio::ip::tcp::socket client_{io_};
    std::shared_ptr<ClientConnection> stream_;
};

TEST_F(AcceptedStreamTest, ReceivesInBoundedPiecesThenTheEnd) {
    // Ten bytes against an 8-byte bound take at least two receives, for example 8 and then 2.
    asio::write(client_, asio::buffer(std::string("0123456789")));
    // Half-closing the client's side gives the stream its end of input, which a receive reports as
    // nullopt.
    client_.shutdown(asio::ip::tcp::socket::shutdown_send);
    const auto pieces = run(
        io_, [](std::shared_ptr<ClientConnection> s) -> asio::awaitable<std::vector<std::string>> {
            co_await s->start();
            std::vector<std::string> got;
            while (true) {
                auto bytes = co_await s->receive();
                if (!bytes) {
                    break;
                }
                got.emplace_back(asText(*bytes));
            }
            // The end stays the end.
            auto after = co_await s->receive();
            // A further receive after the end still returns nullopt rather than throwing or
            // waiting.
            EXPECT_EQ(after, std::nullopt);
            co_return got;
        }(stream_));
    std::string joined;
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.size(), 8U);
        joined += piece;
    }
    EXPECT_EQ(joined, "0123456789");
}

TEST_F(AcceptedStreamTest, CancelWakesAPendingReceiveAndFailsEveryLaterOperation) {
    asio::steady_timer later(io_);
    later.expires_after(std::chrono::milliseconds(1));
    // Fires 1 ms in, while the receive below is already waiting on the socket, so the cancel has a
    // pending operation to wake.
    later.async_wait([this](std::error_code) { ConnectionTestAccess::cancel(*stream_); });
    const auto failures = run(
        io_, [](std::shared_ptr<ClientConnection> s) -> asio::awaitable<std::vector<ProxyError>> {
            std::vector<ProxyError> got;
            try {
                co_await s->receive();
            } catch (const ProxyError& error) {
                got.push_back(error);
            }
            try {
                co_await s->send(asBytes("x"));
            } catch (const ProxyError& error) {
                got.push_back(error);
            }
            try {
                co_await s->start();
            } catch (const ProxyError& error) {
                got.push_back(error);
            }
            co_return got;
        }(stream_));
    EXPECT_EQ(failures, (std::vector{ProxyError::cancelled(), ProxyError::cancelled(),
                                     ProxyError::cancelled()}));
    // The peer sees the connection end.
    char byte;
    std::error_code error;
    client_.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
}

// How a stream took a cancellation that reached its receive after the receive's socket read had
// finished but before the receive went on: the cancellation finds no operation to end.
struct LateCancellation {
    // How the cancelled receive ended, and how a receive after it did: "cancelled", "bytes", "end",
    // "error" (another ProxyError) or the text of another exception.
    std::string receive;
    // Recorded by the second coroutine in the same words as receive, with "end" when that receive
    // returned nullopt.
    std::string nextReceive;
    bool sent = false; // whether a send after it went out
};

// The first coroutine's receive is bound to a cancellation slot so it can be cancelled from
// outside. The context is then stepped one handler at a time, only until that coroutine has begun,
// which leaves its read's completion queued but not yet run.
LateCancellation cancelAsTheReadCompletes(asio::io_context& io,
                                          const std::shared_ptr<Connection>& stream) {
    LateCancellation outcome;
    asio::cancellation_signal signal;
    // Set from inside the coroutine on its first resumption, so the stepping loop knows the
    // receive has been entered.
    bool started = false;
    asio::co_spawn(
        io,
        [](std::shared_ptr<Connection> s, bool& began) -> asio::awaitable<std::string> {
            began = true;
            try {
                co_await s->receive();
            } catch (const ProxyError& error) {
                co_return error == ProxyError::cancelled() ? "cancelled" : "error";
            } catch (const std::exception& other) {
                co_return std::string("exception: ") + other.what();
            }
            co_return "bytes";
        }(stream, started),
        asio::bind_cancellation_slot(signal.slot(),
                                     [&outcome](std::exception_ptr failure, std::string how) {
                                         // failure is set only for an exception the coroutine's
                                         // own catch blocks did not take, so a caught error
                                         // arrives as the how string.
                                         outcome.receive = failure ? "exception" : how;
                                     }));
    // The turn that starts the receive runs it up to its read, which finds its bytes at once and
    // queues its completion; the cancellation comes before that completion runs.
    while (!started && io.run_one() > 0) {
    }
    // Emitted between the read finishing and the receive resuming, which is the window the test is
    // about.
    signal.emit(asio::cancellation_type::terminal);
    // This run also runs the first coroutine's queued completion, so outcome.receive is filled by
    // the time it returns.
    std::tie(outcome.nextReceive, outcome.sent) =
        run(io, [](std::shared_ptr<Connection> s) -> asio::awaitable<std::pair<std::string, bool>> {
            std::string how = "end";
            try {
                // The limit only matters when the cancellation was lost.
                if (co_await receiveWithin(s, std::chrono::seconds(10))) {
                    how = "bytes";
                }
            } catch (const ProxyError& error) {
                how = error == ProxyError::cancelled() ? "cancelled" : "error";
            } catch (const std::exception& other) {
                how = std::string("exception: ") + other.what();
            }
            bool sent = true;
            try {
                co_await s->send(asBytes("last words"));
            } catch (const ProxyError&) {
                sent = false;
            }
            co_return std::pair{how, sent};
        }(stream));
    return outcome;
}

TEST_F(AcceptedStreamTest, ACancellationThatComesAsTheReadCompletesStillEndsReceiving) {
    struct Case {
        const char* name;
        // Each ready receive takes a full 8 bytes before the cancelled one.
        std::size_t readyReceives; // 8-byte receives before the cancelled one
    };
    // After a short read the next one is handed to the loop, which finds the bytes at once and
    // queues the completion; after 15 ready reads the next ready one yields to the executor.
    for (const Case& each :
         {Case{"a read handed to the loop", 0}, Case{"a yield after ready reads", 15}}) {
        SCOPED_TRACE(each.name);
        // Reassigning the client closes the previous case's socket. Reassigning stream_ drops the
        // previous stream, so each case starts on a new connection.
        client_ = asio::ip::tcp::socket(io_);
        client_.connect(acceptor_.local_endpoint());
        stream_ = ClientConnection::accepted(acceptor_.accept(), 8);
        if (each.readyReceives == 0) {
            // "ab" is shorter than the 8-byte bound, which makes the next read a fresh one handed
            // to the loop. The later "abc" is then waiting for it.
            asio::write(client_, asio::buffer(std::string("ab")));
            EXPECT_EQ(asText(run(io_, stream_->receive()).value()), "ab");
            asio::write(client_, asio::buffer(std::string("abc")));
        } else {
            // (15 + 1) * 8 = 128 bytes. The 15 receives below take 120 of them, leaving 8 ready
            // for the cancelled receive.
            asio::write(client_, asio::buffer(std::string((each.readyReceives + 1) * 8, 'x')));
            for (std::size_t i = 0; i < each.readyReceives; ++i) {
                run(io_, stream_->receive());
            }
        }
        const auto outcome = cancelAsTheReadCompletes(io_, stream_);
        EXPECT_EQ(outcome.receive, "cancelled");
        EXPECT_EQ(outcome.nextReceive, "cancelled");
        // On a plain stream, a cancelled receive leaves sending working.
        EXPECT_TRUE(outcome.sent);
    }
}

// Races one receive against a 1 ms timer that wins (nothing is ever sent), then reports how the
// stream takes a further receive and a send.
asio::awaitable<std::pair<bool, bool>> loseARace(std::shared_ptr<Connection> s) {
    using namespace asio::experimental::awaitable_operators;
    // The timer runs on this coroutine's own executor, so both sides of the race share one
    // executor.
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_after(std::chrono::milliseconds(1));
    // The || operator waits for whichever side finishes first and cancels the other. The receive
    // side swallows its ProxyError so that being cancelled does not turn into an exception from
    // the race.
    auto outcome = co_await ([](std::shared_ptr<Connection> inner) -> asio::awaitable<bool> {
        try {
            co_await inner->receive();
        } catch (const ProxyError&) {
        }
        co_return true;
    }(s) || deadline.async_wait(noThrow));
    // Index 1 is the timer's side, so this checks the timer won and the receive was the one
    // cancelled.
    EXPECT_EQ(outcome.index(), 1U);
    bool receiveFailed = false;
    try {
        co_await s->receive();
    } catch (const ProxyError& error) {
        // Counts only a cancelled failure. Any other ProxyError leaves receiveFailed false.
        receiveFailed = error == ProxyError::cancelled();
    }
    bool sent = true;
    try {
        co_await s->send(asBytes("last words"));
    } catch (const ProxyError& error) {
        EXPECT_EQ(error, ProxyError::cancelled());
        sent = false;
    }
    co_return std::pair{receiveFailed, sent};
}

TEST_F(AcceptedStreamTest, ALostRaceEndsReceivingButLeavesRoomForAReply) {
    const auto [receiveFailed, sent] = run(io_, loseARace(stream_));
    EXPECT_TRUE(receiveFailed);
    EXPECT_TRUE(sent);
    // "last words" is 10 characters, so a 10-byte read takes exactly the reply.
    std::string reply(10, '\0');
    asio::read(client_, asio::buffer(reply));
    EXPECT_EQ(reply, "last words");
}

TEST_F(AcceptedStreamTest, AReceiveGetsLateBytesThenItsDeadlineEndsItOnSilence) {
    // The bytes come only once the first receive is waiting for them.
    asio::steady_timer later(io_);
    later.expires_after(std::chrono::milliseconds(2));
    // Fires 2 ms in, while the first receive is already waiting under its one-hour deadline.
    later.async_wait([this](std::error_code) { asio::write(client_, asio::buffer("abc", 3)); });
    const auto [first, failures] =
        run(io_,
            [](std::shared_ptr<ClientConnection> s)
                -> asio::awaitable<std::pair<std::string, std::vector<ProxyError>>> {
                auto bytes = co_await receiveWithin(s, std::chrono::hours(1));
                const std::string got = bytes ? std::string(asText(*bytes)) : "end";
                std::vector<ProxyError> seen = co_await twoShortReceives(s);
                // On a plain stream, a send still goes out after two receives ended by deadlines.
                co_await s->send(asBytes("last words"));
                co_return std::pair{got, seen};
            }(stream_));
    // run() returning at all shows that no timer of the first receive's deadline was left behind.
    EXPECT_EQ(first, "abc");
    // The first short receive times out. The second finds receiving already ended and fails as
    // cancelled.
    EXPECT_EQ(failures, (std::vector{ProxyError::timedOut(), ProxyError::cancelled()}));
    std::string reply(10, '\0');
    asio::read(client_, asio::buffer(reply));
    EXPECT_EQ(reply, "last words");
}

// A wait for input that its owner lost interest in before the peer sent again stays on the
// socket, and the next receive waits on that one: it still gets the bytes and the end, the input
// goes to it rather than to the wait's function, and a deadline's time limit, a lost race and
// cancel() each still end it.
TEST_F(AcceptedStreamTest, AReceiveAfterAnInputWaitEndsAsAnyReceiveDoes) {
    enum class Then { bytesThenEnd, timeLimit, lostRace, cancel };
    for (const Then then : {Then::bytesThenEnd, Then::timeLimit, Then::lostRace, Then::cancel}) {
        // Labels failures with the case's enumerator value: 0 for bytesThenEnd through 3 for
        // cancel.
        SCOPED_TRACE(static_cast<int>(then));
        client_ = asio::ip::tcp::socket(io_);
        client_.connect(acceptor_.local_endpoint());
        stream_ = ClientConnection::accepted(acceptor_.accept(), 8);
        bool ended = false;
        // The callback only records that it ran. The check after the switch expects it never did,
        // because the later receive takes the input.
        stream_->awaitInput([&ended] { ended = true; });
        // Only the bytesThenEnd and cancel cases wait on this timer. In the other cases it just
        // expires unwatched.
        asio::steady_timer later(io_);
        later.expires_after(std::chrono::milliseconds(2));
        switch (then) {
        case Then::bytesThenEnd: {
            later.async_wait([this](std::error_code) {
                asio::write(client_, asio::buffer("abc", 3));
                client_.shutdown(asio::ip::tcp::socket::shutdown_send);
            });
            const auto got =
                run(io_, [](std::shared_ptr<ClientConnection> s) -> asio::awaitable<std::string> {
                    auto bytes = co_await s->receive();
                    std::string text = bytes ? std::string(asText(*bytes)) : "end";
                    const auto after = co_await s->receive();
                    // Appends "|end" only when the second receive returned nullopt, so a correct
                    // run yields "abc|end".
                    co_return text + (after ? "" : "|end");
                }(stream_));
            EXPECT_EQ(got, "abc|end");
            break;
        }
        case Then::timeLimit:
            EXPECT_EQ(run(io_, twoShortReceives(stream_)),
                      (std::vector{ProxyError::timedOut(), ProxyError::cancelled()}));
            break;
        case Then::lostRace: {
            const auto [receiveFailed, sent] = run(io_, loseARace(stream_));
            EXPECT_TRUE(receiveFailed);
            EXPECT_TRUE(sent);
            break;
        }
        case Then::cancel: {
            later.async_wait([this](std::error_code) { ConnectionTestAccess::cancel(*stream_); });
            const auto failure =
                run(io_, [](std::shared_ptr<ClientConnection> s) -> asio::awaitable<std::string> {
                    try {
                        co_await s->receive();
                    } catch (const ProxyError& error) {
                        co_return error == ProxyError::cancelled() ? "cancelled" : "other";
                    }
                    co_return "received";
                }(stream_));
            EXPECT_EQ(failure, "cancelled");
            break;
        }
        }
        EXPECT_FALSE(ended);
    }
}

// A body far larger than the socket buffers: each send must wait for the reader, more than once,
// and the bytes must arrive whole and in order.
std::string patterned(std::size_t size) {
    // Fills each byte with a letter from ('a' + (i * 7 + i / 4096) % 26). For example, i = 0 gives
    // 'a', i = 1 gives 'h', and i = 4096 gives (28672 + 1) % 26 = 21, which is 'v'. The i / 4096
    // term shifts the pattern every 4096 bytes, so a misplaced chunk is unlikely to match by
    // chance, as it could with a period of 26 alone.
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

TEST_F(AcceptedStreamTest, ASendTheSocketCannotTakeAtOnceWaitsForTheReader) {
    // 32 << 20 is 32 MiB, which is enough to fill the kernel's socket buffers many times over.
    const std::string body = patterned(32 << 20);
    std::string got;
    // The reader blocks on its own thread because the main thread is inside run() driving io_.
    // Without it the send could never finish.
    std::thread reader([&] {
        std::error_code error;
        std::string piece(1 << 16, '\0');
        // Stops once every byte has arrived, or on the first read error, which includes the end
        // that the cancel below causes.
        while (got.size() < body.size()) {
            const auto count = client_.read_some(asio::buffer(piece), error);
            if (error) {
                break;
            }
            got.append(piece, 0, count);
        }
    });
    run(io_,
        [](std::shared_ptr<ClientConnection> s, const std::string& bytes) -> asio::awaitable<void> {
            co_await s->start();
            co_await s->send(asBytes(bytes));
            // The reader sees the end after the last byte, or early if the send gave up.
            ConnectionTestAccess::cancel(*s);
        }(stream_, body));
    reader.join();
    EXPECT_EQ(got.size(), body.size());
    // EXPECT_TRUE keeps a failure from printing two 32 MiB strings, which EXPECT_EQ would do.
    EXPECT_TRUE(got == body);
}

TEST(ConnectionTest, ATLSSendTheSocketCannotTakeAtOnceWaitsForTheServer) {
    const std::string body = patterned(32 << 20);
    LocalTLSServer server(
        [](UpstreamConnection& connection, const meterly::testing::HTTPMessage& request) {
            // Replies with the received body's length as its body, so the client can tell the
            // whole upload arrived without receiving it back.
            connection.write(meterly::testing::cannedResponse(200, "OK", {},
                                                              std::to_string(request.body.size())));
        });
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    asio::io_context io;
    auto stream = UpstreamLink::outgoing(io.get_executor(), endpointFor(server.port()), 32768);
    const auto answer = run(io,
                            [](std::shared_ptr<UpstreamLink> s,
                               const std::string& bytes) -> asio::awaitable<std::string> {
                                co_await s->start();
                                const std::string head =
                                    "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                    std::to_string(bytes.size()) + "\r\n\r\n";
                                co_await s->send(asBytes(head + bytes));
                                std::string all;
                                // Reads until the response's headers are complete and the text
                                // ends with the expected length. Stopping at the header end alone
                                // could miss the body.
                                while (all.find("\r\n\r\n") == std::string::npos ||
                                       !all.ends_with(std::to_string(bytes.size()))) {
                                    auto piece = co_await s->receive();
                                    if (!piece) {
                                        break;
                                    }
                                    all += asText(*piece);
                                }
                                ConnectionTestAccess::cancel(*s);
                                co_return all;
                            }(stream, body));
    EXPECT_EQ(answer, meterly::testing::cannedResponse(200, "OK", {}, std::to_string(body.size())));
    // ASSERT rather than EXPECT, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_TRUE(server.requests()[0].body == body);
}

TEST(ConnectionTest, PlaintextHeldInsideTLSAndACloseWithoutTCPEndAreBothRead) {
    // The first answer is one record larger than a receive: once the socket is drained, the rest
    // of it is held inside TLS. The second is several records, then the TLS close while the TCP
    // connection stays open. None of it may wait for the socket.
    const std::string single(3000, 's');
    const std::vector<std::string> records = {std::string(1500, 'a'), std::string(700, 'b'),
                                              std::string(2100, 'c')};
    LocalTLSServer server(
        [&](UpstreamConnection& connection, const meterly::testing::HTTPMessage& request) {
            // The request's path picks the answer: /single gets one 3000-byte write, and any other
            // path gets the three records and then a TLS-only close.
            if (request.startLine().find("/single") != std::string::npos) {
                connection.write(single);
                return;
            }
            for (const auto& record : records) {
                connection.write(record);
            }
            // Ends TLS while leaving TCP open, so the stream must report the end from the TLS
            // close alone, with no socket EOF to rely on.
            connection.closeTLSOnly();
        });
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    asio::io_context io;
    auto stream = UpstreamLink::outgoing(io.get_executor(), endpointFor(server.port()), 1024);
    using Pieces = std::vector<std::string>;
    const auto [firstAnswer, secondAnswer] =
        run(io,
            [](std::shared_ptr<UpstreamLink> s,
               std::size_t firstSize) -> asio::awaitable<std::pair<Pieces, Pieces>> {
                co_await s->start();
                // Limits only so that a receive that waits wrongly fails instead of hanging.
                constexpr auto limit = std::chrono::seconds(20);
                Pieces first;
                co_await s->send(asBytes("GET /single HTTP/1.1\r\nHost: x\r\n\r\n"));
                // Stops once all 3000 bytes have come. With a 1024-byte bound that is at least
                // three pieces, for example 1024, 1024 and 952.
                for (std::size_t got = 0; got < firstSize;) {
                    auto bytes = co_await receiveWithin(s, limit);
                    if (!bytes) {
                        break;
                    }
                    got += bytes->size();
                    first.emplace_back(asText(*bytes));
                }
                Pieces second;
                co_await s->send(asBytes("GET /records HTTP/1.1\r\nHost: x\r\n\r\n"));
                // Runs until a receive returns nullopt, which here can only come from the TLS
                // close.
                while (auto bytes = co_await receiveWithin(s, limit)) {
                    second.emplace_back(asText(*bytes));
                }
                ConnectionTestAccess::cancel(*s);
                co_return std::pair{first, second};
            }(stream, single.size()));
    const auto joined = [](const Pieces& pieces) {
        std::string all;
        for (const auto& piece : pieces) {
            // Each piece respects the 1024-byte bound given to outgoing.
            EXPECT_LE(piece.size(), 1024U);
            all += piece;
        }
        return all;
    };
    EXPECT_EQ(joined(firstAnswer), single);
    EXPECT_EQ(joined(secondAnswer), records[0] + records[1] + records[2]);
}

TEST(ConnectionTest, ALostRaceClosesATLSStream) {
    LocalTLSServer server(echoHello);
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    asio::io_context io;
    auto stream = UpstreamLink::outgoing(io.get_executor(), endpointFor(server.port()), 1024);
    const auto [receiveFailed, sent] =
        run(io, [](std::shared_ptr<UpstreamLink> s) -> asio::awaitable<std::pair<bool, bool>> {
            co_await s->start();
            co_return co_await loseARace(s);
        }(stream));
    EXPECT_TRUE(receiveFailed);
    // Unlike a plain stream, a TLS stream that lost a race refuses to send afterwards.
    EXPECT_FALSE(sent);
    // Waits until the server has counted one closed connection, showing that losing the race
    // closed the stream and did not only fail it.
    server.waitForClosedConnections(1);
}

// The server's session tickets reach the client after the handshake; the receive that reads them
// has no plaintext yet and must read again, and a cancellation that came in between ends it.
TEST(ConnectionTest, ACancellationThatComesAsATLSReadCompletesClosesTheStream) {
    LocalTLSServer server(echoHello);
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    asio::io_context io;
    auto stream = UpstreamLink::outgoing(io.get_executor(), endpointFor(server.port()), 1024);
    // Only the handshake runs here. Session tickets that arrive afterwards stay unread on the
    // socket until a receive.
    run(io, stream->start());
    // Polls for up to 5000 ms in 1 ms steps for the tickets to arrive, because no receive is
    // running to notice them.
    for (int tries = 0; !stream->hasPendingInput() && tries < 5000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(stream->hasPendingInput()) << "no session ticket came";
    const auto outcome = cancelAsTheReadCompletes(io, stream);
    EXPECT_EQ(outcome.receive, "cancelled");
    EXPECT_EQ(outcome.nextReceive, "cancelled");
    // On TLS, the lost cancellation window still closes the stream, so the later send fails.
    EXPECT_FALSE(outcome.sent);
    server.waitForClosedConnections(1);
}

TEST(ConnectionTest, ATimedOutReceiveClosesATLSStream) {
    LocalTLSServer server(echoHello);
    ScopedEnvironment trust("SSL_CERT_FILE", server.certificateFile().string());
    asio::io_context io;
    auto stream = UpstreamLink::outgoing(io.get_executor(), endpointFor(server.port()), 1024);
    const auto failures =
        run(io, [](std::shared_ptr<UpstreamLink> s) -> asio::awaitable<std::vector<ProxyError>> {
            co_await s->start();
            std::vector<ProxyError> seen;
            try {
                co_await receiveWithin(s, std::chrono::milliseconds(5));
            } catch (const ProxyError& error) {
                seen.push_back(error);
            }
            try {
                co_await s->send(asBytes("GET / HTTP/1.1\r\n\r\n"));
            } catch (const ProxyError& error) {
                seen.push_back(error);
            }
            co_return seen;
        }(stream));
    // The send fails as cancelled because the timed-out receive closed the TLS stream, which the
    // server then sees as a closed connection.
    EXPECT_EQ(failures, (std::vector{ProxyError::timedOut(), ProxyError::cancelled()}));
    server.waitForClosedConnections(1);
}

} // namespace
} // namespace meterly::proxy
