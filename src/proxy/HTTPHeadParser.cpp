#include "proxy/HTTPHeadParser.hpp"

#include "proxy/HTTPGrammar.hpp"
#include "proxy/HeaderText.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace meterly::proxy {

namespace {

constexpr std::uint8_t CR = '\r';
constexpr std::uint8_t LF = '\n';

// Exactly three digits, 100 to 999.
std::optional<std::int64_t> statusCode(std::string_view code) {
    if (code.size() != 3 || code[0] < '1' || code[0] > '9' ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

} // namespace

std::optional<std::size_t> HTTPHeadParser::endOfHead(ByteView bytes, std::ptrdiff_t from) {
    const std::size_t count = bytes.size();
    if (count < 2) {
        return std::nullopt;
    }
    // The end is an LF followed by LF, or by CR LF when a CR came before it: found from one LF
    // to the next rather than byte by byte.
    const std::size_t start = from < 0 ? 0 : static_cast<std::size_t>(from);
    const std::string_view text = asText(bytes);
    for (auto lf = text.find('\n', start); lf != std::string_view::npos && lf + 1 < count;
         lf = text.find('\n', lf + 1)) {
        if (bytes[lf + 1] == LF) {
            return lf + 2;
        }
        if (lf > start && lf + 2 < count && bytes[lf - 1] == CR && bytes[lf + 1] == CR &&
            bytes[lf + 2] == LF) {
            return lf + 3;
        }
    }
    return std::nullopt;
}

std::pair<std::string_view, HTTPHeaders> HTTPHeadParser::split(ByteView head, bool isResponse) {
    // The head's bytes as they are: names and values are relayed byte for byte, whatever their
    // encoding. A control character (a NUL, a CR that does not start a CR LF) would be read one
    // way here and another way by the next hop, so any of them but the tab refuses the head.
    const std::string_view text = asText(head);

    // One pass over the lines, each cut at its LF without the CR of a CR LF. Blank lines may only
    // end the head.
    std::optional<std::string_view> startLine;
    std::vector<HTTPHeaderField> fields;
    fields.reserve(16);
    bool blankSeen = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lf = text.find('\n', at);
        const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(at, lineEnd - at);
        at = lf == std::string_view::npos ? text.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!grammar::isFieldText(line)) {
            throw ProxyError::malformedHead();
        }
        if (line.empty()) {
            blankSeen = true;
            continue;
        }
        if (blankSeen) {
            throw ProxyError::malformedHead();
        }
        if (!startLine) {
            startLine = line;
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // Obsolete line folding continues the previous field's value.
            if (fields.empty()) {
                throw ProxyError::malformedHead();
            }
            std::string value(fields.back().value());
            value += ' ';
            value += text::trimmed(line);
            // The name stays, and with it what the name means.
            fields.back() = HTTPHeaderField(fields.back().name(), value, fields.back().known());
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            throw ProxyError::malformedHead();
        }
        std::string_view name = line.substr(0, colon);
        if (isResponse) {
            // Whitespace between a response's field name and its colon is removed before the
            // field goes on; in a request it refuses the head.
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
                name.remove_suffix(1);
            }
        }
        // A name of token characters only: a byte that one hop drops and another keeps
        // ("Content-Length\x85") would name a framing field to one of them only.
        if (!grammar::isToken(name)) {
            throw ProxyError::malformedHead();
        }
        fields.emplace_back(name, text::trimmed(line.substr(colon + 1)),
                            KnownHeaderName::ofASCII(name));
    }
    if (!startLine) {
        throw ProxyError::malformedHead();
    }
    return {*startLine, HTTPHeaders(std::move(fields))};
}

HTTPRequestHead HTTPHeadParser::parseRequest(ByteView head) {
    auto [startLine, headers] = split(head, false);
    // Method, target and version, parted by runs of spaces. The proxy writes the request line
    // afresh for the next hop, so a piece it ignored or a byte that the next hop reads as a
    // separator would let the two read different requests: such a line is refused.
    std::string_view pieces[3];
    std::size_t found = 0;
    std::string_view rest = startLine;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        if (space != 0) {
            if (found == 3) {
                throw ProxyError::malformedHead();
            }
            pieces[found++] = rest.substr(0, space);
        }
        if (space == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(space + 1);
    }
    // The method as the next hop reads it, exactly: one it does not know, or one spelled in another
    // case ("head"), is refused rather than forwarded under a framing of the proxy's guessing.
    if (found < 3 || !grammar::isKnownMethod(pieces[0]) || !grammar::isRequestTarget(pieces[1]) ||
        (pieces[2] != "HTTP/1.1" && pieces[2] != "HTTP/1.0")) {
        throw ProxyError::malformedHead();
    }
    return HTTPRequestHead(std::string(pieces[0]), std::string(pieces[1]), std::string(pieces[2]),
                           std::move(headers));
}

HTTPResponseHead HTTPHeadParser::parseResponse(ByteView head) {
    auto [startLine, headers] = split(head, true);
    const std::string_view line = startLine;
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) {
        throw ProxyError::malformedHead();
    }
    const std::string_view version = line.substr(0, firstSpace);
    if (!grammar::isHTTP1Version(version)) {
        throw ProxyError::malformedHead();
    }
    std::string_view afterVersion = line.substr(firstSpace + 1);
    const auto secondSpace = afterVersion.find(' ');
    const std::string_view code = afterVersion.substr(0, secondSpace);
    const std::string_view reason = secondSpace == std::string_view::npos
                                        ? std::string_view{}
                                        : afterVersion.substr(secondSpace + 1);
    const auto status = statusCode(code);
    if (!status) {
        throw ProxyError::malformedHead();
    }
    return HTTPResponseHead(std::string(version), *status, std::string(reason), std::move(headers));
}

} // namespace meterly::proxy
