/*
 * Parses strict JSON text into a JSONValue tree in one recursive-descent pass over a borrowed byte
 * view. JSONParser::parse makes a Scanner over the text and calls document(), which skips a
 * leading UTF-8 byte-order mark, reads exactly one value and refuses anything but whitespace after
 * it. The Scanner's only state is the view and a byte position that every step moves forward. Each
 * fault throws JSONParseError carrying that position, so the offset is where reading stopped.
 * Objects and arrays first size their storage with a look-ahead that allocates nothing, then parse
 * their members recursively, passing the nesting depth down.
 */
#include "config/JSONParser.hpp"

#include "core/AsciiText.hpp"
#include "core/UTF8.hpp"

#include <cstdint>
#include <utility>

namespace meterly::config {

// what() is built once here, so "expected ':'" at offset 7 reads "expected ':' (at byte 7)". This
// relies on message_ being declared, and so initialized, before description_.
JSONParseError::JSONParseError(std::string message, std::size_t offset, Kind kind,
                               std::string detail)
    : message_(std::move(message)), offset_(offset), kind_(kind), detail_(std::move(detail)),
      description_(message_ + " (at byte " + std::to_string(offset_) + ")") {}

namespace {

// Holds a view, not a copy, so the text must outlive the Scanner; parse() meets this by using the
// Scanner within one expression.
class Scanner {
public:
    explicit Scanner(std::string_view bytes) : bytes_(bytes) {}

    JSONValue document() {
        // The mark is skipped, not removed, so offsets in errors still count its three bytes.
        if (bytes_.size() >= 3 && bytes_.substr(0, 3) == "\xEF\xBB\xBF") {
            position_ = 3;
        }
        skipWhitespace();
        JSONValue value = parseValue(0);
        skipWhitespace();
        // For example, "1 2" fails here at byte 2.
        if (!atEnd()) {
            fail("unexpected trailing content after the top-level JSON value");
        }
        return value;
    }

private:
    // The offset thrown is the current position: the byte that could not be used, or bytes_.size()
    // when the input ran out.
    [[noreturn]] void fail(std::string message) const { fail(std::move(message), position_); }
    [[noreturn]] static void fail(std::string message, std::size_t offset) {
        throw JSONParseError(std::move(message), offset);
    }

    bool atEnd() const { return position_ >= bytes_.size(); }
    // No bounds check here: every caller tests atEnd() or remaining() first.
    char peek() const { return bytes_[position_]; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    void skipWhitespace() {
        while (!atEnd()) {
            char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++position_;
        }
    }

    // depth counts the containers that enclose this value, with 0 for the top level. A value
    // inside 1000 nested arrays still parses; one inside 1001 fails.
    JSONValue parseValue(int depth) {
        if (depth > JSONParser::depthLimit) {
            fail("JSON nested deeper than " + std::to_string(JSONParser::depthLimit) + " levels");
        }
        if (atEnd()) {
            fail("unexpected end of input");
        }
        // Only the first byte chooses the branch. Anything not listed, such as '-', a digit or a
        // stray 'x', goes to parseNumber, which reports "expected a JSON value" when no digit
        // follows.
        switch (peek()) {
        case 'n':
            expectLiteral("null");
            return JSONValue::null();
        case 't':
            expectLiteral("true");
            return JSONValue::boolean(true);
        case 'f':
            expectLiteral("false");
            return JSONValue::boolean(false);
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"':
            return JSONValue::string(parseString());
        default:
            return parseNumber();
        }
    }

    // substr stops at the end of the text, so a truncated "tru" compares unequal and fails instead
    // of reading past the end. A longer word such as "nullx" passes here and then fails in the
    // caller, as trailing content or a missing separator.
    void expectLiteral(std::string_view literal) {
        if (bytes_.substr(position_, literal.size()) != literal) {
            fail("expected literal '" + std::string(literal) + "'");
        }
        position_ += literal.size();
    }

    // How many elements or members the container opening at the current byte holds, by a quick
    // look ahead that builds nothing: so that it is made in one allocation of the right size, not
    // in one that doubles as it grows. Only a hint; what is malformed is left to the parse.
    std::size_t countAhead() const {
        // depth counts brackets from the opening one, separators counts the commas directly inside
        // it, and empty stays true until a non-whitespace byte is seen at that container's own
        // level.
        std::size_t depth = 0;
        std::size_t separators = 0;
        bool empty = true;
        for (std::size_t at = position_; at < bytes_.size(); ++at) {
            const char c = bytes_[at];
            // Strings are skipped whole, so brackets and commas inside them are not counted, and a
            // backslash skips the byte after it so \" does not end the string. After the skip, c
            // is still the opening quote: it matches no bracket case, but it does mark the
            // container non-empty.
            if (c == '"') {
                for (++at; at < bytes_.size() && bytes_[at] != '"'; ++at) {
                    if (bytes_[at] == '\\') {
                        ++at;
                    }
                }
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) {
                    // For example, "[1, [2, 3], 4]" has two commas at depth 1 and gives 3; the
                    // comma inside the inner array is at depth 2 and is not counted. "[ ]" gives
                    // 0.
                    return empty ? 0 : separators + 1;
                }
            } else if (c == ',' && depth == 1) {
                ++separators;
            }
            if (depth == 1 && at > position_ && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                empty = false;
            }
            // Input nested this deep fails the parse anyway, so the scan stops with no hint
            // instead of walking the rest.
            if (depth > static_cast<std::size_t>(JSONParser::depthLimit) + 1) {
                return 0;
            }
        }
        // Unterminated text also gives 0; the parse itself then reports the fault.
        return 0;
    }

