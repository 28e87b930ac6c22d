#include "proxy/BodyRelay.hpp"

#include "proxy/ChunkedBodyScanner.hpp"
#include "proxy/HeaderText.hpp"
#include "proxy/KnownHeaderName.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>
#include <cstdint>

namespace meterly::proxy {

namespace {

asio::awaitable<void> relayLength(std::int64_t length, HTTPStreamReader& reader, ByteSink& sink,
                                  std::size_t chunkSize) {
    auto due = static_cast<std::uint64_t>(length);
    while (due > 0) {
        const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(due, chunkSize));
        const std::optional<ByteView> piece = co_await reader.nextBodyBytes(limit);
        if (!piece) {
            throw ProxyError::peerClosed();
        }
        due -= piece->size();
        co_await sink.send(*piece);
    }
}

// The most a trailer section may take; it is held whole until its end, to be sent without the
// fields that must not pass.
constexpr std::size_t maximumTrailerSize = 65536;

// Fields that frame the message, route it or belong to one connection: in a trailer they would
// tell the next hop something the head did not, so they never pass on.
bool mustNotTrail(std::string_view name) {
    switch (KnownHeaderName::of(name).kind()) {
    case KnownHeaderName::Kind::host:
    case KnownHeaderName::Kind::connection:
    case KnownHeaderName::Kind::keepAlive:
    case KnownHeaderName::Kind::upgrade:
    case KnownHeaderName::Kind::transferEncoding:
    case KnownHeaderName::Kind::contentLength:
    case KnownHeaderName::Kind::proxyPrefixed:
        return true;
    case KnownHeaderName::Kind::other:
    case KnownHeaderName::Kind::rateLimit:
        break;
    }
    return text::namesMatch(name, "te") || text::namesMatch(name, "trailer");
}

// The trailer section (every line ends in CR LF, the scanner saw to it) without the lines of
// fields that must not pass, ending with its empty line.
Bytes passingTrailer(ByteView section) {
    Bytes out;
    out.reserve(section.size());
    const std::string_view text = asText(section);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at) + 2;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && mustNotTrail(line.substr(0, colon))) {
            continue;
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

asio::awaitable<void> relayChunked(HTTPStreamReader& reader, ByteSink& sink,
                                   std::size_t chunkSize) {
    ChunkedBodyScanner scanner;
    // The trailer section, from the end of the last chunk's size line.
    Bytes trailer;
    while (true) {
        const std::optional<ByteView> piece = co_await reader.nextBodyBytes(chunkSize);
        if (!piece) {
            throw ProxyError::peerClosed();
        }
        ByteView bytes = *piece;
        if (!scanner.inTrailer()) {
            const std::size_t count = scanner.consumeChunks(bytes);
            co_await sink.send(bytes.first(count));
            bytes = bytes.subspan(count);
            if (!scanner.inTrailer()) {
                continue;
            }
        }
        const std::size_t count = scanner.consume(bytes);
        trailer.insert(trailer.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(count));
        if (count < bytes.size()) {
            reader.pushBack(bytes.subspan(count));
        }
        if (scanner.isComplete()) {
            co_await sink.send(passingTrailer(trailer));
            co_return;
        }
        if (trailer.size() > maximumTrailerSize) {
            throw ProxyError::invalidFraming();
        }
    }
}

asio::awaitable<void> relayUntilClose(HTTPStreamReader& reader, ByteSink& sink,
                                      std::size_t chunkSize) {
    while (true) {
        const std::optional<ByteView> piece = co_await reader.nextBodyBytes(chunkSize);
        if (!piece) {
            co_return;
        }
        co_await sink.send(*piece);
    }
}

} // namespace

asio::awaitable<void> BodyRelay::relay(BodyFraming framing, HTTPStreamReader& reader,
                                       ByteSink& sink, std::size_t chunkSize) {
    // A piece of no bytes would never move a body forward.
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    switch (framing.kind()) {
    case BodyFraming::Kind::none:
        co_return;
    case BodyFraming::Kind::contentLength:
        if (framing.length() >= 1) {
            co_await relayLength(framing.length(), reader, sink, chunkSize);
        }
        co_return;
    case BodyFraming::Kind::chunked:
        co_await relayChunked(reader, sink, chunkSize);
        co_return;
    case BodyFraming::Kind::untilClose:
        co_await relayUntilClose(reader, sink, chunkSize);
        co_return;
    }
}

asio::awaitable<void> BodyRelay::checkStart(BodyFraming framing, HTTPStreamReader& reader,
                                            bool wait) {
    if (framing.kind() != BodyFraming::Kind::chunked) {
        co_return;
    }
    if (wait && !co_await reader.awaitBytes()) {
        // The relay meets the end of the stream in its turn.
        co_return;
    }
    ChunkedBodyScanner scanner;
    scanner.consume(reader.buffered());
}

} // namespace meterly::proxy
