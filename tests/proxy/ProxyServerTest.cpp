#include "proxy/ProxyServer.hpp"

#include "ProxyHarness.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/SessionRegistry.hpp"
#include "support/ExpectError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>

namespace meterly::proxy {
namespace {

using namespace testing;

bool answersHealthCheck(TestClient& client) {
    const std::string healthCheck =
        "HEAD /api/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(client.port()) + "\r\n\r\n";
    if (!client.send(healthCheck)) {
        return false;
    }
    const auto reply = client.readResponse("HEAD");
    return reply && reply->status() == 200;
}

// Waits (at most 10 s) until the server holds `count` live sessions.
bool waitForLiveSessions(ProxyServer& server, std::size_t count) {
    for (int i = 0; i < 10000; ++i) {
        if (server.liveSessionCount() == count) {
            return true;
        }
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ProxyServerTest, StartsOnceOnTheChosenPort) {
    LogCapture log;
    ProxyServer server(localConfiguration(443), std::make_shared<ProxyUsageSource>());
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.port(), std::nullopt);
    const auto port = server.start();
    EXPECT_NE(port, 0);
    EXPECT_EQ(server.start(), port);
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(log.count("listening on 127.0.0.1:" + std::to_string(port)), 1U);
    TestClient client(port);
    EXPECT_TRUE(answersHealthCheck(client));
}

TEST(ProxyServerTest, ABusyPortFailsTheStart) {
    LogCapture log;
    ProxyServer first(localConfiguration(443), std::make_shared<ProxyUsageSource>());
    auto configuration = localConfiguration(443);
    configuration.port = first.start();
    ProxyServer second(configuration, std::make_shared<ProxyUsageSource>());
    EXPECT_THROW_MSG(second.start(), ProxyError, "network(addressInUse)");
    EXPECT_EQ(log.count("listener failed: address already in use"), 1U);
    EXPECT_FALSE(second.isRunning());
}

// An upstream that holds every request until the test lets it answer.
struct HeldUpstream {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool answered = false;

