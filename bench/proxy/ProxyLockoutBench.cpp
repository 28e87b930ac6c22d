// A hostile local process against the relay's connection cap, while a Claude Code-like client
// sends one request a second. The proxy runs with the system's limits (128 connections, 30 s for a
// request head, 60 s per send to a client, a staged close of up to 30 s) in front of a local TLS
// upstream. The hostile side holds 192 connections, keeps each one busy as its attack says, and
// opens again at once each one that the proxy closes:
//
//   L1  a refused request (a foreign Host, answered 421), then one byte every 4 s
//   L2  a request for a large response (8 MiB) that it never reads
//   L3  a request head sent one byte every 3 s
//   L4  a third of the connections each of L1, L2 and L3
//
// The real client keeps its connection open between requests (opening a new one when the proxy
// has closed it, as an HTTP client's connection pool does) and tries a request once more on a
// fresh connection when its connection breaks before any answer. A request counts as answered
// when its complete answer has come within 5 s of its first send.
//
// Usage: proxy_lockout_bench [seconds per attack (70)] [attacks (L1,L2,L3,L4)]
// Prints, for each attack, the real requests answered within 5 s and what became of the hostile
// connections; exits 1 when fewer than 95 % were answered under any attack.

#include "proxy/ProxyConfiguration.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/ProxyServer.hpp"
#include "proxy/ProxyUsageSource.hpp"
#include "support/LocalTLSServer.hpp"
#include "support/ScopedEnvironment.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace meterly;
using namespace meterly::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int hostileCount = 192;
constexpr auto answerLimit = std::chrono::seconds(5);
const std::size_t largeBody = std::size_t{8} << 20;

enum class Attack { refusedThenTrickle, neverReads, slowHead };

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

