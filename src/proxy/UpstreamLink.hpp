#pragma once

#include "proxy/Connection.hpp"
#include "proxy/ProxyConfiguration.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace meterly::proxy {

struct TLSSession;
class UpstreamResolver;

// Where and how an outgoing connection is made; chosen by whoever opens it.
struct UpstreamEndpoint {
    std::string host;
    std::uint16_t port = 0;
    // Looks `host` up, on a worker thread; none: the system's resolver.
    std::shared_ptr<const UpstreamResolver> resolver;
    // Wrap the connection in TLS: `host` as the server name, "http/1.1" as the only ALPN protocol,
    // the peer's certificate and host name checked against `tlsContext`'s trust store.
    std::shared_ptr<asio::ssl::context> tlsContext;
    // How long one of the host's addresses is tried alone before the next is tried beside it.
    ProxyDuration attemptDelay = std::chrono::milliseconds(250);
    // Idle time before TCP keep-alive probes start.
    std::chrono::seconds keepAliveIdle{60};
};

// A TLS client context that verifies peers against the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured). Throws ProxyError::network(tlsFailure) if OpenSSL cannot build it.
std::shared_ptr<asio::ssl::context> makeUpstreamTLSContext();

// The session's connection to the upstream, plain or inside TLS: made by start() (lookup,
// connection attempts, handshake), then received from and sent to until the session drops it or
// keeps it for the next exchange (hasPendingInput tells whether a kept one is still clean). Its
// time limits are the session's deadline's. A cancelled operation on a TLS link closes it at
// once: a TLS stream cannot be left half read or half written. Only the owning ClientSession
// closes it.
class UpstreamLink final : public Connection {
public:
    // A link to `endpoint`, made by start().
    static std::shared_ptr<UpstreamLink>
    outgoing(asio::any_io_executor executor, UpstreamEndpoint endpoint, std::size_t maximumReceive);

    ~UpstreamLink() override;

    // Makes the link ready: looks up, connects (trying the host's addresses side by side, see
    // UpstreamConnector) and handshakes. It has no limit of its own: the caller races it against
    // one. Throws ProxyError::network(...) on failure, ProxyError::cancelled() when cancel() or
    // the awaiting coroutine's cancellation ended it.
    asio::awaitable<void> start();

private:
    // Only the session that owns the link closes it (its finish, and its dropping of a link it
    // does not keep); tests reach it through ConnectionTestAccess.
    friend class ClientSession;
    friend struct ConnectionTestAccess;

    // Closes the link from any thread, a start() under way included; pending and later
    // operations fail.
    void cancel();

    UpstreamLink(asio::ip::tcp::socket socket, UpstreamEndpoint endpoint,
                 std::size_t maximumReceive);

    asio::awaitable<std::pair<std::error_code, std::size_t>>
    receiveSome(asio::mutable_buffer buffer) override;
    std::error_code sendNow(ByteView bytes, asio::const_buffer& rest) override;
    void endReceiving() override;
    void endSending() override;
    bool holdsInput() const override;
    void closeNow() override;

    asio::awaitable<std::error_code> connect();
    asio::awaitable<std::error_code> flushTLSOutput();
    // Takes the records the TLS object has ready and writes what the socket takes now; `rest` is
    // left holding what it did not take.
    std::error_code writeTLSOutputNow(asio::const_buffer& rest);
    asio::awaitable<std::error_code> fillTLSInput();
    // Where the next socket read puts ciphertext: behind what OpenSSL has not taken yet, moved to
    // the front of the buffer. Empty when the buffer is full.
    asio::mutable_buffer tlsReadArea();
    asio::awaitable<std::pair<std::error_code, std::size_t>>
    receiveTLS(asio::mutable_buffer buffer);

    UpstreamEndpoint endpoint_;
    std::unique_ptr<TLSSession> tls_;
    Bytes tlsOutput_;
    // Ends a start() under way when cancel() comes; set while one is.
    asio::cancellation_signal* connectCancel_ = nullptr;
};

} // namespace meterly::proxy
