#pragma once

#include "proxy/Bytes.hpp"

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

namespace meterly::proxy {

// The only view of a connection that the HTTP reader and the body relay have, so that tests can
// drive them with fakes. Failures are thrown as ProxyError. Neither side keeps time limits: the
// session's deadline cancels an operation that takes too long.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The next bytes of the stream; nullopt at its end. An empty, present value means "no bytes
    // yet", never the end.
    virtual asio::awaitable<std::optional<Bytes>> receive() = 0;

    // How much room receiveInto() takes; 0 when the source hands out pieces of its own only.
    virtual std::size_t receiveRoom() const { return 0; }
    // Receives straight into the front of `room` (receiveRoom() bytes): how many bytes came, 0
    // for none yet, nullopt at the end of the stream. Only for a source with a receiveRoom().
    virtual asio::awaitable<std::optional<std::size_t>> receiveInto(std::span<std::uint8_t> room) {
        (void)room;
        throw std::logic_error("this source has no receiveInto");
    }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Returns once the bytes were handed over. A connection ends by being cancelled, never by a
    // send.
    virtual asio::awaitable<void> send(ByteView bytes) = 0;
};

} // namespace meterly::proxy
