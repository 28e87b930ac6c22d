// Connection: the socket reads and writes that the client connection and the upstream link share.
//
// - Socket reads and writes are tried at once on the non-blocking socket; only a socket that is
//   not ready suspends the coroutine until it is. Ready I/O therefore never goes through the
//   scheduler and wakes no other thread. After 16 ready reads in a row a receive lets the rest of
//   its executor run, so that one fast body does not keep a thread to itself.
// - A connection keeps no time limits: its owner's session cancels the operation under way when
//   the session's deadline passes (SessionDeadline), so that a receive costs no timer at all.
// - A large received piece leaves in the buffer it was read into instead of being copied; small
//   pieces are copied out of the one receive buffer the connection reuses.
// See UpstreamLink.cpp for TLS and for what the relay benchmark measured with this design.

#include "proxy/Connection.hpp"

#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>

namespace meterly::proxy {

namespace {

// Whether a cancellation has reached the awaiting coroutine. One that comes while the coroutine
// is suspended in something that ends no operation for it (a socket read that had already
// finished, a yield to the executor) is only recorded in this state; it is looked at before every
// further wait and before a receive hands out what it read, so that it is not lost.
bool wasCancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

bool isEndOfStream(const std::error_code& error) {
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

// After this many socket reads in a row that found bytes at once, a receive lets the other work
// of its executor run before it goes on, so that a fast body does not hold a thread to itself.
constexpr unsigned readsBeforeYield = 16;

bool wouldBlock(const std::error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, ConnectionState initial,
                       std::size_t maximumReceive)
    : executor_(socket.get_executor()), socket_(std::move(socket)),
      maximumReceive_(maximumReceive == 0 ? 1 : maximumReceive), state_(initial) {
    if (socket_.is_open()) {
        std::error_code ignored;
        socket_.non_blocking(true, ignored);
    }
}

Connection::~Connection() = default;

void Connection::advance(ConnectionState next) {
    if (next > state_) {
        state_ = next;
    }
}

Bytes& Connection::receiveBuffer() {
    if (receiveBuffer_.size() != maximumReceive_) {
        receiveBuffer_.resize(maximumReceive_);
    }
    return receiveBuffer_;
}

std::optional<std::pair<std::error_code, std::size_t>>
Connection::readNow(asio::mutable_buffer buffer) {
    std::error_code error;
    const std::size_t count = socket_.read_some(buffer, error);
    if (wouldBlock(error)) {
        return std::nullopt;
    }
    lastReadFilled_ = !error && count == buffer.size();
    return std::pair{error, count};
}

// A socket whose last read filled the buffer probably holds more: it is read at once, without
// going through the event loop. Otherwise the read is handed to the loop, which tries it once and,
// when the socket has nothing, waits for the socket's next readiness report; after a read that
// emptied the socket it does not even try, so that a wait costs no read that finds nothing and no
// change of the readiness registration.
asio::awaitable<std::pair<std::error_code, std::size_t>>
Connection::readSome(asio::mutable_buffer buffer) {
    if (lastReadFilled_) {
        if (const auto outcome = readNow(buffer)) {
            if (++readyInARow_ >= readsBeforeYield) {
                readyInARow_ = 0;
                co_await asio::post(executor_, asio::use_awaitable);
            }
            co_return *outcome;
        }
    }
    readyInARow_ = 0;
    if (inputWaitUnderWay()) {
        // A wait for input (the client's watch) is still on the socket: the owner's watch ended
        // before the peer sent again. A read queued behind it would be reported ready by the same
        // event and completed a turn of the event loop later; waiting on that wait instead resumes
        // this read as soon as the event comes, and it then reads at once.
        if (auto error = co_await awaitReady(asio::socket_base::wait_read)) {
            co_return std::pair{error, std::size_t{0}};
        }
        if (const auto outcome = readNow(buffer)) {
            co_return *outcome;
        }
    }
    auto [error, count] = co_await socket_.async_read_some(buffer, noThrow);
    lastReadFilled_ = !error && count == buffer.size();
    co_return std::pair{error, count};
}

std::error_code Connection::writeNow(asio::const_buffer& bytes) {
    while (bytes.size() > 0) {
        std::error_code error;
        const std::size_t count = socket_.write_some(bytes, error);
        if (error) {
            return wouldBlock(error) ? std::error_code() : error;
        }
        bytes += count;
    }
    return std::error_code();
}

asio::awaitable<std::error_code> Connection::writeAll(asio::const_buffer bytes) {
    while (true) {
        if (auto error = writeNow(bytes)) {
            co_return error;
        }
        if (bytes.size() == 0) {
            co_return std::error_code();
        }
        if (wasCancelled(co_await asio::this_coro::cancellation_state)) {
            co_return std::error_code(asio::error::operation_aborted);
        }
        if (auto waitError = co_await awaitReady(asio::socket_base::wait_write)) {
            co_return waitError;
        }
    }
}

template <typename Handler>
struct Connection::InputWaitJoinerOf final : InputWaitJoiner {
    explicit InputWaitJoinerOf(Handler&& waiting) : handler(std::move(waiting)) {}
    void complete(std::error_code error) override {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.clear();
        }
        std::move(handler)(error);
    }
    Handler handler;
};

// The receive's cancellation cancels the input wait alone: a send waiting on the same socket is
// not touched.
template <typename Token>
auto Connection::joinInputWait(Token token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
            using Handler = decltype(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([this](asio::cancellation_type type) { inputWaitSignal_.emit(type); });
            }
            // Only called while the wait is under way, which holds the box.
            inputWaitBox_.lock()->joiner =
                std::make_unique<InputWaitJoinerOf<Handler>>(std::move(handler));
        },
        token);
}

