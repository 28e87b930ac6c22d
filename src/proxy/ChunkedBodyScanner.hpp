#pragma once

#include "proxy/Bytes.hpp"

#include <cstddef>
#include <cstdint>

namespace meterly::proxy {

// Follows a body in chunked transfer coding as it streams past, checks it against the chunked
// grammar and says where it ends. It never stores or alters the bytes: its only memory is the
// few words of state below. One scanner per body.
//
// The grammar is read as strictly as the strictest parsers read it, since the bytes go on
// unchanged to a peer that may read them otherwise: every line ends in CR LF, a chunk extension
// is ";" name ["=" token or quoted string] with no whitespace anywhere, and a trailer line is a
// token name, ":" and a value without control characters.
class ChunkedBodyScanner {
public:
    ChunkedBodyScanner() = default;

    // Takes the next bytes of the body and returns how many of them belong to it: all of them, or
    // fewer when the body completes inside them. Throws ProxyError::invalidFraming() at the first
    // byte that breaks the grammar or makes a chunk size larger than 2^63 - 1.
    std::size_t consume(ByteView bytes);

    // The same, but stops once the last chunk's size line is taken, before its trailer section:
    // returns fewer than all bytes only then (or at completion).
    std::size_t consumeChunks(ByteView bytes);

    bool isComplete() const { return state_ == State::complete; }
    // Past the last chunk: in its trailer section (or complete).
    bool inTrailer() const { return state_ >= State::trailerStart; }

private:
    enum class State : std::uint8_t {
        // The chunk-size line: its digits, an extension's name, the start of its value, a token
        // value, a quoted value, the byte after a backslash in it, the end of a quoted value,
        // the LF after the line's CR.
        size,
        extensionName,
        extensionValue,
        extensionToken,
        extensionQuoted,
        extensionEscape,
        extensionQuoteEnd,
        sizeLF,
        // Chunk data, then its CR and LF.
        data,
        dataCR,
        dataLF,
        // After the last chunk: the start of a trailer line (or of the final empty line), its
        // name, its value, its LF, the final LF.
        trailerStart,
        trailerName,
        trailerValue,
        trailerLF,
        finalLF,
        complete,
    };

    std::size_t consume(ByteView bytes, bool stopAtTrailer);
    void step(std::uint8_t byte);
    void endSizeLine();
    // Goes to `next` when `allowed`, else refuses the body.
    void expect(bool allowed, State next);

    State state_ = State::size;
    // size: the chunk size read so far.
    std::int64_t accumulated_ = 0;
    // size: a digit has come; extensionName: a name character has come.
    bool sawSome_ = false;
    // data: bytes of the chunk still to come.
    std::int64_t remaining_ = 0;
};

} // namespace meterly::proxy
