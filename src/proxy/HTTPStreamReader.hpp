#pragma once

#include "proxy/ByteStream.hpp"
#include "proxy/Bytes.hpp"
#include "proxy/ProxyConfiguration.hpp"
#include "proxy/SessionDeadline.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace meterly::proxy {

// The buffered reader through which HTTP/1.1 messages are read from one connection: it cuts a
// head off at its blank line, hands out body bytes in bounded pieces and takes surplus bytes
// back. Bytes stay buffered from one message to the next (a pipelined request, the bytes after a
// body). The reader sets its session's deadline before every receive and for a head under way;
// the deadline ends a receive that waits past it, which the reader's caller sees fail. Used by one
// coroutine at a time.
class HTTPStreamReader {
public:
    // `timeout` limits every receive; `deadline` must outlive the reader and measures the head
    // deadline on its clock.
    HTTPStreamReader(std::shared_ptr<ByteSource> source, SessionDeadline& deadline,
                     ProxyDuration timeout);

    // The next message head, its blank line included; the bytes after it stay buffered. Throws
    // ProxyError::headTooLarge() when the head, blank line included, is longer than
    // `maximumSize` bytes (known once more than that are buffered without its end),
    // ProxyError::timedOut() when a receive exceeds its limit or the head is not complete within
    // `completionTimeout` of its first bytes (a receive is then not begun, and one under way is
    // ended by the deadline), ProxyError::malformedHead() when the stream ends
    // inside a head and ProxyError::peerClosed() when it ends before one.
    asio::awaitable<Bytes> readHead(std::size_t maximumSize,
                                    std::optional<ProxyDuration> completionTimeout);

    // Waits until bytes are buffered: true at once when some are, else once a receive brought
    // some; false at the end of the stream.
    asio::awaitable<bool> awaitBytes();

    // At most `limit` bytes: buffered bytes first, else those of one receive. nullopt at the end
    // of the stream.
    asio::awaitable<std::optional<Bytes>> nextBodyBytes(std::size_t limit);

    // Puts bytes back in front of the buffered ones.
    void pushBack(ByteView bytes);

    std::size_t bufferedCount() const { return buffer_.size() - start_; }
    // The bytes received and not yet handed out.
    ByteView buffered() const { return ByteView(buffer_).subspan(start_); }

private:
    asio::awaitable<bool> fill();
    Bytes take(std::size_t count);

    std::shared_ptr<ByteSource> source_;
    SessionDeadline* deadline_;
    ProxyDuration timeout_;
    // Bytes received and not yet handed out start at start_.
    Bytes buffer_;
    std::size_t start_ = 0;
    bool reachedEOF_ = false;
};

} // namespace meterly::proxy
