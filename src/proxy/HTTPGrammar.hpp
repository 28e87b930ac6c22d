#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace meterly::proxy::grammar {

namespace detail {

constexpr std::array<bool, 256> tokenTable() {
    std::array<bool, 256> table{};
    for (char c = '0'; c <= '9'; ++c) {
        table[static_cast<unsigned char>(c)] = true;
    }
    for (char c = 'a'; c <= 'z'; ++c) {
        table[static_cast<unsigned char>(c)] = true;
        table[static_cast<unsigned char>(c - 'a' + 'A')] = true;
    }
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

inline constexpr std::array<bool, 256> token = tokenTable();

} // namespace detail

// A character a token may hold: letters, digits and !#$%&'*+-.^_`|~. Field names, methods and
// chunk extension names are tokens.
constexpr bool isTokenChar(std::uint8_t byte) {
    return detail::token[byte];
}

// One or more token characters.
bool isToken(std::string_view text);

// Text a field value or a reason phrase may hold: no control character but the horizontal tab,
// and no DEL. Bytes above ASCII pass.
constexpr bool isFieldText(std::uint8_t byte) {
    return (byte >= 0x20 && byte != 0x7F) || byte == '\t';
}
bool isFieldText(std::string_view text);

// A request target in one of its four forms: a path ("/a?b"), an absolute URI
// ("http://h/a"), an authority ("h:443") or "*", made of visible ASCII without "#", with every
// "%" starting a two-digit hexadecimal escape.
bool isRequestTarget(std::string_view target);

// One of the request methods that llhttp (Node's HTTP parser) reads, spelled exactly so: methods
// are case-sensitive, so "head" is not HEAD. A method outside this list would be refused by a
// strict next hop, or read as a method whose answers the proxy cannot frame.
bool isKnownMethod(std::string_view method);

// "HTTP/1." and one digit.
bool isHTTP1Version(std::string_view version);

} // namespace meterly::proxy::grammar