    void hold(ProxyHarness& proxy) {
        proxy.setResponder(
            [released = released](UpstreamConnection& connection, const HTTPMessage&) {
                released.wait();
                connection.write(cannedResponse(200, "OK", {}, "late"));
            });
    }
    void answer() {
        if (!std::exchange(answered, true)) {
            release.set_value();
        }
    }
    ~HeldUpstream() { answer(); }
};

// A client whose request the upstream holds: a session that is busy.
std::unique_ptr<TestClient> busyClient(ProxyHarness& proxy, std::size_t requestsBefore) {
    auto client = std::make_unique<TestClient>(proxy.port());
    client->send("GET /held HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    proxy.upstream().waitForRequests(requestsBefore + 1);
    return client;
}

TEST(ProxyServerTest, BeyondTheCapWhenNoneMayMakeRoomANewcomerWaitsThenIsTurnedAway) {
    ProxyHarness proxy([](ProxyConfiguration& c) { c.capacityWaitTime = std::chrono::seconds(1); });
    HeldUpstream upstream;
    upstream.hold(proxy);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < 128; ++i) {
        clients.push_back(busyClient(proxy, i));
    }
    EXPECT_EQ(proxy.server().liveSessionCount(), 128U);

    TestClient refused(proxy.port());
    EXPECT_TRUE(proxy.log().waitFor("client rejected: connection cap reached"));
    EXPECT_TRUE(refused.closedByPeer());

    // One that waits gets in as soon as a place frees.
    TestClient waiting(proxy.port());
    ASSERT_TRUE(waiting.send("HEAD /api/hello HTTP/1.1\r\n" + proxy.hostField() + "\r\n"));
    clients.front().reset();
    const auto reply = waiting.readResponse("HEAD");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(proxy.log().count("client rejected: connection cap reached"), 1U);
}

// Each rule of the eviction order with real sockets: a cap of two, one session that waits on the
// upstream (never evicted for a newcomer) and one that the rule names, then a newcomer that must
// get in by taking the second one's place.
TEST(ProxyServerTest, AtTheCapStagedClosesStalledSendsAndSlowHeadsMakeRoom) {
    struct Case {
        std::string name;
        // Sets up the session that is to make room; returns its client.
        std::function<std::unique_ptr<TestClient>(ProxyHarness&)> occupy;
        std::string evicted;
    };
    const std::vector<Case> cases = {
        {"a client that lingers after a refusal",
         [](ProxyHarness& proxy) {
             auto client = std::make_unique<TestClient>(proxy.port());
             client->send("POST /v1/messages HTTP/1.1\r\nHost: evil.example\r\n"
                          "Content-Length: 100\r\n\r\nstill sending");
             EXPECT_TRUE(client->readResponse());
             return client;
         },
         "then evicted at the connection cap while closing in stages"},
        {"a client that never reads a large answer",
         [](ProxyHarness& proxy) {
             auto client = std::make_unique<TestClient>(proxy.port());
             // A small receive buffer, so that the proxy's sends stall soon.
             const int size = 4096;
             ::setsockopt(client->socket(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
             client->send("GET /large HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
             return client;
         },
         "evicted at the connection cap while relaying the response"},
        {"a slow head",
         [](ProxyHarness& proxy) {
             auto client = std::make_unique<TestClient>(proxy.port());
             client->send("POST /v1/messages HTTP/1.1\r\n" + proxy.hostField() + "X-Slow: ");
             return client;
         },
         "evicted at the connection cap while reading a head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the harness, so the upstream's threads that copy it are joined first.
        const std::string large(std::size_t{8} << 20, 'x');
        ProxyHarness proxy([](ProxyConfiguration& configuration) {
            configuration.maximumConcurrentConnections = 2;
        });
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        proxy.setResponder(
            [&large, released](UpstreamConnection& connection, const HTTPMessage& request) {
                if (request.target() == "/large") {
                    connection.write(cannedResponse(200, "OK", {}, large));
                } else {
                    released.wait();
                    connection.write(cannedResponse(200, "OK", {}, "late"));
                }
            });
        auto busy = busyClient(proxy, 0);
        const auto occupant = c.occupy(proxy);
        ASSERT_TRUE(waitForLiveSessions(proxy.server(), 2));

        TestClient newcomer(proxy.port());
        EXPECT_TRUE(answersHealthCheck(newcomer));
        EXPECT_TRUE(proxy.log().waitFor(c.evicted))
            << ::testing::PrintToString(proxy.log().lines());
        EXPECT_EQ(proxy.log().count("evicted at the connection cap"), 1U);
        // The session that waits on the upstream was left alone and still gets its answer.
        release.set_value();
        const auto answer = busy->readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, "late");
    }
}

TEST(ProxyServerTest, AtTheCapTheConnectionIdleLongestMakesRoom) {
    ProxyHarness proxy([](ProxyConfiguration& c) { c.maximumConcurrentConnections = 4; });
    HeldUpstream upstream;
    upstream.hold(proxy);
    // Two sessions wait on the upstream; of the two idle ones, the one that has sent nothing
    // since its accept has been idle longer than the one served since.
    auto busyOne = busyClient(proxy, 0);
    auto busyTwo = busyClient(proxy, 1);
    TestClient silent(proxy.port());
    TestClient served(proxy.port());
    ASSERT_TRUE(answersHealthCheck(served));
    ASSERT_TRUE(waitForLiveSessions(proxy.server(), 4));

    TestClient first(proxy.port());
    EXPECT_TRUE(answersHealthCheck(first));
    EXPECT_TRUE(silent.closedByPeer());
    // The one served earlier is idle longest now.
    TestClient second(proxy.port());
    EXPECT_TRUE(answersHealthCheck(second));
    EXPECT_TRUE(served.closedByPeer());
    EXPECT_EQ(proxy.server().liveSessionCount(), 4U);
    EXPECT_EQ(proxy.log().count("client rejected: connection cap reached"), 0U);
    for (const auto& line : proxy.log().lines()) {
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
    }

    // The busy sessions were left alone, and still get their answers.
    upstream.answer();
    for (auto* client : {busyOne.get(), busyTwo.get()}) {
        const auto response = client->readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "late");
    }
}

TEST(ProxyServerTest, StopCancelsEveryClientAndEndsTheUsageStreams) {
    ProxyHarness proxy;
    auto snapshots = proxy.usage().snapshots();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<TestClient>(proxy.port()));
        ASSERT_TRUE(answersHealthCheck(*clients.back()));
    }
    proxy.server().stop();
    EXPECT_FALSE(proxy.server().isRunning());
    EXPECT_EQ(proxy.server().port(), std::nullopt);
    for (auto& client : clients) {
        EXPECT_TRUE(client->closedByPeer());
    }
    EXPECT_EQ(snapshots.next(std::chrono::seconds(10)), std::nullopt);
    EXPECT_TRUE(snapshots.isEnded());
    EXPECT_TRUE(proxy.log().waitForEnds(8));
    EXPECT_EQ(proxy.log().count("listener stopped"), 1U);
    // Nothing listens any more.
    EXPECT_THROW(TestClient(proxy.port()), std::runtime_error);
}

TEST(ProxyServerTest, StopEndsASessionThatWaitsOnTheUpstreamAtOnce) {
    std::promise<void> upstreamEnded;
    auto ended = upstreamEnded.get_future();
    ProxyHarness proxy;
    proxy.setResponder([&upstreamEnded](UpstreamConnection& connection, const HTTPMessage&) {
        // The model is thinking: nothing comes until the proxy lets go of the connection.
        if (!connection.readRequest()) {
            upstreamEnded.set_value();
        }
    });
    auto client = busyClient(proxy, 0);
    proxy.server().stop();
    EXPECT_TRUE(client->closedByPeer());
    // The upstream exchange ends with the session instead of waiting for its answer.
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(proxy.log().waitForEnds());
    for (const auto& line : proxy.log().lines()) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
}

TEST(ProxyServerTest, ASessionUnderWayFinishesBeforeTheServerIsGone) {
    LogCapture log;
    LocalTLSServer upstream([](UpstreamConnection& connection, const HTTPMessage&) {
        // No answer: the session is still waiting when the server goes.
        connection.readRequest();
    });
    ScopedEnvironment trust("SSL_CERT_FILE", upstream.certificateFile().string());
    auto server = std::make_unique<ProxyServer>(localConfiguration(upstream.port()),
                                                std::make_shared<ProxyUsageSource>());
    const auto port = server->start();
    TestClient client(port);
    client.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    upstream.waitForRequests(1);
    server.reset();
    // The session went through its finish, which closed the client, before the loops stopped.
    EXPECT_EQ(log.count("server stopped; ended waiting for the response"), 1U);
    EXPECT_TRUE(client.closedByPeer());
}

TEST(ProxyServerTest, StoppingAServerThatNeverStartedStillEndsIt) {
    LogCapture log;
    auto usage = std::make_shared<ProxyUsageSource>();
    auto snapshots = usage->snapshots();
    ProxyServer server(localConfiguration(443), usage);
    server.stop();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"listener stopped"});
    EXPECT_TRUE(snapshots.isEnded());
}

