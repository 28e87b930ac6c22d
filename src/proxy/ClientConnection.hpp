#pragma once

#include "proxy/Connection.hpp"

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace meterly::proxy {

// A client's connection to the relay: always plain TCP, open from the moment it is accepted. Next
// to receiving and sending it has what the session needs of its client: the watch for a client
// that leaves while the session waits on the upstream, the figures the connection cap ranks it by
// (bytes each way, a send stalled on a client that reads nothing), and the staged close
// (shutdownSend, discardInput). Only the owning ClientSession closes it.
class ClientConnection final : public Connection {
public:
    static std::shared_ptr<ClientConnection> accepted(asio::ip::tcp::socket socket,
                                                      std::size_t maximumReceive);

    // Throws ProxyError::cancelled() when the connection was closed before its session began.
    asio::awaitable<void> start();

    // What the socket holds, looked at without taking it.
    enum class Input { none, bytes, ended };

    // Waits, without reading, until the socket holds input or the peer has closed or reset the
    // connection, and then runs `onInput` once on the connection's executor (not when the
    // connection is closed first, nor when a receive has begun to wait meanwhile: that receive
    // gets the input). A later call replaces the function of a wait still under way. Connection's
    // executor only.
    void awaitInput(std::function<void()> onInput);
    // Whether the peer has sent bytes, has ended the connection, or neither.
    Input peekInput() const;

    // Half-closes the connection: the peer reads the end of the stream after what was sent, and
    // may still send. Connection's executor only.
    void shutdownSend();
    // Reads what the peer sends and drops it: the number of bytes read, 0 at the end of the
    // stream or on a failure. Never throws but when the awaiting coroutine is cancelled.
    // Connection's executor only.
    asio::awaitable<std::size_t> discardInput();

    // Bytes taken from and given to the connection so far. Any thread.
    std::uint64_t bytesReceived() const { return received_.load(std::memory_order_relaxed); }
    std::uint64_t bytesSent() const { return sent_.load(std::memory_order_relaxed); }
    // Since when a send has been waiting for the peer to take bytes that the socket could not
    // take at once; none while no send waits. Any thread.
    std::optional<std::chrono::steady_clock::time_point> sendWaitingSince() const;
    // The peer's address and port ("127.0.0.1:50412"); empty when the socket cannot tell.
    std::string peer() const;

private:
    // Only the session that owns the connection closes it, in its finish; tests reach it through
    // ConnectionTestAccess.
    friend class ClientSession;
    friend struct ConnectionTestAccess;

    // Closes the connection from any thread; pending and later operations fail. A failed or
    // cancelled operation never closes the socket: it only ends the connection's use, so that
    // the owner can still send its last reply and close in stages.
    void cancel();

    ClientConnection(asio::ip::tcp::socket socket, std::size_t maximumReceive);

    asio::awaitable<std::pair<std::error_code, std::size_t>>
    receiveSome(asio::mutable_buffer buffer) override;
    std::error_code sendNow(ByteView bytes, asio::const_buffer& rest) override;
    void endReceiving() override;
    void endSending() override;
};

} // namespace meterly::proxy
