// A hostile local process against the relay's connection cap, while Claude Code-like clients keep
// sending requests. The proxy runs with the system's limits (128 connections, 30 s for a request
// head, 660 s per receive) in front of a local TLS upstream. The hostile side holds 128
// connections that send nothing and 64 that trickle a request head one byte a second; each one
// the proxy closes is opened again at once. Beside it, four clients send requests back to back on
// kept connections (opening a new one when the proxy closed theirs while it was idle, as an HTTP
// client's connection pool does), every tenth on a fresh connection, and a status poll on a fresh
// connection every 2 s.
//
// Usage: proxy_lockout_bench [seconds (70)]
// Prints the real requests sent, answered and lost, their latency, and what became of the hostile
// connections; exits 1 when a real request went unanswered.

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
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace meterly;
using namespace meterly::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int idleCount = 128;
constexpr int trickleCount = 64;
constexpr int realClients = 4;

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

// True when the connection has been closed by the peer (or holds bytes nobody asked for).
bool endedWhileIdle(int fd) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0;
}

// The proxy serves only requests that name it by its own address and port.
std::string hostField(std::uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string realRequest(std::uint16_t port) {
    return "POST /v1/messages?beta=true HTTP/1.1\r\n" + hostField(port) +
           "Content-Type: application/json\r\nContent-Length: 19\r\n\r\n{\"model\":\"m\",\"x\":1}";
}

struct HostileConnection {
    int fd = -1;
    bool trickles = false;
    Clock::time_point opened;
};

struct HostileFigures {
    long idleClosed = 0;
    long trickleClosed = 0;
    // Trickling connections closed before their head deadline could have passed.
    long trickleClosedEarly = 0;
    double longestTrickleSeconds = 0;
};

// One thread holds every hostile connection: it trickles a byte a second into those that trickle
// and opens again, at once, each connection that the proxy closed.
HostileFigures runHostile(std::uint16_t port, const std::atomic<bool>& stop) {
    HostileFigures figures;
    std::vector<HostileConnection> connections;
    for (int i = 0; i < idleCount + trickleCount; ++i) {
        connections.push_back({connectTo(port), i >= idleCount, Clock::now()});
    }
    const std::string head = "POST /v1/messages HTTP/1.1\r\n" + hostField(port) + "X-Slow: ";
    std::vector<std::size_t> sent(connections.size(), 0);
    // A trickling connection sends its first byte at once, and one more each second.
    const auto trickle = [&](std::size_t i) {
        const char byte = sent[i] < head.size() ? head[sent[i]] : 'x';
        ::send(connections[i].fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++sent[i];
    };
    auto nextTrickle = Clock::now();
    while (!stop) {
        std::vector<pollfd> watched;
        for (const auto& connection : connections) {
            watched.push_back({connection.fd, POLLIN | POLLRDHUP, 0});
        }
        ::poll(watched.data(), watched.size(), 100);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < connections.size(); ++i) {
            auto& connection = connections[i];
            if (watched[i].revents == 0) {
                continue;
            }
            char drain[4096];
            const auto got = ::recv(connection.fd, drain, sizeof drain, MSG_DONTWAIT);
            if (got > 0) {
                // A reply (the 400 after a head deadline): the close follows.
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            const double lived = std::chrono::duration<double>(now - connection.opened).count();
            if (connection.trickles) {
                ++figures.trickleClosed;
                figures.longestTrickleSeconds = std::max(figures.longestTrickleSeconds, lived);
                if (lived < 29.0) {
                    ++figures.trickleClosedEarly;
                }
            } else {
                ++figures.idleClosed;
            }
            ::close(connection.fd);
            connection = {connectTo(port), connection.trickles, Clock::now()};
            sent[i] = 0;
            if (connection.trickles) {
                trickle(i);
            }
        }
        if (now >= nextTrickle) {
            nextTrickle = now + std::chrono::seconds(1);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (connections[i].trickles) {
                    trickle(i);
                }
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
    long lost = 0;
    long reconnects = 0;
    std::vector<double> latencies; // ms
};

bool requestAnswered(TestClient& client, const std::string& message) {
    if (!client.send(message)) {
        return false;
    }
    const auto response = client.readResponse();
    return response && response->status() == 200;
}

// A client that sends requests back to back on a kept connection, as Claude Code does.
RealFigures runReal(std::uint16_t port, const std::atomic<bool>& stop, int index) {
    RealFigures figures;
    const std::string request = realRequest(port);
    auto client = std::make_unique<TestClient>(port, 15);
    for (long n = 0; !stop; ++n) {
        if (n % 10 == 0 || endedWhileIdle(client->socket())) {
            if (n % 10 != 0) {
                ++figures.reconnects;
            }
            client = std::make_unique<TestClient>(port, 15);
        }
        ++figures.sent;
        const auto start = Clock::now();
        bool answered = requestAnswered(*client, request);
        if (!answered) {
            // Once more on a fresh connection, as a client retries a request whose connection
            // broke before any answer.
            client = std::make_unique<TestClient>(port, 15);
            answered = requestAnswered(*client, request);
            if (answered) {
                ++figures.answeredOnRetry;
            }
        }
        if (answered) {
            ++figures.answered;
            figures.latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++figures.lost;
            std::fprintf(stderr, "client %d: request %ld unanswered\n", index, n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return figures;
}

// The tray's status poll: a fresh connection every 2 s.
RealFigures runStatusPoll(std::uint16_t port, const std::atomic<bool>& stop) {
    RealFigures figures;
    while (!stop) {
        TestClient client(port, 15);
        ++figures.sent;
        const auto start = Clock::now();
        if (requestAnswered(client,
                            "GET /__meterly/status HTTP/1.1\r\n" + hostField(port) + "\r\n")) {
            ++figures.answered;
            figures.latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++figures.lost;
        }
        for (int i = 0; i < 20 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 70;
    LocalTLSServer upstream([](UpstreamConnection& connection, const HTTPMessage&) {
        connection.write(cannedResponse(200, "OK",
                                        {{"Content-Type", "application/json"},
                                         {"anthropic-ratelimit-unified-5h-utilization", "0.42"},
                                         {"anthropic-ratelimit-unified-5h-reset", "1700000000"}},
                                        R"({"id":"msg","content":[]})"));
    });
    ScopedEnvironment trust("SSL_CERT_FILE", upstream.certificateFile().string());
    std::atomic<long> rejected{0};
    proxy::ProxyLog::setSink([&rejected](const proxy::ProxyLogEvent& event) {
        if (event.description() == "client rejected: connection cap reached") {
            ++rejected;
        }
    });
    proxy::ProxyServer server(
        proxy::ProxyConfiguration::withSystemLimits(0, "localhost", upstream.port()),
        std::make_shared<proxy::ProxyUsageSource>());
    const auto port = server.start();

    std::atomic<bool> stop{false};
    HostileFigures hostile;
    std::thread hostileThread([&] { hostile = runHostile(port, stop); });
    // The hostile connections are in place before the real clients start.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<RealFigures> real(realClients + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < realClients; ++i) {
        threads.emplace_back(
            [&, i] { real[static_cast<std::size_t>(i)] = runReal(port, stop, i); });
    }
    threads.emplace_back([&] { real.back() = runStatusPoll(port, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    hostileThread.join();
    server.stop();

    RealFigures requests;
    for (int i = 0; i < realClients; ++i) {
        const auto& each = real[static_cast<std::size_t>(i)];
        requests.sent += each.sent;
        requests.answered += each.answered;
        requests.answeredOnRetry += each.answeredOnRetry;
        requests.lost += each.lost;
        requests.reconnects += each.reconnects;
        requests.latencies.insert(requests.latencies.end(), each.latencies.begin(),
                                  each.latencies.end());
    }
    const auto& status = real.back();
    std::printf("%d s; hostile: %d idle and %d trickling connections, each opened again when "
                "closed\n",
                seconds, idleCount, trickleCount);
    std::printf("requests:     %ld sent, %ld answered (%ld of them on a retry), %ld unanswered; "
                "%ld kept connections found closed while idle\n",
                requests.sent, requests.answered, requests.answeredOnRetry, requests.lost,
                requests.reconnects);
    std::printf("  latency ms: p50 %.2f  p99 %.2f  max %.2f\n", percentile(requests.latencies, 0.5),
                percentile(requests.latencies, 0.99), percentile(requests.latencies, 1.0));
    std::printf("status polls: %ld sent, %ld answered; latency ms p50 %.2f max %.2f\n", status.sent,
                status.answered, percentile(status.latencies, 0.5),
                percentile(status.latencies, 1.0));
    std::printf("hostile:      %ld idle closed; %ld trickling closed (%ld before 29 s, longest "
                "lived %.1f s)\n",
                hostile.idleClosed, hostile.trickleClosed, hostile.trickleClosedEarly,
                hostile.longestTrickleSeconds);
    std::printf("proxy:        %ld connections refused at the cap\n", rejected.load());
    return requests.lost == 0 && status.lost == 0 ? 0 : 1;
}
