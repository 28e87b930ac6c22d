#pragma once

#include "config/JSONValue.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace meterly::config {

// Why a text is not strict JSON: a message and the byte offset (from 0, a leading byte-order
// mark included) where the parser gave up. what() is "<message> (at byte <offset>)".
class JSONParseError : public std::exception {
public:
    // What kind of fault: most texts are simply not JSON; two faults are JSON that other readers
    // (Claude Code among them) take, with a meaning this model cannot keep.
    enum class Kind {
        syntax,
        duplicateKey,  // detail(): the key, as decoded
        loneSurrogate, // detail(): the escape as written, "\ud83d"
    };

    JSONParseError(std::string message, std::size_t offset, Kind kind = Kind::syntax,
                   std::string detail = {});

    const std::string& message() const { return message_; }
    std::size_t offset() const { return offset_; }
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const JSONParseError& other) const {
        return message_ == other.message_ && offset_ == other.offset_;
    }

private:
    std::string message_;
    std::size_t offset_;
    Kind kind_;
    std::string detail_;
    std::string description_;
};

// A strict JSON parser (RFC 8259 grammar, nothing more): duplicate keys are refused, nesting is
// limited to `depthLimit` levels, and numbers are kept as written.
//
// The parser, the writer, comparisons and the values' destruction all recurse once per level:
// the limit is far beyond any real settings file, yet keeps the deepest document within a small
// part of a thread's stack even in a sanitized build.
struct JSONParser {
    static constexpr int depthLimit = 1000;

    // The value of the whole document; throws JSONParseError on the first fault.
    static JSONValue parse(std::string_view text);
};

} // namespace meterly::config
