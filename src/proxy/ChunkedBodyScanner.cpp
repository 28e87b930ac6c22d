/*
 * Checks a chunked-coded body byte by byte against a strict grammar while it streams past, and
 * reports where the body ends. consume() drives the state machine. It skips chunk data in strides
 * and passes every other byte to step(), which moves state_ through expect() or throws
 * invalidFraming. endSizeLine() decides between chunk data and the trailer. consumeChunks() stops
 * at trailerStart, so a caller can send the chunks at once and hold the trailer apart.
 */
#include "proxy/ChunkedBodyScanner.hpp"

#include "core/AsciiText.hpp"
#include "proxy/HTTPGrammar.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>

namespace meterly::proxy {

namespace {

constexpr std::uint8_t CR = '\r';
constexpr std::uint8_t LF = '\n';
// A size this large cannot take another hexadecimal digit without passing 2^63 - 1.
constexpr std::int64_t sizeLimit = std::int64_t{1} << 59;

// What a quoted string holds between its quotes, a backslash and a double quote aside.
constexpr bool isQuotedText(std::uint8_t byte) {
    // Everything printable except the double quote (0x22) and the backslash (0x5C), plus tab,
    // space and the bytes from 0x80 up.
    return byte == '\t' || byte == ' ' || byte == 0x21 || (byte >= 0x23 && byte <= 0x5B) ||
           (byte >= 0x5D && byte <= 0x7E) || byte >= 0x80;
}

// What may follow a backslash in a quoted string.
constexpr bool isEscapable(std::uint8_t byte) {
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

} // namespace

std::size_t ChunkedBodyScanner::consume(ByteView bytes) {
    return consume(bytes, false);
}

std::size_t ChunkedBodyScanner::consumeChunks(ByteView bytes) {
    return consume(bytes, true);
}

std::size_t ChunkedBodyScanner::consume(ByteView bytes, bool stopAtTrailer) {
    std::size_t used = 0;
    // Stops at the end of the bytes, at completion, or, for consumeChunks(), on reaching the
    // trailer. The count returned is therefore how many bytes belong to what was asked for.
    while (used < bytes.size() && state_ != State::complete &&
           !(stopAtTrailer && state_ == State::trailerStart)) {
        if (state_ == State::data) {
            // Chunk data is skipped in one stride; it needs no look at its bytes.
            const auto left = static_cast<std::int64_t>(bytes.size() - used);
            // Say 10 bytes remain in the view and remaining_ is 4: the stride is 4, remaining_
            // drops to 0 and the next byte must be the chunk's CR.
            const std::int64_t stride = std::min(left, remaining_);
            remaining_ -= stride;
            used += static_cast<std::size_t>(stride);
            if (remaining_ == 0) {
                state_ = State::dataCR;
            }
            continue;
        }
        step(bytes[used]);
        ++used;
    }
    return used;
}

void ChunkedBodyScanner::expect(bool allowed, State next) {
    if (!allowed) {
        throw ProxyError::invalidFraming();
    }
    state_ = next;
}

void ChunkedBodyScanner::step(std::uint8_t byte) {
    const bool token = grammar::isTokenChar(byte);
    switch (state_) {
    case State::size: {
        if (byte == ';' || byte == CR) {
            // An empty size, such as ";x" or a bare CR, is refused. sawSome_ is cleared so that it
            // can next track the extension name.
            expect(sawSome_, byte == CR ? State::sizeLF : State::extensionName);
            sawSome_ = false;
            return;
        }
        const int digit = core::ascii::hexDigitValue(static_cast<char>(byte));
        // The check comes before the multiply. The largest value accepted before a digit is 2^59 -
        // 1, and (2^59 - 1) * 16 + 15 is 2^63 - 1, so the multiply cannot overflow.
        if (digit < 0 || accumulated_ >= sizeLimit) {
            throw ProxyError::invalidFraming();
        }
        accumulated_ = accumulated_ * 16 + digit;
        sawSome_ = true;
        return;
    }
    case State::extensionName:
        if (token) {
            sawSome_ = true;
            return;
        }
        expect(sawSome_ && (byte == '=' || byte == ';' || byte == CR),
               byte == '='   ? State::extensionValue
               : byte == ';' ? State::extensionName
                             : State::sizeLF);
        sawSome_ = false;
        return;
    case State::extensionValue:
        expect(token || byte == '"', token ? State::extensionToken : State::extensionQuoted);
        return;
    case State::extensionToken:
        if (!token) {
            expect(byte == ';' || byte == CR, byte == ';' ? State::extensionName : State::sizeLF);
        }
        return;
    case State::extensionQuoted:
        if (byte == '"' || byte == '\\') {
            state_ = byte == '"' ? State::extensionQuoteEnd : State::extensionEscape;
        } else {
            expect(isQuotedText(byte), State::extensionQuoted);
        }
        return;
    case State::extensionEscape:
        expect(isEscapable(byte), State::extensionQuoted);
        return;
    case State::extensionQuoteEnd:
        expect(byte == ';' || byte == CR, byte == ';' ? State::extensionName : State::sizeLF);
        return;
    case State::sizeLF:
        // The state set here is replaced straight away by endSizeLine(), which chooses between
        // data and the trailer.
        expect(byte == LF, State::sizeLF);
        endSizeLine();
        return;
    case State::data:
        // consume() strides over data; one byte at a time is the same walk.
        if (--remaining_ == 0) {
            state_ = State::dataCR;
        }
        return;
    case State::dataCR:
        expect(byte == CR, State::dataLF);
        return;
    case State::dataLF:
        // The size and the digit flag start afresh for the next chunk's size line.
        expect(byte == LF, State::size);
        accumulated_ = 0;
        sawSome_ = false;
        return;
    case State::trailerStart:
        // A CR right at the start of a trailer line begins the final empty line that ends the
        // body.
        expect(token || byte == CR, token ? State::trailerName : State::finalLF);
        return;
    case State::trailerName:
        if (!token) {
            // A trailer name must be at least one token character; an empty name before ":" passes
            // here.
            expect(byte == ':', State::trailerValue);
        }
        return;
    case State::trailerValue:
        if (byte == CR) {
            state_ = State::trailerLF;
        } else {
            expect(grammar::isFieldText(byte), State::trailerValue);
        }
        return;
    case State::trailerLF:
        expect(byte == LF, State::trailerStart);
        return;
    case State::finalLF:
        expect(byte == LF, State::complete);
        return;
    case State::complete:
        return;
    }
}

void ChunkedBodyScanner::endSizeLine() {
    // A size of zero marks the last chunk. Any extensions on its line were already checked, and
    // the trailer section follows.
    if (accumulated_ == 0) {
        state_ = State::trailerStart;
        return;
    }
    state_ = State::data;
    remaining_ = accumulated_;
}

} // namespace meterly::proxy