    JSONValue parseObject(int depth) {
        JSONObject object;
        // countAhead runs before the brace is consumed, because it expects position_ to be on the
        // opening bracket.
        object.reserve(countAhead());
        ++position_; // {
        skipWhitespace();
        if (!atEnd() && peek() == '}') {
            ++position_;
            return JSONValue::object(std::move(object));
        }
        while (true) {
            skipWhitespace();
            if (atEnd() || peek() != '"') {
                fail("expected a quoted object key");
            }
            std::string key = parseString();
            if (object.contains(key)) {
                throw JSONParseError("duplicate object key '" + key + "'", position_,
                                     JSONParseError::Kind::duplicateKey, key);
            }
            skipWhitespace();
            if (atEnd() || peek() != ':') {
                fail("expected ':' after object key '" + key + "'");
            }
            ++position_;
            skipWhitespace();
            // The nested value gets depth + 1. Because duplicates were refused above, set() here
            // always appends a new member.
            JSONValue value = parseValue(depth + 1);
            object.set(std::move(key), std::move(value));
            skipWhitespace();
            if (atEnd()) {
                fail("unterminated object");
            }
            // After a comma the loop's top requires a quoted key, so {"a":1,} fails with "expected
            // a quoted object key".
            if (peek() == ',') {
                ++position_;
                skipWhitespace();
                continue;
            }
            if (peek() == '}') {
                ++position_;
                return JSONValue::object(std::move(object));
            }
            fail("expected ',' or '}' in object");
        }
    }

    JSONValue parseArray(int depth) {
        JSONValue::Array elements;
        elements.reserve(countAhead());
        ++position_; // [
        skipWhitespace();
        if (!atEnd() && peek() == ']') {
            ++position_;
            return JSONValue::array(std::move(elements));
        }
        while (true) {
            // After a comma the next pass parses a value, so [1,] fails at ']' through
            // parseNumber's "expected a JSON value".
            elements.push_back(parseValue(depth + 1));
            skipWhitespace();
            if (atEnd()) {
                fail("unterminated array");
            }
            if (peek() == ',') {
                ++position_;
                skipWhitespace();
                continue;
            }
            if (peek() == ']') {
                ++position_;
                return JSONValue::array(std::move(elements));
            }
            fail("expected ',' or ']' in array");
        }
    }

    std::string parseString() {
        ++position_; // opening quote
        std::string buffer;
        while (true) {
            if (atEnd()) {
                fail("unterminated string");
            }
            // The byte is read unsigned, so bytes from 0x80 up are not taken for control
            // characters below 0x20; they are copied raw.
            const auto byte = static_cast<std::uint8_t>(peek());
            if (byte == '"') {
                ++position_;
                // Escapes only ever add well-formed sequences; raw bytes are copied as they are.
                return core::utf8::isValid(buffer) ? buffer : core::utf8::decodeLossy(buffer);
            }
            if (byte == '\\') {
                ++position_;
                parseEscape(buffer);
                continue;
            }
            if (byte < 0x20) {
                fail("unescaped control character in string");
            }
            buffer.push_back(static_cast<char>(byte));
            ++position_;
        }
    }

    // Called with position_ just past the backslash. It consumes the one escape letter, and for
    // 'u' the four hex digits after it.
    void parseEscape(std::string& buffer) {
        if (atEnd()) {
            fail("unterminated escape sequence");
        }
        const char c = peek();
        ++position_;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            buffer.push_back(c);
            return;
        case 'b':
            buffer.push_back('\b');
            return;
        case 'f':
            buffer.push_back('\f');
            return;
        case 'n':
            buffer.push_back('\n');
            return;
        case 'r':
            buffer.push_back('\r');
            return;
        case 't':
            buffer.push_back('\t');
            return;
        case 'u':
            parseUnicodeEscape(buffer);
            return;
        default:
            fail("unknown escape sequence");
        }
    }