TEST(ProxyServerTest, ServesManyClientsAtOnce) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage& request) {
        connection.write(cannedResponse(200, "OK",
                                        {{"anthropic-ratelimit-unified-5h-utilization", "0.25"},
                                         {"anthropic-ratelimit-unified-5h-reset", "1700000000"}},
                                        request.target()));
    });
    constexpr int clients = 24;
    constexpr int requestsEach = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            TestClient client(proxy.port());
            for (int j = 0; j < requestsEach; ++j) {
                const auto target = "/" + std::to_string(i) + "/" + std::to_string(j);
                client.send("GET " + target + " HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
                const auto response = client.readResponse();
                if (response && response->body == target) {
                    ++good;
                }
                if (j % 3 == 0) {
                    client.send("GET /__meterly/status HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
                    client.readResponse();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), clients * requestsEach);
    EXPECT_EQ(proxy.usage().requestsSeen(), clients * requestsEach);
    EXPECT_EQ(proxy.upstream().connectionsAccepted(), clients);
    ASSERT_TRUE(proxy.usage().latest());
}

// Runs an admission on `io`, where the sessions asked to make room live too, to its answer.
std::shared_ptr<SessionStatus> admitOn(asio::io_context& io, SessionRegistry& registry,
                                       const std::shared_ptr<ClientConnection>& stream,
                                       std::shared_ptr<SessionWatchdog> watchdog,
                                       std::size_t limit) {
    auto admitted =
        asio::co_spawn(io, registry.admit(stream, std::move(watchdog), limit), asio::use_future);
    io.restart();
    io.run();
    return admitted.get().status;
}

// Admits a session that is serving a request, which the registry never evicts.
bool admitBusy(asio::io_context& io, SessionRegistry& registry,
               const std::shared_ptr<ClientConnection>& stream, std::size_t limit) {
    const auto status = admitOn(io, registry, stream, std::make_shared<SessionWatchdog>(), limit);
    if (status) {
        status->enter(SessionState::connecting);
    }
    return status != nullptr;
}

TEST(SessionRegistryTest, AdmitsUpToTheLimitUntilClosed) {
    asio::io_context io;
    SessionRegistry registry;
    std::vector<std::shared_ptr<ClientConnection>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(ClientConnection::accepted(asio::ip::tcp::socket(io), 16));
    }
    EXPECT_TRUE(admitBusy(io, registry, streams[0], 2));
    EXPECT_TRUE(admitBusy(io, registry, streams[1], 2));
    EXPECT_FALSE(admitBusy(io, registry, streams[2], 2));
    registry.remove(streams[0].get());
    registry.remove(streams[3].get()); // never admitted: no effect
    EXPECT_EQ(registry.count(), 1U);
    EXPECT_TRUE(admitBusy(io, registry, streams[2], 2));
    registry.cancelAll();
    EXPECT_EQ(registry.count(), 0U);
    EXPECT_FALSE(admitBusy(io, registry, streams[3], 2));
    registry.reopen();
    EXPECT_TRUE(admitBusy(io, registry, streams[3], 2));
}