std::string hostField(std::uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

struct HostileConnection {
    int fd = -1;
    Attack attack = Attack::slowHead;
    // Bytes of its script sent so far.
    std::size_t sent = 0;
    Clock::time_point nextByte;
    // For a connection that never reads: what its socket held when last looked at, and when
    // that last grew.
    int queued = 0;
    Clock::time_point grew;
};

struct HostileFigures {
    long opened = 0;
    // Closed by the proxy as far as the connection can tell (or, for one that never reads, given
    // up after 5 s without a byte more).
    long closedByProxy = 0;
};

// The script a connection follows: what it sends at once, and what it then sends a byte at a time.
std::pair<std::string, std::string> script(Attack attack, std::uint16_t port) {
    switch (attack) {
    case Attack::refusedThenTrickle:
        return {
            "POST /v1/messages HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 100000\r\n\r\n",
            std::string(100000, 'x')};
    case Attack::neverReads:
        return {"GET /large HTTP/1.1\r\n" + hostField(port) + "\r\n", ""};
    case Attack::slowHead:
        return {"", "POST /v1/messages HTTP/1.1\r\n" + hostField(port) +
                        "X-Slow: " + std::string(60000, 'x')};
    }
    return {};
}

std::chrono::milliseconds trickleStep(Attack attack) {
    return attack == Attack::refusedThenTrickle ? std::chrono::milliseconds(4000)
                                                : std::chrono::milliseconds(3000);
}

// One thread holds every hostile connection: it follows each one's script and opens again, at
// once, each connection that the proxy closed.
HostileFigures runHostile(std::uint16_t port, const std::vector<Attack>& attacks,
                          const std::atomic<bool>& stop) {
    HostileFigures figures;
    std::vector<HostileConnection> connections(hostileCount);
    const auto open = [&](HostileConnection& connection) {
        connection.fd = connectTo(port);
        connection.sent = 0;
        ++figures.opened;
        const auto [atOnce, trickled] = script(connection.attack, port);
        if (!atOnce.empty()) {
            ::send(connection.fd, atOnce.data(), atOnce.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        connection.nextByte = Clock::now();
        connection.queued = 0;
        connection.grew = Clock::now();
    };
    for (std::size_t i = 0; i < connections.size(); ++i) {
        connections[i].attack = attacks[i % attacks.size()];
        open(connections[i]);
    }
    while (!stop) {
        std::vector<pollfd> watched;
        for (const auto& connection : connections) {
            // A connection that never reads cannot see the proxy's close behind the bytes it
            // does not read; one refused and trickling takes the proxy's half-close after its
            // reply as no end, and goes on until its bytes are refused.
            const short events = connection.attack == Attack::neverReads ? short{0}
                                 : connection.attack == Attack::refusedThenTrickle
                                     ? short{POLLIN}
                                     : static_cast<short>(POLLIN | POLLRDHUP);
            watched.push_back({connection.fd, events, 0});
        }
        ::poll(watched.data(), watched.size(), 100);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& connection = connections[i];
            bool closed = (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
            if (!closed && (watched[i].revents & POLLIN) != 0) {
                char drain[4096];
                const auto got = ::recv(connection.fd, drain, sizeof drain, MSG_DONTWAIT);
                closed = (got == 0 && connection.attack != Attack::refusedThenTrickle) ||
                         (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            }
            if (connection.attack == Attack::neverReads) {
                // Nothing more has come for 5 s: the proxy may have let go of it; a new one
                // takes its place.
                int queued = 0;
                ::ioctl(connection.fd, FIONREAD, &queued);
                if (queued > connection.queued) {
                    connection.queued = queued;
                    connection.grew = now;
                }
                closed = closed || now - connection.grew > std::chrono::seconds(5);
            }
            if (closed) {
                ++figures.closedByProxy;
                ::close(connection.fd);
                open(connection);
                continue;
            }
            const auto [atOnce, trickled] = script(connection.attack, port);
            if (!trickled.empty() && now >= connection.nextByte &&
                connection.sent < trickled.size()) {
                if (::send(connection.fd, trickled.data() + connection.sent, 1,
                           MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN && errno != EWOULDBLOCK) {
                    ++figures.closedByProxy;
                    ::close(connection.fd);
                    open(connection);
                    continue;
                }
                ++connection.sent;
                connection.nextByte = now + trickleStep(connection.attack);
            }
        }
    }
    for (const auto& connection : connections) {
        ::close(connection.fd);
    }
    return figures;
}

struct RealFigures {
    long sent = 0;
    long answered = 0;
    long answeredOnRetry = 0;
    long reconnects = 0;
    std::vector<double> latencies; // ms, of the answered ones
};

// True when the connection has been closed by the peer (or holds bytes nobody asked for).
bool endedWhileIdle(int fd) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0;
}

bool requestAnswered(TestClient& client, const std::string& message) {
    if (!client.send(message)) {
        return false;
    }
    const auto response = client.readResponse();
    return response && response->status() == 200;
}

// One Claude Code-like request a second on a kept connection.
RealFigures runReal(std::uint16_t port, Clock::time_point until) {
    RealFigures figures;
    const std::string request = "POST /v1/messages?beta=true HTTP/1.1\r\n" + hostField(port) +
                                "Content-Type: application/json\r\nContent-Length: 19\r\n\r\n"
                                "{\"model\":\"m\",\"x\":1}";
    const int limitSeconds = static_cast<int>(answerLimit.count());
    std::unique_ptr<TestClient> client;
    for (auto next = Clock::now(); next < until; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);
        if (!client || endedWhileIdle(client->socket())) {
            if (client) {
                ++figures.reconnects;
            }
            client = std::make_unique<TestClient>(port, limitSeconds);
        }
        ++figures.sent;
        const auto start = Clock::now();
        bool answered = requestAnswered(*client, request);
        if (!answered && Clock::now() - start < answerLimit) {
            // Once more on a fresh connection, as a client retries a request whose connection
            // broke before any answer.
            client = std::make_unique<TestClient>(port, limitSeconds);
            answered = requestAnswered(*client, request);
            figures.answeredOnRetry += answered ? 1 : 0;
        }
        const auto took = Clock::now() - start;
        if (answered && took <= answerLimit) {
            ++figures.answered;
            figures.latencies.push_back(std::chrono::duration<double, std::milli>(took).count());
        } else {
            client.reset();
        }
    }
    return figures;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

struct Named {
    const char* name;
    std::vector<Attack> attacks;
};

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 70;
    const std::string chosen = argc > 2 ? argv[2] : "L1,L2,L3,L4";
    const std::string large(largeBody, 'x');
    LocalTLSServer upstream([&large](UpstreamConnection& connection, const HTTPMessage& request) {
        if (request.target() == "/large") {
            connection.write(cannedResponse(200, "OK", {{"Content-Type", "text/plain"}}, large));
            return;
        }
        connection.write(cannedResponse(200, "OK",
                                        {{"Content-Type", "application/json"},
                                         {"anthropic-ratelimit-unified-5h-utilization", "0.42"},
                                         {"anthropic-ratelimit-unified-5h-reset", "1700000000"}},
                                        R"({"id":"msg","content":[]})"));
    });
    ScopedEnvironment trust("SSL_CERT_FILE", upstream.certificateFile().string());
    std::atomic<long> rejected{0};
    std::atomic<long> evicted{0};
    proxy::ProxyLog::setSink([&](const proxy::ProxyLogEvent& event) {
        if (event.kind() != proxy::ProxyLogEvent::Kind::sessionEnded) {
            return;
        }
        const auto& cause = event.record()->cause;
        if (cause.find("client rejected: connection cap reached") != std::string::npos) {
            ++rejected;
        }
        if (cause.find("evicted at the connection cap") != std::string::npos) {
            ++evicted;
        }
    });

    const std::vector<Named> all = {
        {"L1", {Attack::refusedThenTrickle}},
        {"L2", {Attack::neverReads}},
        {"L3", {Attack::slowHead}},
        {"L4", {Attack::refusedThenTrickle, Attack::neverReads, Attack::slowHead}},
    };
    bool allHeld = true;
    std::printf("%d s per attack; %d hostile connections, each opened again when closed; one "
                "real request a second, answered when complete within %lld s\n",
                seconds, hostileCount, static_cast<long long>(answerLimit.count()));
    for (const auto& attack : all) {
        if (chosen.find(attack.name) == std::string::npos) {
            continue;
        }
        proxy::ProxyServer server(
            proxy::ProxyConfiguration::withSystemLimits(0, "localhost", upstream.port()),
            std::make_shared<proxy::ProxyUsageSource>());
        const auto port = server.start();
        rejected = 0;
        evicted = 0;
        std::atomic<bool> stop{false};
        HostileFigures hostile;
        std::thread hostileThread([&] { hostile = runHostile(port, attack.attacks, stop); });
        // The hostile connections are in place before the real client starts.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto real = runReal(port, Clock::now() + std::chrono::seconds(seconds));
        stop = true;
        hostileThread.join();
        server.stop();

        const double share = real.sent == 0 ? 0
                                            : 100.0 * static_cast<double>(real.answered) /
                                                  static_cast<double>(real.sent);
        allHeld = allHeld && share >= 95.0;
        std::printf("%s: %ld of %ld answered within 5 s (%.1f %%; %ld on a retry, %ld kept "
                    "connections found closed); latency ms p50 %.1f p99 %.1f max %.1f\n",
                    attack.name, real.answered, real.sent, share, real.answeredOnRetry,
                    real.reconnects, percentile(real.latencies, 0.5),
                    percentile(real.latencies, 0.99), percentile(real.latencies, 1.0));
        std::printf("    hostile: %ld connections opened, %ld closed by the proxy; proxy: %ld "
                    "sessions evicted, %ld connections turned away at the cap\n",
                    hostile.opened, hostile.closedByProxy, evicted.load(), rejected.load());
        std::fflush(stdout);
    }
    return allHeld ? 0 : 1;
}
