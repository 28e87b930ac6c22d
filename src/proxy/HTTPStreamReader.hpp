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
//
// Heads and body pieces are handed out in place, as views into the reader's buffer, never
// copied: a view stays valid until the next call of readHead, awaitBytes, nextBodyBytes or
// pushBack on this reader, or its destruction, whichever comes first. A caller that needs the
// bytes for longer (across the read of a body, say) copies them or what it parsed from them.
class HTTPStreamReader {
public:
    // `timeout` limits every receive; `deadline` must outlive the reader and measures the head
    // deadline on its clock.
    HTTPStreamReader(std::shared_ptr<ByteSource> source, SessionDeadline& deadline,
                     ProxyDuration timeout);

    // The next message head, its blank line included, as a view valid until the next read (see
    // above); the bytes after it stay buffered. Throws ProxyError::headTooLarge() when the head,
    // blank line included, is longer than `maximumSize` bytes (known once more than that are
    // buffered without its end), ProxyError::timedOut() when a receive exceeds its limit or the
    // head is not complete within `completionTimeout` of its first bytes (a receive is then not
    // begun, and one under way is ended by the deadline), ProxyError::malformedHead() when the
    // stream ends inside a head and ProxyError::peerClosed() when it ends before one.
    asio::awaitable<ByteView> readHead(std::size_t maximumSize,
                                       std::optional<ProxyDuration> completionTimeout);

    // Waits until bytes are buffered: true at once when some are, else once a receive brought
    // some; false at the end of the stream. Views handed out before do not survive it.
    asio::awaitable<bool> awaitBytes();

    // At most `limit` bytes, as a view valid until the next read (see above): buffered bytes
    // first, else those of one receive. nullopt at the end of the stream.
    asio::awaitable<std::optional<ByteView>> nextBodyBytes(std::size_t limit);

    // Puts bytes back in front of the buffered ones. They may be the tail of the view last
    // handed out, which is then simply handed out again.
    void pushBack(ByteView bytes);

    std::size_t bufferedCount() const { return end_ - start_; }
    // The bytes received and not yet handed out; valid until the next read.
    ByteView buffered() const { return ByteView(buffer_).subspan(start_, end_ - start_); }

private:
    // One receive from the source under the reader's limit. Awaited by each reading call itself,
    // so that a read takes no coroutine frame of the reader's own beside the source's.
    asio::awaitable<std::optional<Bytes>> receive();
    // The same, straight into the buffer behind its bytes, for a source that can (receiveRoom_).
    asio::awaitable<std::optional<std::size_t>> receiveInPlace();
    enum class Absorbed { bytes, nothing, end };
    // Adds what one receive brought to the buffer: bytes, nothing (a receive of no bytes, to be
    // asked again) or the end of the stream.
    Absorbed absorb(std::optional<Bytes> received);
    // Counts in what one receive in place brought.
    Absorbed absorb(std::optional<std::size_t> received);
    // The next `count` buffered bytes, marked as handed out; they stay where they are.
    ByteView take(std::size_t count);

    std::shared_ptr<ByteSource> source_;
    // How much room a receive in place takes; 0: the source hands out pieces of its own.
    std::size_t receiveRoom_;
    SessionDeadline* deadline_;
    ProxyDuration timeout_;
    // Bytes received and not yet handed out lie in [start_, end_); those before it were handed
    // out and stay in place until the next receive. Behind end_ lies room for the next receive in
    // place, kept from one receive to the next.
    Bytes buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool reachedEOF_ = false;
};

} // namespace meterly::proxy
