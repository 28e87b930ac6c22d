#pragma once

#include "proxy/ByteStream.hpp"
#include "proxy/ProxyConfiguration.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// One TCP connection, plain or inside TLS, as a byte source and sink: I/O, TLS and close, and no
// time limits (the owner's SessionDeadline keeps those). All of its operations run on the executor
// of its socket (the owning session's event loop); only cancel() may be called from elsewhere.
// cancel() closes the connection, and only the owning ClientSession may call it. An operation
// cancelled by its awaiting coroutine (the session's deadline passed or its watchdog ended it) ends
// the connection too: a TLS stream is closed at once; a plain stream takes no further receives but
// may still send its owner's last reply before the owner closes it. A stream is never reused for
// another exchange after a cancellation.
class NetworkStream final : public ByteSource,
                            public ByteSink,
                            public std::enable_shared_from_this<NetworkStream> {
public:
    // An accepted client connection; ready as soon as start() is called.
    static std::shared_ptr<NetworkStream> accepted(asio::ip::tcp::socket socket,
                                                   std::size_t maximumReceive);
    // An outgoing connection to `endpoint`, made by start().
    static std::shared_ptr<NetworkStream>
    outgoing(asio::any_io_executor executor, UpstreamEndpoint endpoint, std::size_t maximumReceive);

    ~NetworkStream() override;
    NetworkStream(const NetworkStream&) = delete;
    NetworkStream& operator=(const NetworkStream&) = delete;

    // Makes the connection ready: looks up, connects (trying the host's addresses side by side,
    // see UpstreamConnector) and handshakes an outgoing one. It has no limit of its own: the
    // caller races it against one. Throws ProxyError::network(...) on failure,
    // ProxyError::cancelled() when cancel() or the awaiting coroutine's cancellation ended it.
    asio::awaitable<void> start();

    // At most `maximumReceive` bytes; nullopt at the end of the stream. Throws
    // ProxyError::network(...) on failure.
    asio::awaitable<std::optional<Bytes>> receive() override;

    // Writes all of `bytes`. Throws ProxyError::network(...) on failure.
    asio::awaitable<void> send(ByteView bytes) override;

    // True when the peer has sent bytes or closed its side, as far as can be seen without
    // waiting; a connection that is idle between requests should show neither.
    bool hasPendingInput() const;

    // What the socket holds, looked at without taking it.
    enum class Input { none, bytes, ended };

    // Waits, without reading, until the socket holds input or the peer has closed or reset the
    // connection, and then runs `onInput` once on the stream's executor (not when the connection
    // is closed first, nor when a receive has begun to wait meanwhile: that receive gets the
    // input). A later call replaces the function of a wait still under way. Stream's executor
    // only.
    void awaitInput(std::function<void()> onInput);
    // Whether the peer has sent bytes (for TLS, any record), has ended the connection, or neither.
    Input peekInput() const;

    // Half-closes a plain connection: the peer reads the end of the stream after what was sent,
    // and may still send. Stream's executor only.
    void shutdownSend();
    // Reads what the peer sends and drops it: the number of bytes read, 0 at the end of the
    // stream, on a failure, or for a TLS stream. Never throws but when the awaiting coroutine is
    // cancelled. Stream's executor only.
    asio::awaitable<std::size_t> discardInput();

    asio::any_io_executor executor() const { return executor_; }

    // Bytes taken from and given to the connection so far (for TLS, the plain text). Any thread.
    std::uint64_t bytesReceived() const { return received_.load(std::memory_order_relaxed); }
    std::uint64_t bytesSent() const { return sent_.load(std::memory_order_relaxed); }
    // Since when a send has been waiting for the peer to take bytes that the socket could not
    // take at once; none while no send waits. Any thread.
    std::optional<std::chrono::steady_clock::time_point> sendWaitingSince() const;
    // The peer's address and port ("127.0.0.1:50412"); empty when the socket cannot tell.
    std::string peer() const;

private:
    // Only the session that owns a connection closes it (its finish, and its dropping of an
    // upstream connection it does not keep); tests reach it through NetworkStreamTestAccess.
    friend class ClientSession;
    friend struct NetworkStreamTestAccess;

    // Closes the connection; pending and later operations fail. Safe from any thread, never fails.
    // A plain stream (every client connection) never closes its socket on its own: a failed or
    // cancelled operation only ends the stream's use, and its owner closes it.
    void cancel();

    NetworkStream(asio::ip::tcp::socket socket, std::optional<UpstreamEndpoint> endpoint,
                  std::size_t maximumReceive);

    asio::awaitable<std::error_code> connect();
    asio::awaitable<std::error_code> flushTLSOutput();
    // Takes the records the TLS object has ready and writes what the socket takes now; `rest` is
    // left holding what it did not take.
    std::error_code writeTLSOutputNow(asio::const_buffer& rest);
    asio::awaitable<std::error_code> fillTLSInput();
    // Where the next socket read puts ciphertext: behind what OpenSSL has not taken yet, moved to
    // the front of the buffer. Empty when the buffer is full.
    asio::mutable_buffer tlsReadArea();
    asio::awaitable<std::pair<std::error_code, std::size_t>> receiveTLS();
    // Socket reads and writes that complete without a wait when the socket is ready and only
    // otherwise suspend until it is.
    asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(asio::mutable_buffer buffer);
    // What the socket holds now, without waiting; nullopt when it holds nothing.
    std::optional<std::pair<std::error_code, std::size_t>> readNow(asio::mutable_buffer buffer);
    asio::awaitable<std::error_code> writeAll(asio::const_buffer bytes);
    // Writes as much of `bytes` as the socket takes without waiting and leaves the rest in
    // `bytes`; a full socket is not an error.
    std::error_code writeNow(asio::const_buffer& bytes);
    asio::awaitable<std::error_code> awaitReady(asio::socket_base::wait_type wait);
    [[noreturn]] void fail(const std::error_code& error, bool receiving);
    // After a receive was cancelled or timed out: a TLS stream closes, a plain one stops reading.
    void endReceiving();
    void closeNow();
    void startInputWait();
    bool inputWaitUnderWay() const { return !inputWaitBox_.expired(); }
    // Completes when the input wait does; see readSome.
    template <typename Token>
    auto joinInputWait(Token token);

    // A receive that waits on the input wait rather than on one of its own.
    struct InputWaitJoiner {
        virtual ~InputWaitJoiner() = default;
        virtual void complete(std::error_code error) = 0;
    };
    template <typename Handler>
    struct InputWaitJoinerOf;
    // Holds that receive. The input wait owns it, so that a wait the event loop drops at its end
    // takes the receive (and what the receive holds, this stream among it) along.
    struct InputWaitBox {
        std::unique_ptr<InputWaitJoiner> joiner;
    };

    asio::any_io_executor executor_;
    asio::ip::tcp::socket socket_;
    std::optional<UpstreamEndpoint> endpoint_;
    std::unique_ptr<TLSSession> tls_;
    Bytes tlsOutput_;
    std::size_t maximumReceive_;
    Bytes receiveBuffer_;
    bool cancelled_ = false;
    bool ended_ = false;
    bool receiveCancelled_ = false;
    // The input wait: what runs when input comes, the signal that cancels the wait alone, and
    // the wait's box, which lives exactly as long as the wait is under way (it may outlast its
    // owner's interest).
    std::function<void()> onInput_;
    asio::cancellation_signal inputWaitSignal_;
    std::weak_ptr<InputWaitBox> inputWaitBox_;
    // Ends a start() under way when cancel() comes; set while one is.
    asio::cancellation_signal* connectCancel_ = nullptr;
    // Socket reads in a row that found bytes without waiting.
    unsigned readyInARow_ = 0;
    // The last socket read filled its buffer, so more bytes are likely waiting.
    bool lastReadFilled_ = true;
    // Written on the stream's executor only, read from any thread.
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> sent_{0};
    // Ticks of the steady clock; `noSendWaiting` while none waits.
    static constexpr std::int64_t noSendWaiting = INT64_MIN;
    std::atomic<std::int64_t> sendWaitingSince_{noSendWaiting};
};

} // namespace meterly::proxy
