#include "proxy/HTTPGrammar.hpp"

#include "core/AsciiText.hpp"

#include <algorithm>

namespace meterly::proxy::grammar {

namespace {

constexpr bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Visible ASCII but "#": what a URI holds outside its escapes and its fragment, together with the
// characters ("{", "|", a backslash...) that clients leave unescaped and strict parsers take as
// they are. A fragment is never sent.
constexpr bool isURIChar(char c) {
    return c > 0x20 && c < 0x7F && c != '#';
}

bool holdsURICharsOnly(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !core::ascii::isHexDigit(text[i + 1]) ||
                !core::ascii::isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isURIChar(text[i])) {
            return false;
        }
    }
    return true;
}

// A URI scheme followed by ":" (absolute form) or a host followed by ":" and a port (authority
// form): both begin with a letter and reach a ":" over letters, digits, "+", "-" and ".".
bool beginsWithSchemeOrHost(std::string_view target) {
    if (target.empty() || !isAlpha(target.front())) {
        return false;
    }
    const auto colon = target.find(':');
    return colon != std::string_view::npos &&
           std::all_of(
               target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon),
               [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

} // namespace

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<std::uint8_t>(c));
    });
}

bool isFieldText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isFieldText(static_cast<std::uint8_t>(c)); });
}

bool isRequestTarget(std::string_view target) {
    if (target == "*") {
        return true;
    }
    if (!target.starts_with('/') && !beginsWithSchemeOrHost(target)) {
        return false;
    }
    return holdsURICharsOnly(target);
}

bool isHTTP1Version(std::string_view version) {
    return version.size() == 8 && version.starts_with("HTTP/1.") && isDigit(version[7]);
}

bool isKnownMethod(std::string_view method) {
    // llhttp's HTTP methods (its RTSP methods and the HTTP/2 preface's PRI left out).
    static constexpr std::string_view known[] = {
        "GET",         "HEAD",       "POST",       "PUT",   "DELETE",   "CONNECT", "OPTIONS",
        "TRACE",       "PATCH",      "COPY",       "LOCK",  "MKCOL",    "MOVE",    "PROPFIND",
        "PROPPATCH",   "SEARCH",     "UNLOCK",     "BIND",  "REBIND",   "UNBIND",  "ACL",
        "REPORT",      "MKACTIVITY", "CHECKOUT",   "MERGE", "M-SEARCH", "NOTIFY",  "SUBSCRIBE",
        "UNSUBSCRIBE", "PURGE",      "MKCALENDAR", "LINK",  "UNLINK",   "SOURCE",  "QUERY",
    };
    return std::find(std::begin(known), std::end(known), method) != std::end(known);
}

} // namespace meterly::proxy::grammar
