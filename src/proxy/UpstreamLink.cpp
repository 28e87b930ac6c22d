// UpstreamLink: the session's connection to the upstream, plain or inside TLS.
//
// Why it does not use asio::ssl::stream:
//
// - TLS runs over memory buffers (TLSSession). A receive reads as much ciphertext as the socket
//   holds (up to 256 KiB, straight into the buffer OpenSSL reads from, never zero-filled) and
//   then drains every record at hand into one piece; a send turns its whole piece into records
//   first and writes them in one socket write. asio::ssl::stream reads and writes about one
//   record (16 KiB) per operation, so a fast streamed body cost a suspension and a scheduler
//   round trip per record.
// - Socket reads and writes, time limits and receive buffers are the common Connection's (see
//   Connection.cpp).
//
// What the relay benchmark (bench/proxy/proxy_relay_bench, release build) measured with this
// design, against the same local TLS upstream reached directly, in two runs on the shared 8-core
// development machine under a load average of about 16 (the tails there are the machine's):
//   64 MiB response body         relayed 310-402 MiB/s, 0.77-1.07 of direct (376-402 MiB/s)
//   small exchange, kept conn.   added median 92-139 us (direct median 32-35 us)
//   streamed events, 2 ms apart  added median 21-63 us per event
//   128 kept connections         all 2560 requests served; resident memory 23-24 MiB at peak
// Run the benchmark on a quiet machine before and after any change to this file.

#include "proxy/UpstreamLink.hpp"

#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/TLSSession.hpp"
#include "proxy/UpstreamConnector.hpp"
#include "proxy/UpstreamResolver.hpp"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/error.hpp>
#include <asio/this_coro.hpp>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <utility>