    // A lone surrogate, of the escape that starts at `start` (its backslash).
    [[noreturn]] void failLone(std::string message, std::size_t start) const {
        // The thrown offset is where reading stopped, while detail holds the six bytes from the
        // backslash: the escape exactly as written.
        throw JSONParseError(std::move(message), position_, JSONParseError::Kind::loneSurrogate,
                             std::string(bytes_.substr(start, 6)));
    }

    void parseUnicodeEscape(std::string& buffer) {
        // Two bytes back, because parseEscape has already consumed both the backslash and the 'u'.
        const std::size_t start = position_ - 2; // the backslash
        const std::uint32_t unit = readHex4();
        // A low surrogate is valid only right after a high one, and that case consumes it below,
        // so a low surrogate seen first is lone.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            failLone("lone low surrogate in \\u escape", start);
        }
        if (unit < 0xD800 || unit > 0xDFFF) {
            appendScalar(buffer, unit);
            return;
        }
        if (remaining() < 2 || bytes_[position_] != '\\' || bytes_[position_ + 1] != 'u') {
            failLone("lone high surrogate in \\u escape", start);
        }
        position_ += 2;
        const std::uint32_t low = readHex4();
        if (low < 0xDC00 || low > 0xDFFF) {
            failLone("invalid low surrogate in \\u escape", start);
        }
        appendScalar(buffer, 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00));
    }

    // Each of the four bytes must be a hex digit, for which hexDigitValue returns a negative value
    // otherwise. For example, "00e9" accumulates 0, 0, 14, then 14 × 16 + 9 = 0xE9.
    std::uint32_t readHex4() {
        if (remaining() < 4) {
            fail("truncated \\u escape");
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = core::ascii::hexDigitValue(peek());
            if (digit < 0) {
                fail("non-hex digit in \\u escape");
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++position_;
        }
        return value;
    }

    static void appendScalar(std::string& buffer, std::uint32_t scalar) {
        auto put = [&](std::uint32_t byte) { buffer.push_back(static_cast<char>(byte)); };
        if (scalar < 0x80) {
            put(scalar);
        } else if (scalar < 0x800) {
            put(0xC0 | (scalar >> 6));
            put(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            put(0xE0 | (scalar >> 12));
            put(0x80 | ((scalar >> 6) & 0x3F));
            put(0x80 | (scalar & 0x3F));
        } else {
            put(0xF0 | (scalar >> 18));
            put(0x80 | ((scalar >> 12) & 0x3F));
            put(0x80 | ((scalar >> 6) & 0x3F));
            put(0x80 | (scalar & 0x3F));
        }
    }

    std::size_t skipDigits() {
        const std::size_t start = position_;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            ++position_;
        }
        return position_ - start;
    }

    // The text is only checked against the grammar, never converted, so any magnitude or precision
    // is kept exactly as written; "-0.50e+3" is stored as those eight bytes.
    JSONValue parseNumber() {
        const std::size_t start = position_;
        if (peek() == '-') {
            ++position_;
        }
        const std::size_t firstDigit = position_;
        const std::size_t digits = skipDigits();
        if (digits == 0) {
            fail("expected a JSON value");
        }
        // "0" and "-0" pass while "01" and "-01" fail. "0.1" is fine, because only the integer
        // digits are counted here.
        if (digits > 1 && bytes_[firstDigit] == '0') {
            fail("number has a leading zero");
        }
        if (!atEnd() && peek() == '.') {
            ++position_;
            if (skipDigits() == 0) {
                fail("expected digits after '.'");
            }
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++position_;
            if (!atEnd() && (peek() == '+' || peek() == '-')) {
                ++position_;
            }
            if (skipDigits() == 0) {
                fail("expected digits in exponent");
            }
        }
        // The stored text runs from the sign to the last digit; a following byte such as ',' is
        // left for the caller.
        return JSONValue::number(std::string(bytes_.substr(start, position_ - start)));
    }

    // position_ only grows and never passes bytes_.size().
    std::string_view bytes_;
    std::size_t position_ = 0;
};

} // namespace

// The Scanner is a temporary, so its view never outlives text.
JSONValue JSONParser::parse(std::string_view text) {
    return Scanner(text).document();
}

} // namespace meterly::config
