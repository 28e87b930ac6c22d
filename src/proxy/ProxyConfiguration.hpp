#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace meterly::proxy {

// Spans of time inside the proxy (receive limits, head deadlines) on the monotonic clock.
using ProxyDuration = std::chrono::steady_clock::duration;

// The settings the proxy runs with. The proxy role builds the only instance; the server keeps it
// and every client session holds a copy.
struct ProxyConfiguration {
    // Port the listener binds on 127.0.0.1 (0 lets the system choose).
    std::uint16_t port;
    // Host connected to, TLS server name, Host of every forwarded request.
    std::string upstreamHost;
    std::uint16_t upstreamPort;
    // Longest wait for any single receive on the upstream connection.
    ProxyDuration upstreamTimeout;
    // Longest wait for any single receive on the client connection, between requests too.
    ProxyDuration clientReceiveTimeout = std::chrono::seconds(660);
    // Longest wait for one send to the client (a reply of the proxy's own, a piece of a relayed
    // response) to be taken: a client that reads nothing does not hold its connection for good.
    ProxyDuration clientSendTimeout = std::chrono::seconds(60);
    // Time within which a client must deliver a complete request head.
    ProxyDuration clientHeadCompletionTimeout;
    // Largest request head and largest response head accepted, in bytes.
    std::size_t maximumHeadSize;
    // The most bytes moved in one step when a body is relayed.
    std::size_t receiveChunkSize;
    // Cap on live client connections.
    std::size_t maximumConcurrentConnections;
    // How long a connection that arrives at the cap, while no session may make room for it,
    // waits for room before it is turned away.
    ProxyDuration capacityWaitTime = std::chrono::seconds(10);
    bool upstreamUsesTLS;
    // The staged close after a reply that ends a connection: how long in all, and how long
    // between two reads, the proxy reads on and drops what the client still sends, and how much
    // of it at most.
    ProxyDuration lingeringTime = std::chrono::seconds(30);
    ProxyDuration lingeringTimeout = std::chrono::seconds(5);
    std::size_t lingeringSize = std::size_t{64} << 20;

    bool operator==(const ProxyConfiguration&) const = default;

    // The proxy's own limits (660 s per receive on either side, 60 s per send to a client, as
    // nginx's send_timeout, 30 s for a request head, heads of 64 KiB, receives of 32 KiB, 128
    // connections; a staged close of at most 30 s, 5 s between reads and 64 MiB, as nginx lingers)
    // with a TLS upstream at the given host and port.
    static ProxyConfiguration withSystemLimits(std::uint16_t port, std::string upstreamHost,
                                               std::uint16_t upstreamPort) {
        using std::chrono::seconds;
        return ProxyConfiguration{
            .port = port,
            .upstreamHost = std::move(upstreamHost),
            .upstreamPort = upstreamPort,
            .upstreamTimeout = seconds(660),
            .clientReceiveTimeout = seconds(660),
            .clientSendTimeout = seconds(60),
            .clientHeadCompletionTimeout = seconds(30),
            .maximumHeadSize = 65536,
            .receiveChunkSize = 32768,
            .maximumConcurrentConnections = 128,
            .upstreamUsesTLS = true,
            .lingeringTime = seconds(30),
            .lingeringTimeout = seconds(5),
            .lingeringSize = std::size_t{64} << 20,
        };
    }
};

} // namespace meterly::proxy