TEST(SessionRegistryTest, AtTheLimitTheSessionIdleLongestIsEvicted) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::vector<asio::ip::tcp::socket> peers;
    // The registry's clock, of the test's own: a session is idle from its admission.
    std::chrono::steady_clock::time_point now{};
    SessionRegistry registry([&now] { return now; });
    struct Session {
        std::shared_ptr<ClientConnection> stream;
        std::shared_ptr<SessionWatchdog> watchdog = std::make_shared<SessionWatchdog>();
        std::shared_ptr<SessionStatus> mark;
    };
    // An accepted connection whose session is idle since `since`.
    const auto idleSession = [&](std::chrono::steady_clock::time_point since) {
        peers.emplace_back(io);
        peers.back().connect(acceptor.local_endpoint());
        Session session;
        session.stream = ClientConnection::accepted(acceptor.accept(), 16);
        now = since;
        session.mark = admitOn(io, registry, session.stream, session.watchdog, 5);
        session.mark->enter(SessionState::idle);
        return session;
    };
    using std::chrono::seconds;
    const std::chrono::steady_clock::time_point start{};
    const auto older = idleSession(start + seconds(1));
    const auto oldest = idleSession(start);
    // Idle even longer, but its request is already in the socket, unread.
    const auto arrived = idleSession(start - seconds(1));
    asio::write(peers.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
    ASSERT_TRUE(
        admitBusy(io, registry, ClientConnection::accepted(asio::ip::tcp::socket(io), 16), 5));
    // Idle longest of all, but a kept connection that has carried a request: it goes after the
    // ones never used.
    const auto kept = idleSession(start - seconds(5));
    kept.mark->enter(SessionState::readingHead);
    now = start - seconds(5);
    kept.mark->enter(SessionState::idle);
    for (const auto& session : {older, oldest, arrived, kept}) {
        ASSERT_TRUE(session.mark);
    }

    const auto taken = [](const Session& session) { return session.mark->taken(); };
    const auto admitAnother = [&] {
        return admitBusy(io, registry, ClientConnection::accepted(asio::ip::tcp::socket(io), 16),
                         5);
    };
    EXPECT_TRUE(admitAnother());
    EXPECT_TRUE(taken(oldest));
    EXPECT_FALSE(taken(older));
    EXPECT_TRUE(admitAnother());
    EXPECT_TRUE(taken(older));
    EXPECT_FALSE(taken(kept));
    EXPECT_TRUE(admitAnother());
    EXPECT_TRUE(taken(kept));
    // Only busy sessions and the one whose request has arrived are left: asked on its loop, it
    // has input waiting and stays.
    EXPECT_FALSE(admitAnother());
    EXPECT_EQ(registry.count(), 5U);
    EXPECT_FALSE(arrived.mark->taken());
    // The evicted sessions were ended on their event loop: told why, and their streams closed.
    EXPECT_EQ(oldest.watchdog->ended(), SessionEnding::Reason::evicted);
    EXPECT_EQ(older.watchdog->ended(), SessionEnding::Reason::evicted);
    EXPECT_EQ(arrived.watchdog->ended(), std::nullopt);
}

TEST(SessionRegistryTest, ConcurrentAdmissionsNeverPassTheLimit) {
    SessionRegistry registry;
    constexpr std::size_t limit = 16;
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each admission runs on a loop of this thread's own.
            asio::io_context own;
            for (int i = 0; i < 200; ++i) {
                auto stream = ClientConnection::accepted(asio::ip::tcp::socket(own), 16);
                if (admitBusy(own, registry, stream, limit)) {
                    ++admitted;
                    EXPECT_LE(registry.count(), limit);
                    registry.remove(stream.get());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_GT(admitted.load(), 0);
    EXPECT_EQ(registry.count(), 0U);
}

} // namespace
} // namespace meterly::proxy
