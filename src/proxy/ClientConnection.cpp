#include "proxy/ClientConnection.hpp"

#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"

#include <asio/dispatch.hpp>
#include <cerrno>
#include <sys/socket.h>

namespace meterly::proxy {

std::shared_ptr<ClientConnection> ClientConnection::accepted(asio::ip::tcp::socket socket,
                                                             std::size_t maximumReceive) {
    return std::shared_ptr<ClientConnection>(
        new ClientConnection(std::move(socket), maximumReceive));
}

ClientConnection::ClientConnection(asio::ip::tcp::socket socket, std::size_t maximumReceive)
    : Connection(std::move(socket), ConnectionState::open, maximumReceive) {}

asio::awaitable<void> ClientConnection::start() {
    if (finished()) {
        throw ProxyError::cancelled();
    }
    co_return;
}

asio::awaitable<std::pair<std::error_code, std::size_t>>
ClientConnection::receiveSome(asio::mutable_buffer buffer) {
    return readSome(buffer);
}

std::error_code ClientConnection::sendNow(ByteView bytes, asio::const_buffer& rest) {
    rest = asio::buffer(bytes.data(), bytes.size());
    return writeNow(rest);
}

void ClientConnection::endReceiving() {
    // Nothing more is received from this connection, but it can still carry the owner's last
    // reply, and its staged close, before the owner closes it.
    advance(ConnectionState::receivingStopped);
}

void ClientConnection::endSending() {
    // A cancelled send ends the connection's use; its owner closes the socket, after whatever it
    // still has to do there.
    advance(ConnectionState::sendingStopped);
}

// The wait is not cancelled when its owner loses interest: it stays until the peer next sends or
// the connection closes. That is the usual end of an exchange (the next request arrives), and the
// owner's own read of that request waits on that same wait (readSome), so that the wait costs no
// wake-up of its own. Starting the wait changes the readiness registration once, which also
// reports an end that came before the wait began.
void ClientConnection::awaitInput(std::function<void()> onInput) {
    if (state() == ConnectionState::inputEnded || finished() || !socket_.is_open()) {
        return;
    }
    onInput_ = std::move(onInput);
    if (!inputWaitUnderWay()) {
        startInputWait();
    }
}

ClientConnection::Input ClientConnection::peekInput() const {
    if (state() != ConnectionState::open || !socket_.is_open()) {
        return Input::ended;
    }
    char byte = 0;
    const auto count = ::recv(const_cast<asio::ip::tcp::socket&>(socket_).native_handle(), &byte, 1,
                              MSG_PEEK | MSG_DONTWAIT);
    if (count > 0) {
        return Input::bytes;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return Input::none;
    }
    // The end of the stream, or a reset.
    return Input::ended;
}

void ClientConnection::shutdownSend() {
    if (!finished()) {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
}

asio::awaitable<std::size_t> ClientConnection::discardInput() {
    if (state() == ConnectionState::inputEnded || finished() || !socket_.is_open()) {
        co_return 0;
    }
    const auto [error, count] =
        co_await socket_.async_read_some(asio::buffer(receiveBuffer()), noThrow);
    if (error == asio::error::operation_aborted) {
        throw ProxyError::cancelled();
    }
    co_return error ? 0 : count;
}

std::optional<std::chrono::steady_clock::time_point> ClientConnection::sendWaitingSince() const {
    const auto ticks = sendWaitingSince_.load(std::memory_order_relaxed);
    if (ticks == noSendWaiting) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

std::string ClientConnection::peer() const {
    std::error_code error;
    const auto endpoint = socket_.remote_endpoint(error);
    if (error) {
        return {};
    }
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

void ClientConnection::cancel() {
    asio::dispatch(executor_, [self = std::static_pointer_cast<ClientConnection>(
                                   shared_from_this())] { self->closeNow(); });
}

} // namespace meterly::proxy