namespace meterly::proxy {

namespace {

// The one application protocol offered in the TLS handshake, in ALPN wire form.
constexpr unsigned char alpnHTTP11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

using KeepAliveIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;

// Whether a cancellation has reached the awaiting coroutine (see Connection.cpp).
bool wasCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

bool isIPAddress(const std::string& host) {
    std::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

// The most ciphertext taken from the socket in one read: many records at a time when a fast
// body has piled up, which saves reads. The buffer is left uninitialised, so that only the part
// a connection has used takes memory.
constexpr std::size_t tlsInputSize = 262144;

// The error OpenSSL reports for the call that just failed, in Asio's TLS category.
std::error_code lastTLSError() {
    const auto code = ERR_get_error();
    if (code == 0) {
        return asio::ssl::error::unexpected_result;
    }
    return {static_cast<int>(code), asio::error::get_ssl_category()};
}

// Empties this thread's OpenSSL error queue, as SSL_get_error needs before each TLS call.
// Clearing walks every slot of the queue even when it is empty, so an empty queue is only looked
// at.
void clearTLSErrors() {
    if (ERR_peek_error() != 0) {
        ERR_clear_error();
    }
}

// Whether bytes have come that nobody has read yet: plaintext inside the TLS object, or
// ciphertext not yet handed to it.
bool tlsHoldsInput(const TLSSession& session) {
    return SSL_pending(session.ssl) > 0 || session.pendingInput() > 0;
}

// Whether SSL_read could produce anything now: plaintext or records already inside the TLS
// object, ciphertext not yet handed to it, or a close it has seen (which it reports again).
// Without any of these it can only ask for more input.
bool tlsReadCanProgress(const TLSSession& session) {
    return session.pendingInput() > 0 || SSL_has_pending(session.ssl) != 0 ||
           (SSL_get_shutdown(session.ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

} // namespace

std::shared_ptr<asio::ssl::context> makeUpstreamTLSContext() {
    try {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_options(asio::ssl::context::default_workarounds |
                             asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                             asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        context->set_default_verify_paths();
        context->set_verify_mode(asio::ssl::verify_peer);
        return context;
    } catch (const std::system_error&) {
        throw ProxyError::network(ProxyFailure::tlsFailure);
    }
}

std::shared_ptr<UpstreamLink> UpstreamLink::outgoing(asio::any_io_executor executor,
                                                     UpstreamEndpoint endpoint,
                                                     std::size_t maximumReceive) {
    return std::shared_ptr<UpstreamLink>(new UpstreamLink(
        asio::ip::tcp::socket(std::move(executor)), std::move(endpoint), maximumReceive));
}

UpstreamLink::UpstreamLink(asio::ip::tcp::socket socket, UpstreamEndpoint endpoint,
                           std::size_t maximumReceive)
    : Connection(std::move(socket), ConnectionState::connecting, maximumReceive),
      endpoint_(std::move(endpoint)) {}

UpstreamLink::~UpstreamLink() = default;

asio::awaitable<void> UpstreamLink::start() {
    if (finished()) {
        throw ProxyError::cancelled();
    }
    // connect() runs as a coroutine of its own, so that cancel() can end it as the awaiting
    // coroutine's cancellation does.
    asio::cancellation_signal cancelConnect;
    connectCancel_ = &cancelConnect;
    struct EndOfStart {
        UpstreamLink& link;
        ~EndOfStart() { link.connectCancel_ = nullptr; }
    } endOfStart{*this};
    asio::cancellation_slot callerSlot = (co_await asio::this_coro::cancellation_state).slot();
    if (callerSlot.is_connected()) {
        callerSlot.assign(
            [&cancelConnect](asio::cancellation_type type) { cancelConnect.emit(type); });
    }
    auto [escaped, error] = co_await asio::co_spawn(
        executor_, connect(), asio::bind_cancellation_slot(cancelConnect.slot(), noThrow));
    if (callerSlot.is_connected()) {
        callerSlot.clear();
    }
    if (escaped) {
        closeNow();
        std::rethrow_exception(escaped);
    }
    if (finished() || error == asio::error::operation_aborted) {
        closeNow();
        throw ProxyError::cancelled();
    }
    if (error) {
        closeNow();
        throw ProxyError::network(ProxyFailure::from(error));
    }
    advance(ConnectionState::open);
}

// Looks up, connects and handshakes; the first failure is returned, not thrown.
asio::awaitable<std::error_code> UpstreamLink::connect() {
    const auto& endpoint = endpoint_;
    auto resolver =
        endpoint.resolver ? endpoint.resolver : std::make_shared<const SystemUpstreamResolver>();
    // The system's lookup cannot be cancelled, so it runs on a worker that a lost race leaves
    // behind.
    auto [resolveError, addresses] =
        co_await resolveOnWorker(std::move(resolver), endpoint.host, endpoint.port);
    if (resolveError) {
        co_return resolveError;
    }
    if (finished()) {
        co_return asio::error::operation_aborted;
    }
    if (auto connectError = co_await UpstreamConnector::connect(socket_, std::move(addresses),
                                                                endpoint.attemptDelay)) {
        co_return connectError;
    }
    std::error_code optionError;
    socket_.non_blocking(true, optionError);
    socket_.set_option(asio::ip::tcp::no_delay(true), optionError);
    socket_.set_option(asio::socket_base::keep_alive(true), optionError);
    socket_.set_option(KeepAliveIdle(static_cast<int>(endpoint.keepAliveIdle.count())),
                       optionError);

    if (!endpoint.tlsContext) {
        co_return std::error_code();
    }
    tls_ = std::make_unique<TLSSession>(endpoint.tlsContext->native_handle());
    SSL* ssl = tls_->ssl;
    if (ssl == nullptr) {
        co_return lastTLSError();
    }
    const bool hostIsAddress = isIPAddress(endpoint.host);
    bool configured = SSL_set_alpn_protos(ssl, alpnHTTP11, sizeof alpnHTTP11) == 0;
    if (hostIsAddress) {
        // Server names are host names only; an address is checked against the certificate's
        // IP entries.
        configured = configured &&
                     X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), endpoint.host.c_str()) == 1;
    } else {
        configured = configured &&
                     SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(endpoint.host.c_str())) == 1 &&
                     SSL_set1_host(ssl, endpoint.host.c_str()) == 1;
    }
    if (!configured) {
        co_return lastTLSError();
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    SSL_set_connect_state(ssl);
    while (true) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl);
        const int reason = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, result);
        const std::error_code tlsError = reason == SSL_ERROR_NONE || reason == SSL_ERROR_WANT_READ
                                             ? std::error_code()
                                             : lastTLSError();
        if (auto flushError = co_await flushTLSOutput()) {
            co_return flushError == asio::error::operation_aborted
                ? flushError
                : std::error_code(asio::ssl::error::unexpected_result);
        }
        if (reason == SSL_ERROR_NONE) {
            co_return std::error_code();
        }
        if (tlsError) {
            co_return tlsError;
        }
        if (auto readError = co_await fillTLSInput()) {
            // Anything that breaks the handshake (the peer closing, a reset) is a TLS failure.
            co_return readError == asio::error::operation_aborted
                ? readError
                : std::error_code(asio::ssl::error::unexpected_result);
        }
    }
}

asio::awaitable<std::error_code> UpstreamLink::flushTLSOutput() {
    asio::const_buffer rest;
    if (auto error = writeTLSOutputNow(rest); error || rest.size() == 0) {
        co_return error;
    }
    co_return co_await writeAll(rest);
}

std::error_code UpstreamLink::writeTLSOutputNow(asio::const_buffer& rest) {
    rest = asio::const_buffer();
    const auto pending = BIO_ctrl_pending(tls_->output);
    if (pending == 0) {
        return std::error_code();
    }
    tlsOutput_.resize(pending);
    const int taken = BIO_read(tls_->output, tlsOutput_.data(), static_cast<int>(pending));
    if (taken <= 0) {
        return std::error_code(asio::ssl::error::unexpected_result);
    }
    rest = asio::buffer(tlsOutput_.data(), static_cast<std::size_t>(taken));
    return writeNow(rest);
}

asio::awaitable<std::error_code> UpstreamLink::fillTLSInput() {
    const auto area = tlsReadArea();
    if (area.size() == 0) {
        co_return std::error_code(asio::ssl::error::unexpected_result);
    }
    auto [error, count] = co_await readSome(area);
    if (error) {
        co_return error;
    }
    tls_->inputEnd += count;
    co_return std::error_code();
}

asio::mutable_buffer UpstreamLink::tlsReadArea() {
    auto& session = *tls_;
    if (!session.inputBuffer) {
        session.inputBuffer.reset(new std::uint8_t[tlsInputSize]);
    }
    if (session.pendingInput() == 0) {
        session.inputStart = 0;
        session.inputEnd = 0;
    } else if (session.inputStart > 0) {
        // Move what OpenSSL has not taken yet to the front, to read the rest behind it.
        std::memmove(session.inputBuffer.get(), session.inputBuffer.get() + session.inputStart,
                     session.pendingInput());
        session.inputEnd = session.pendingInput();
        session.inputStart = 0;
    }
    return asio::buffer(session.inputBuffer.get() + session.inputEnd,
                        tlsInputSize - session.inputEnd);
}

// Hands out the plaintext that the records already received hold, up to the buffer's size,
// reading from the socket only when there is none.
asio::awaitable<std::pair<std::error_code, std::size_t>>
UpstreamLink::receiveTLS(asio::mutable_buffer buffer) {
    while (true) {
        std::size_t filled = 0;
        std::error_code tlsError;
        bool closed = false;
        // A call that could only ask for more input is not made.
        while (filled < buffer.size() && tlsReadCanProgress(*tls_)) {
            clearTLSErrors();
            const int count =
                SSL_read(tls_->ssl, static_cast<std::uint8_t*>(buffer.data()) + filled,
                         static_cast<int>(buffer.size() - filled));
            if (count > 0) {
                filled += static_cast<std::size_t>(count);
                continue;
            }
            const int reason = SSL_get_error(tls_->ssl, count);
            if (reason == SSL_ERROR_ZERO_RETURN) {
                closed = true;
            } else if (reason != SSL_ERROR_WANT_READ) {
                tlsError = lastTLSError();
            }
            break;
        }
        // Reading may have produced records of its own to send (a key update), which is rare:
        // only then does the flush take a coroutine.
        if (BIO_ctrl_pending(tls_->output) > 0) {
            if (auto flushError = co_await flushTLSOutput(); flushError && filled == 0) {
                co_return std::pair{flushError, std::size_t{0}};
            }
        }
        if (filled > 0) {
            co_return std::pair{std::error_code(), filled};
        }
        // A further read would not take a cancellation that came while the last read or flush had
        // finished but not yet gone on.
        if (wasCancelled(co_await asio::this_coro::cancellation_state)) {
            co_return std::pair{std::error_code(asio::error::operation_aborted), std::size_t{0}};
        }
        if (closed) {
            co_return std::pair{std::error_code(asio::error::eof), std::size_t{0}};
        }
        if (tlsError) {
            co_return std::pair{tlsError, std::size_t{0}};
        }
        if (auto readError = co_await fillTLSInput()) {
            co_return std::pair{readError, std::size_t{0}};
        }
        // Nor would a flush of what the records read bring.
        if (wasCancelled(co_await asio::this_coro::cancellation_state)) {
            co_return std::pair{std::error_code(asio::error::operation_aborted), std::size_t{0}};
        }
    }
}

asio::awaitable<std::pair<std::error_code, std::size_t>>
UpstreamLink::receiveSome(asio::mutable_buffer buffer) {
    return tls_ ? receiveTLS(buffer) : readSome(buffer);
}

std::error_code UpstreamLink::sendNow(ByteView bytes, asio::const_buffer& rest) {
    if (!tls_) {
        rest = asio::buffer(bytes.data(), bytes.size());
        return writeNow(rest);
    }
    // The whole piece becomes records first and goes out in one write.
    clearTLSErrors();
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto piece = std::min<std::size_t>(bytes.size() - offset, 1 << 30);
        const int written = SSL_write(tls_->ssl, bytes.data() + offset, static_cast<int>(piece));
        if (written <= 0) {
            return lastTLSError();
        }
        offset += static_cast<std::size_t>(written);
    }
    return writeTLSOutputNow(rest);
}

void UpstreamLink::endReceiving() {
    if (tls_) {
        // A TLS stream cannot be left half read: it ends at once.
        closeNow();
        return;
    }
    advance(ConnectionState::receivingStopped);
}

void UpstreamLink::endSending() {
    if (tls_) {
        // A cancelled send ends the whole connection.
        closeNow();
        return;
    }
    advance(ConnectionState::sendingStopped);
}

bool UpstreamLink::holdsInput() const {
    return tls_ && tlsHoldsInput(*tls_);
}

void UpstreamLink::cancel() {
    asio::dispatch(executor_, [self = std::static_pointer_cast<UpstreamLink>(shared_from_this())] {
        self->closeNow();
    });
}

void UpstreamLink::closeNow() {
    advance(ConnectionState::closed);
    if (connectCancel_ != nullptr) {
        // A start() under way ends now.
        connectCancel_->emit(asio::cancellation_type::terminal);
    }
    Connection::closeNow();
}

} // namespace meterly::proxy
