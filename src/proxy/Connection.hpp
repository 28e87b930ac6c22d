#pragma once

#include "proxy/ByteStream.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace meterly::proxy {

// Where a connection is in its life. It only ever moves down this list.
enum class ConnectionState {
    // An upstream link that start() has not made ready yet.
    connecting,
    // Bytes move both ways.
    open,
    // A receive was cancelled (a lost race, a deadline): nothing more is received, but a plain
    // connection can still carry its owner's last reply.
    receivingStopped,
    // The peer ended its side: receives report the end, and nothing more comes in.
    inputEnded,
    // A send was cancelled: no further I/O; the socket stays open until its owner closes it.
    sendingStopped,
    // Closed by its owner, or by a failure that leaves nothing to use.
    closed,
};

// The part both ends of a relayed exchange share: one TCP connection as a byte source and sink,
// its socket reads and writes, its receive buffer and byte counts, and its state. What differs by
// role (TLS, connecting, the watch for a client that leaves, the staged close) is in
// ClientConnection and UpstreamLink. It keeps no time limits: its owner's SessionDeadline does.
// All of its operations run on the executor of its socket (the owning session's event loop).
// An operation cancelled by its awaiting coroutine ends the connection's use as its role says; a
// connection is never reused for another exchange after a cancellation.
class Connection : public ByteSource,
                   public ByteSink,
                   public std::enable_shared_from_this<Connection> {
public:
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // At most the connection's receive size; nullopt at the end of the stream. Throws
    // ProxyError::network(...) on failure, ProxyError::cancelled() once receiving has stopped.
    asio::awaitable<std::optional<Bytes>> receive() override;

    // The connection's receive size.
    std::size_t receiveRoom() const override { return maximumReceive_; }
    // A receive into the reader's own buffer, which saves receive() its copy or its new buffer.
    // Throws as receive() does.
    asio::awaitable<std::optional<std::size_t>> receiveInto(std::span<std::uint8_t> room) override;

    // Writes all of `bytes`. Throws ProxyError::network(...) on failure.
    asio::awaitable<void> send(ByteView bytes) override;

    // True when the peer has sent bytes or closed its side, as far as can be seen without
    // waiting; a connection that is idle between requests should show neither.
    bool hasPendingInput() const;

    asio::any_io_executor executor() const { return executor_; }
    ConnectionState state() const { return state_; }

protected:
    Connection(asio::ip::tcp::socket socket, ConnectionState initial, std::size_t maximumReceive);

    // The role's way of reading into `buffer`: straight from the socket, or through TLS.
    virtual asio::awaitable<std::pair<std::error_code, std::size_t>>
    receiveSome(asio::mutable_buffer buffer) = 0;
    // The role's way of writing `bytes` as far as the socket takes them now; `rest` is left
    // holding what still has to go out.
    virtual std::error_code sendNow(ByteView bytes, asio::const_buffer& rest) = 0;
    // After a receive or a send was cancelled or timed out: what is left of the connection.
    virtual void endReceiving() = 0;
    virtual void endSending() = 0;
    // Whether bytes have come that a layer above the socket holds unread.
    virtual bool holdsInput() const { return false; }
    // Closes the connection; pending and later operations fail. Never fails.
    virtual void closeNow();

    // Moves the state on to `next`; a state already past it stays.
    void advance(ConnectionState next);
    // Whether receives and sends are over (a cancelled send, or the close).
    bool finished() const { return state_ >= ConnectionState::sendingStopped; }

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

    // Starts a wait for input that outlives its owner's interest (see ClientConnection).
    void startInputWait();
    bool inputWaitUnderWay() const { return !inputWaitBox_.expired(); }

    // The one buffer receives read into, reused, at its full size.
    Bytes& receiveBuffer();

    asio::any_io_executor executor_;
    asio::ip::tcp::socket socket_;
    std::size_t maximumReceive_;
    // What runs when the input wait ends with input.
    std::function<void()> onInput_;
    // Written on the connection's executor only, read from any thread.
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> sent_{0};
    // Ticks of the steady clock; `noSendWaiting` while none waits.
    static constexpr std::int64_t noSendWaiting = INT64_MIN;
    std::atomic<std::int64_t> sendWaitingSince_{noSendWaiting};

private:
    [[noreturn]] void fail(const std::error_code& error, bool receiving);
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
    // takes the receive (and what the receive holds, this connection among it) along.
    struct InputWaitBox {
        std::unique_ptr<InputWaitJoiner> joiner;
    };

    ConnectionState state_;
    Bytes receiveBuffer_;
    // The input wait: the signal that cancels the wait alone, and the wait's box, which lives
    // exactly as long as the wait is under way (it may outlast its owner's interest).
    asio::cancellation_signal inputWaitSignal_;
    std::weak_ptr<InputWaitBox> inputWaitBox_;
    // Socket reads in a row that found bytes without waiting.
    unsigned readyInARow_ = 0;
    // The last socket read filled its buffer, so more bytes are likely waiting.
    bool lastReadFilled_ = true;
};

} // namespace meterly::proxy
