#include "proxy/BodyFraming.hpp"

#include "proxy/HTTPGrammar.hpp"
#include "proxy/HeaderText.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>
#include <string>

namespace meterly::proxy {

namespace {

bool equalsIgnoringASCIICase(std::string_view text, std::string_view lower) {
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// The length that the Content-Length fields give together. In a request every field must be one
// plain decimal number; a response may also carry a list of them ("5, 5"). All must agree.
struct DeclaredLength {
    bool present = false;
    // nullopt when a value is no such number, does not fit, or the values disagree.
    std::optional<std::int64_t> value;
};

// One plain decimal number that fits.
std::optional<std::int64_t> plainLength(std::string_view digits) {
    std::int64_t length = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, length);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || error != std::errc{} ||
        stop != end) {
        return std::nullopt;
    }
    return length;
}

DeclaredLength declaredLength(const HTTPHeaders& headers, bool listsAllowed) {
    DeclaredLength result;
    for (const auto& field : headers.fields()) {
        if (field.known().kind() != KnownHeaderName::Kind::contentLength) {
            continue;
        }
        std::string_view rest = field.value();
        while (true) {
            const auto comma = listsAllowed ? rest.find(',') : std::string_view::npos;
            const auto length = plainLength(text::trimmed(rest.substr(0, comma)));
            if (!length || (result.present && result.value != length)) {
                result.present = true;
                result.value.reset();
                return result;
            }
            result.present = true;
            result.value = length;
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return result;
}

// Methods are case-sensitive: "head" is not HEAD, and its answer is framed as any other's.
bool sameMethod(std::string_view a, std::string_view b) {
    return a == b;
}

} // namespace

namespace {

// Calls `each` with every non-empty member of the Transfer-Encoding fields, in order, trimmed of
// spaces and tabs; whether any such field is present.
template <typename Each>
bool forEachCoding(const HTTPHeaders& headers, Each each) {
    bool present = false;
    for (const auto& field : headers.fields()) {
        if (field.known().kind() != KnownHeaderName::Kind::transferEncoding) {
            continue;
        }
        present = true;
        text::forEachListMember(field.value(), each);
    }
    return present;
}

} // namespace

BodyFraming::Codings BodyFraming::transferCodings(const HTTPHeaders& headers) {
    std::size_t count = 0;
    std::string_view last;
    bool malformed = false;
    const bool present = forEachCoding(headers, [&](std::string_view coding) {
        ++count;
        last = coding;
        // The coding's name, before any parameters, is a token.
        const auto name = text::trimmed(coding.substr(0, coding.find(';')));
        malformed = malformed || !grammar::isToken(name);
    });
    if (!present) {
        return Codings::absent;
    }
    if (malformed) {
        return Codings::malformed;
    }
    if (count == 0 || !equalsIgnoringASCIICase(last, "chunked")) {
        return Codings::notEndingInChunked;
    }
    return count == 1 ? Codings::chunkedAlone : Codings::chunkedAfterOthers;
}

std::string BodyFraming::codingList(const HTTPHeaders& headers) {
    std::string list;
    forEachCoding(headers, [&list](std::string_view coding) {
        if (!list.empty()) {
            list += ", ";
        }
        list += coding;
    });
    return list;
}

BodyFraming BodyFraming::forRequest(const HTTPRequestHead& head) {
    switch (transferCodings(head.headers())) {
    case Codings::chunkedAlone:
    case Codings::chunkedAfterOthers:
        return chunked();
    case Codings::notEndingInChunked:
    case Codings::malformed:
        throw ProxyError::invalidFraming();
    case Codings::absent:
        break;
    }
    const auto length = declaredLength(head.headers(), false);
    if (!length.present) {
        return none();
    }
    if (!length.value) {
        throw ProxyError::invalidFraming();
    }
    return *length.value == 0 ? none() : contentLength(*length.value);
}

BodyFraming BodyFraming::forResponse(const HTTPResponseHead& head, std::string_view requestMethod) {
    const std::int64_t status = head.statusCode();
    if (sameMethod(requestMethod, "HEAD")) {
        return none();
    }
    if ((status >= 100 && status <= 199) || status == 204 || status == 304) {
        return none();
    }
    if (sameMethod(requestMethod, "CONNECT") && status >= 200 && status <= 299) {
        return none();
    }
    switch (transferCodings(head.headers())) {
    case Codings::chunkedAlone:
    case Codings::chunkedAfterOthers:
        return chunked();
    case Codings::notEndingInChunked:
        // Other codings last leave no way to find the end but the close.
        return untilClose();
    case Codings::malformed:
        // No reader can tell what such a field means for the body's end.
        throw ProxyError::invalidFraming();
    case Codings::absent:
        break;
    }
    const auto length = declaredLength(head.headers(), true);
    if (!length.present) {
        return untilClose();
    }
    if (!length.value) {
        // The upstream meant some length, and the proxy cannot tell which: reading until the
        // close would wait for an end that a kept connection never brings.
        throw ProxyError::invalidFraming();
    }
    return *length.value == 0 ? none() : contentLength(*length.value);
}

std::ostream& operator<<(std::ostream& out, const BodyFraming& framing) {
    switch (framing.kind()) {
    case BodyFraming::Kind::contentLength:
        return out << "contentLength(" << framing.length() << ")";
    case BodyFraming::Kind::none:
        return out << "none";
    case BodyFraming::Kind::chunked:
        return out << "chunked";
    case BodyFraming::Kind::untilClose:
        return out << "untilClose";
    }
    return out;
}

} // namespace meterly::proxy