// Waits until the socket is ready; cancelled like any operation of the awaiting coroutine.
asio::awaitable<std::error_code> Connection::awaitReady(asio::socket_base::wait_type wait) {
    // A wait for input joins the input wait when that is still under way. (Each wait is a
    // statement of its own: GCC 12 destroys a temporary of a co_await on a conditional twice.)
    if (wait == asio::socket_base::wait_read && inputWaitUnderWay()) {
        auto [error] = co_await joinInputWait(noThrow);
        co_return error;
    }
    auto [error] = co_await socket_.async_wait(wait, noThrow);
    co_return error;
}

asio::awaitable<std::optional<std::size_t>> Connection::receiveInto(std::span<std::uint8_t> room) {
    if (state_ == ConnectionState::receivingStopped || finished()) {
        throw ProxyError::cancelled();
    }
    if (wasCancelled(co_await asio::this_coro::cancellation_state)) {
        // Cancelled before it began (a race lost before this side ran at all): it ends as an
        // interrupted receive does, instead of leaving the first wait to throw asio's own error.
        fail(asio::error::operation_aborted, true);
    }
    if (state_ == ConnectionState::inputEnded) {
        // A socket that reported its end is not asked again: it would wait for readiness that
        // never comes.
        co_return std::nullopt;
    }
    auto [error, count] = co_await receiveSome(asio::buffer(room.data(), room.size()));
    if (!error && wasCancelled(co_await asio::this_coro::cancellation_state)) {
        // The read finished, but the awaiting coroutine was cancelled before it went on: this
        // receive ends as one that the cancellation interrupted, bytes and all.
        error = asio::error::operation_aborted;
        count = 0;
    }
    if (error && !(isEndOfStream(error) && count > 0)) {
        if (isEndOfStream(error)) {
            advance(ConnectionState::inputEnded);
            co_return std::nullopt;
        }
        fail(error, true);
    }
    received_.store(received_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    co_return count;
}

asio::awaitable<std::optional<Bytes>> Connection::receive() {
    // One buffer per connection, reused; what arrived is handed out in a value of its own size.
    Bytes& buffer = receiveBuffer();
    const auto count = co_await receiveInto(buffer);
    if (!count) {
        co_return std::nullopt;
    }
    if (*count < maximumReceive_ / 2) {
        co_return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
    }
    // A large piece leaves in the buffer it was read into; the next receive takes a new one.
    Bytes received = std::move(receiveBuffer_);
    receiveBuffer_.clear();
    received.resize(*count);
    co_return received;
}

asio::awaitable<void> Connection::send(ByteView bytes) {
    if (finished()) {
        throw ProxyError::cancelled();
    }
    if (bytes.empty()) {
        co_return;
    }
    asio::const_buffer rest;
    std::error_code error = sendNow(bytes, rest);
    // Only a socket that did not take everything at once makes the send wait.
    if (!error && rest.size() > 0) {
        sendWaitingSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                std::memory_order_relaxed);
        error = co_await writeAll(rest);
        sendWaitingSince_.store(noSendWaiting, std::memory_order_relaxed);
    }
    if (error) {
        fail(error, false);
    }
    sent_.store(sent_.load(std::memory_order_relaxed) + bytes.size(), std::memory_order_relaxed);
}

void Connection::fail(const std::error_code& error, bool receiving) {
    if (error == asio::error::operation_aborted || finished()) {
        if (receiving && !finished()) {
            endReceiving();
        } else {
            endSending();
        }
        throw ProxyError::cancelled();
    }
    throw ProxyError::network(ProxyFailure::from(error));
}

bool Connection::hasPendingInput() const {
    if (state_ != ConnectionState::open || !socket_.is_open()) {
        return true;
    }
    if (holdsInput()) {
        return true;
    }
    pollfd watched{};
    watched.fd = const_cast<asio::ip::tcp::socket&>(socket_).native_handle();
    watched.events = POLLIN | POLLRDHUP;
    return ::poll(&watched, 1, 0) != 0;
}

void Connection::startInputWait() {
    auto box = std::make_shared<InputWaitBox>();
    inputWaitBox_ = box;
    // The wait holds the connection; closing the connection ends it.
    socket_.async_wait(
        asio::socket_base::wait_read,
        asio::bind_cancellation_slot(inputWaitSignal_.slot(), [self = shared_from_this(),
                                                               box](const std::error_code& error) {
            self->inputWaitBox_.reset();
            auto onInput = std::exchange(self->onInput_, nullptr);
            if (auto joiner = std::move(box->joiner)) {
                // A receive waits on this: it reads what came.
                joiner->complete(error);
                return;
            }
            if (!error && onInput && !self->finished()) {
                onInput();
            }
        }));
}

void Connection::closeNow() {
    advance(ConnectionState::closed);
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

} // namespace meterly::proxy
