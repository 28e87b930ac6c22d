/*
 * Tests of HTTPHeadParser and of the head types it produces. Each test feeds raw bytes to the
 * static endOfHead, parseRequest or parseResponse and either compares the resulting head field by
 * field or expects exactly ProxyError::malformedHead(). The last tests build HTTPRequestHead and
 * HTTPResponseHead directly to check path() and serialized(). Tests share no state, so they can
 * run in any order.
 */
#include "proxy/HTTPHeadParser.hpp"

#include "proxy/ProxyError.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>
#include <string>

namespace meterly::proxy {
namespace {

// Copies serialized bytes into a std::string so they can be compared with string literals, which
// may hold non-UTF-8 bytes.
std::string text(const Bytes& data) {
    return std::string(data.begin(), data.end());
}

// endOfHead returns the offset just past the first blank line at or after `from`, or nullopt if
// none is complete. CRLF CRLF, LF LF and CRLF LF all count. For example, "GET / HTTP/1.1" is 14
// bytes, and adding CRLF, "A: b", CRLF and CRLF gives 24, where "body" begins; the bare-LF version
// gives 14+1+4+1+1 = 21.
TEST(HTTPHeadParserTest, EndOfHeadFindsTheFirstTerminator) {
    // `from` is signed so that a negative start can be tested; `end` is the expected offset or
    // nullopt.
    struct Case {
        std::string_view bytes;
        std::ptrdiff_t from;
        std::optional<std::size_t> end;
    };
    // With "A\r\n\r\nB\r\n\r\n" and from 3, the terminator ending at 5 has already begun, so the
    // next one, ending at 10, is found. A negative start behaves like 0 (giving 5), and a start
    // past the end finds nothing.
    const Case cases[] = {
        {"", 0, std::nullopt},
        {"\n", 0, std::nullopt},
        {"\n\n", 0, 2},
        {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", 0, 24},
        {"GET / HTTP/1.1\nA: b\n\nbody", 0, 21},
        {"GET / HTTP/1.1\r\nA: b\r\n\nbody", 0, 23}, // CR LF then a bare LF
        {"GET / HTTP/1.1\r\nA: b\r\n\r", 0, std::nullopt},
        {"A\r\n\r\nB\r\n\r\n", 3, 10},
        {"A\r\n\r\nB\r\n\r\n", -5, 5},
        {"A\r\n\r\n", 99, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPHeadParser::endOfHead(asBytes(c.bytes), c.from), c.end) << c.bytes;
    }
}

TEST(HTTPHeadParserTest, ParsesARequestWrittenWithBareLineFeedsLikeCRLF) {
    // The same head is written once with CRLF and once with bare LF; both must parse to equal
    // heads with headers in the original order and case.
    const auto crlf = HTTPHeadParser::parseRequest(
        asBytes("POST /v1/messages?beta=true HTTP/1.1\r\nHost: 127.0.0.1:8787\r\n"
                "Content-Length: 5\r\n\r\n"));
    const auto lf = HTTPHeadParser::parseRequest(asBytes(
        "POST /v1/messages?beta=true HTTP/1.1\nHost: 127.0.0.1:8787\nContent-Length: 5\n\n"));
    EXPECT_EQ(crlf, lf);
    EXPECT_EQ(crlf.method(), "POST");
    EXPECT_EQ(crlf.target(), "/v1/messages?beta=true");
    EXPECT_EQ(crlf.version(), "HTTP/1.1");
    EXPECT_EQ(crlf.headers(), HTTPHeaders({{"Host", "127.0.0.1:8787"}, {"Content-Length", "5"}}));
    // Without the blank line the head parses the same.
    EXPECT_EQ(HTTPHeadParser::parseRequest(
                  asBytes("POST /v1/messages?beta=true HTTP/1.1\r\nHost: 127.0.0.1:8787\r\n"
                          "Content-Length: 5")),
              crlf);
}

// Leading, trailing and repeated spaces around the three request-line parts are skipped rather
// than refused.
TEST(HTTPHeadParserTest, RequestLineSplitsOnRunsOfSpaces) {
    const auto spaced = HTTPHeadParser::parseRequest(asBytes("  GET   /a   HTTP/1.1  \r\n\r\n"));
    EXPECT_EQ(spaced, HTTPRequestHead("GET", "/a", "HTTP/1.1", {}));
    EXPECT_EQ(HTTPHeadParser::parseRequest(asBytes("POST /a?b=%20c HTTP/1.0\r\n\r\n")),
              HTTPRequestHead("POST", "/a?b=%20c", "HTTP/1.0", {}));
    // The four forms of a target.
    for (const auto& [method, target] : std::initializer_list<std::pair<const char*, const char*>>{
             {"GET", "/a/b;c=d?e=f&g=h/i:j@k!$'()*+,~-._%2F"},
             {"GET", "/a?b={c}|[d]^`\\\"<>"},
             {"GET", "http://api.example.com/v1?x=1"},
             {"CONNECT", "api.example.com:443"},
             {"OPTIONS", "*"}}) {
        // Each target goes into a minimal request line and must come back byte for byte. The list
        // covers origin form with reserved characters, absolute form, authority form for CONNECT,
        // and asterisk form for OPTIONS.
        const auto head = HTTPHeadParser::parseRequest(
            asBytes(std::string(method) + " " + target + " HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(head.method(), method);
        EXPECT_EQ(head.target(), target);
    }
}

// Methods as llhttp reads them: case-sensitive, and only those it knows.
TEST(HTTPHeadParserTest, MethodsAreReadExactly) {
    struct Case {
        const char* method;
        bool accepted;
    };
    // Only exact, upper-case names from the accepted list pass. A lower-case or mixed-case
    // variant, a prefix, an extension, or an unknown or RTSP method is a malformed head.
    const Case cases[] = {
        {"GET", true},        {"HEAD", true},     {"POST", true},       {"PUT", true},
        {"DELETE", true},     {"OPTIONS", true},  {"PATCH", true},      {"TRACE", true},
        {"CONNECT", true},    {"PROPFIND", true}, {"M-SEARCH", true},   {"QUERY", true},
        {"MKCALENDAR", true}, {"head", false},    {"Head", false},      {"hEAD", false},
        {"get", false},       {"Get", false},     {"connect", false},   {"FOO", false},
        {"GETS", false},      {"GE", false},      {"M-SEARCH!", false}, {"PRI", false},
        {"DESCRIBE", false}, // an RTSP method
    };
    for (const auto& c : cases) {
        const std::string head = std::string(c.method) + " /a HTTP/1.1\r\nHost: h\r\n\r\n";
        SCOPED_TRACE(c.method);
        if (c.accepted) {
            EXPECT_EQ(HTTPHeadParser::parseRequest(asBytes(head)).method(), c.method);
        } else {
            EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes(head)),
                            ProxyError::malformedHead());
        }
    }
}

// Each line ends in a valid Host field and terminator, so the start line is the only reason for
// refusal. The cases cover a missing or extra part, a tab or control byte, a version other than
// HTTP/1.0 or HTTP/1.1, and a target in none of the four forms.
TEST(HTTPHeadParserTest, RefusesRequestLinesThatTheNextHopCouldReadOtherwise) {
    using namespace std::string_literals;
    for (const std::string& line : {
             "GET /a"s,
             "GET /x y HTTP/1.1"s,
             "GET /a HTTP/1.1 extra"s,
             "GET /a\tb HTTP/1.1"s,
             "GET /a\x01 HTTP/1.1"s,
             "GET /a\x7F HTTP/1.1"s,
             "GE\x0BT /a HTTP/1.1"s,
             "GET /a HTTP/2.0"s,
             "PRI * HTTP/2.0"s,
             "GET /a HTTP/1.2"s,
             "GET /a HTTP/0.9"s,
             "GET /a http/1.1"s,
             "GET /a HTTP/1.1\t"s,
             // Methods that are no tokens, targets of no form a request target may take.
             "G(T /a HTTP/1.1"s,
             "GET\x85 /a HTTP/1.1"s,
             "GET a/b HTTP/1.1"s,
             "GET /a#frag HTTP/1.1"s,
             "GET /a%zz HTTP/1.1"s,
             "GET /a% HTTP/1.1"s,
             "GET /caf\xE9 HTTP/1.1"s,
             "GET ** HTTP/1.1"s,
             "GET :80 HTTP/1.1"s,
         }) {
        SCOPED_TRACE(::testing::PrintToString(line));
        EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes(line + "\r\nHost: h\r\n\r\n")),
                        ProxyError::malformedHead());
    }
}

// The version is taken as the first 8 bytes of the line. The reason phrase is kept verbatim,
// including a doubled or trailing space, a tab or a Latin-1 byte. It is empty when nothing follows
// the code.
TEST(HTTPHeadParserTest, StatusLine) {
    struct Case {
        std::string_view line;
        std::int64_t code;
        std::string_view reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200, "OK"},
        {"HTTP/1.1 204", 204, ""},
        {"HTTP/1.1 429 Too Many  Requests ", 429, "Too Many  Requests "},
        {"HTTP/1.1 100 Continue", 100, "Continue"},
        {"HTTP/1.1 999 odd", 999, "odd"},
        {"HTTP/1.0 200 tab\tand caf\xE9", 200, "tab\tand caf\xE9"},
    };
    for (const auto& c : cases) {
        const auto head =
            HTTPHeadParser::parseResponse(asBytes(std::string(c.line) + "\r\nA: b\r\n\r\n"));
        // The check uses the first 8 bytes because every accepted case begins with an 8-byte
        // HTTP/1.x version.
        EXPECT_EQ(head.version(), std::string(c.line.substr(0, 8))) << c.line;
        EXPECT_EQ(head.statusCode(), c.code) << c.line;
        EXPECT_EQ(head.reasonPhrase(), c.reason) << c.line;
    }
    // The code is exactly three digits, 100 to 999.
    for (std::string_view line :
         {"HTTP/1.1", "HTTP/1.1  200 OK", "HTTP/1.1 2x0 OK", "HTTP/1.1 + OK", "HTTP/1.1 +-2 OK",
          "HTTP/1.1 9223372036854775808 OK", "HTTP/1.1 0x10 OK", "HTTP/1.1 200\tOK",
          "HTTP/1.1 +200 OK", "HTTP/1.1 -1 odd", "HTTP/1.1 0 zero", "HTTP/1.1 000 zero",
          "HTTP/1.1 099 low", "HTTP/1.1 1000 high", "HTTP/1.1 99999999999 huge",
          "HTTP/1.1 -9223372036854775808 min",
          // The protocol is HTTP/1.x; the reason phrase holds no control character.
          "HTP/1.1 200 OK", "HTTP/2 200 OK", "HTTP/1.10 200 OK", "http/1.1 200 OK",
          "HTTP/1.x 200 OK", " HTTP/1.1 200 OK", "HTTP/1.1 200 O\x01K", "HTTP/1.1 200 O\x7FK"}) {
        // The refused lines include a doubled space before the code, a sign or non-digit in the
        // code, a code outside 100 to 999, a malformed version, and a control byte in the reason.
        SCOPED_TRACE(::testing::PrintToString(std::string(line)));
        EXPECT_THROW_EQ(HTTPHeadParser::parseResponse(asBytes(std::string(line) + "\r\n\r\n")),
                        ProxyError::malformedHead());
    }
}

// Continuation lines that begin with a space or tab are joined to the previous value with one
// space after trimming. So "one", " \t two " and "\tthree" become "one two three". Spaces and tabs
// are trimmed only at a value's ends, and a colon inside a value stays.
TEST(HTTPHeadParserTest, HeaderLines) {
    const auto head = HTTPHeadParser::parseRequest(asBytes("GET / HTTP/1.1\r\n"
                                                           "X-Folded: one\r\n"
                                                           " \t two \r\n"
                                                           "\tthree\r\n"
                                                           "Empty:\r\n"
                                                           "Trim: \t value\twith inner \t \r\n"
                                                           "Colon: a:b\r\n"
                                                           "Late:\r\n"
                                                           " value\r\n"
                                                           "\r\n"));
    // For "Late" the value before the fold is empty, yet the joining space is still added, giving
    // " value".
    EXPECT_EQ(head.headers(), HTTPHeaders({{"X-Folded", "one two three"},
                                           {"Empty", ""},
                                           {"Trim", "value\twith inner"},
                                           {"Colon", "a:b"},
                                           // The joining space stays after an empty value.
                                           {"Late", " value"}}));
}

// Only space and tab are trimmed. The multi-byte Unicode spaces at both ends of the value survive,
// while the plain trailing space is removed.
TEST(HTTPHeadParserTest, KeepsUnicodeSpaceSeparatorsInValues) {
    // U+3000 ideographic space before, U+00A0 no-break space after: only spaces and tabs are
    // white space around a value.
    const auto head = HTTPHeadParser::parseRequest(
        asBytes("GET / HTTP/1.1\r\nA: \xE3\x80\x80x\xC2\xA0 \r\n\r\n"));
    EXPECT_EQ(head.headers()["A"], "\xE3\x80\x80x\xC2\xA0");
}

// The lower-case lookups show that header names match regardless of case. serialized() reproduces
// the original bytes exactly, with no re-encoding.
TEST(HTTPHeadParserTest, HeaderBytesAreKeptAsReceived) {
    // Value bytes that are not UTF-8 (Latin-1 here) are neither rejected nor re-encoded.
    const auto head = HTTPHeadParser::parseRequest(
        asBytes("GET /caf%E9 HTTP/1.1\r\nX-Name: caf\xE9\r\nX-Utf8: caf\xC3\xA9\r\n\r\n"));
    EXPECT_EQ(head.target(), "/caf%E9");
    EXPECT_EQ(head.headers()["x-name"], "caf\xE9");
    EXPECT_EQ(head.headers()["x-utf8"], "caf\xC3\xA9");
    EXPECT_EQ(text(head.serialized()),
              "GET /caf%E9 HTTP/1.1\r\nX-Name: caf\xE9\r\nX-Utf8: caf\xC3\xA9\r\n\r\n");
}

// In a request, whitespace between a field name and its colon is refused. So are a bare CR, a NUL,
// and a control byte other than tab in a value.
TEST(HTTPHeadParserTest, RefusesWhitespaceInNamesAndBareCROrNUL) {
    using namespace std::string_literals;
    for (const std::string& field : {
             "Transfer-Encoding : chunked"s,
             "Content-Length\t: 30"s,
             "Two Words: x"s,
             "A: y\rB: z"s,
             "A\rB: z"s,
             "A: y\r"s,
             "A: x\0y"s,
             "A\0: x"s,
             // Control characters in a value.
             "A: x\x01y"s,
             "A: x\x1Fy"s,
             "A: x\x7Fy"s,
             "A: x\x0By"s,
         }) {
        const std::string head = "GET / HTTP/1.1\r\n" + field + "\r\n\r\n";
        SCOPED_TRACE(::testing::PrintToString(head));
        EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes(head)), ProxyError::malformedHead());
    }
    // A bare CR or a NUL in the start line is refused as well.
    EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes("GET /a\rb HTTP/1.1\r\n\r\n"s)),
                    ProxyError::malformedHead());
    EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes("GET /a\0b HTTP/1.1\r\n\r\n"s)),
                    ProxyError::malformedHead());
    // Responses refuse a bare CR, a NUL or a space inside a name just as requests do.
    EXPECT_THROW_EQ(
        HTTPHeadParser::parseResponse(asBytes("HTTP/1.1 200 OK\r\nA: y\rB: z\r\n\r\n"s)),
        ProxyError::malformedHead());
    EXPECT_THROW_EQ(HTTPHeadParser::parseResponse(asBytes("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n"s)),
                    ProxyError::malformedHead());
    EXPECT_THROW_EQ(
        HTTPHeadParser::parseResponse(asBytes("HTTP/1.1 200 OK\r\nTwo Words: x\r\n\r\n"s)),
        ProxyError::malformedHead());

    // In a response the whitespace between name and colon is removed before it goes on.
    const auto response =
        HTTPHeadParser::parseResponse(asBytes("HTTP/1.1 200 OK\r\nContent-Length \t: 5\r\n\r\n"));
    EXPECT_EQ(response.headers(), HTTPHeaders({{"Content-Length", "5"}}));
}

// Every position in names of length 1 to 19 is tried. That gives 190 positions, each checked with
// 16 non-token bytes that must be refused and 10 token characters that must be kept, 4940 parses
// in all.
TEST(HTTPHeadParserTest, NamesAreTokens) {
    // A byte that is no token character is refused wherever it stands; the token's own
    // punctuation passes.
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char forbidden : {'\x01', '\t', '\x1F', ' ', '\x7F', '@', '(', '"', '/', '[',
                                         '{', '\x80', '\x85', '\xA0', '\xEF', '\xFF'}) {
                std::string name(length, 'n');
                name[at] = forbidden;
                SCOPED_TRACE(::testing::PrintToString(name));
                EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(
                                    asBytes("GET / HTTP/1.1\r\n" + name + ": v\r\n\r\n")),
                                ProxyError::malformedHead());
            }
            for (const char allowed : {'!', '~', '#', '\'', '^', '`', '|', '.', '0', 'Z'}) {
                std::string name(length, 'n');
                name[at] = allowed;
                const auto head = HTTPHeadParser::parseRequest(
                    asBytes("GET / HTTP/1.1\r\n" + name + ": v\r\n\r\n"));
                // The ASSERT stops this iteration before fields()[0] is read when the field count
                // is wrong.
                ASSERT_EQ(head.headers().fields().size(), 1u) << name;
                EXPECT_EQ(head.headers().fields()[0].name(), name);
            }
        }
    }
}

// The refused heads are: empty input, only blank lines, an empty start line, a continuation line
// with no field before it, a field without a colon or with an empty name, and fields after the
// blank line. The last shows that bytes after the terminator are refused, not ignored.
TEST(HTTPHeadParserTest, RejectsMalformedHeads) {
    for (std::string_view head : {
             "", "\r\n\r\n", "\n\n\n",
             "\r\nGET / HTTP/1.1\r\n\r\n", // empty start line
             "GET / HTTP/1.1\r\n folded-first\r\n\r\n", "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
             "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
             "GET / HTTP/1.1\r\nA: b\r\n\r\nC: d\r\n\r\n", // blank line inside
         }) {
        SCOPED_TRACE(::testing::PrintToString(std::string(head)));
        EXPECT_THROW_EQ(HTTPHeadParser::parseRequest(asBytes(head)), ProxyError::malformedHead());
    }
    EXPECT_THROW_EQ(HTTPHeadParser::parseResponse(asBytes("HTTP/1.1 200 OK\r\n: x\r\n\r\n")),
                    ProxyError::malformedHead());
}

// path() ends at the first '?' or '#', whichever comes first. A target that starts with '?' gives
// an empty path.
TEST(HTTPHeadParserTest, RequestPathStopsAtQueryOrFragment) {
    for (auto [target, path] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/v1/messages?beta=true", "/v1/messages"},
             {"/doc#part?x", "/doc"},
             {"/plain", "/plain"},
             {"?only", ""}}) {
        EXPECT_EQ(HTTPRequestHead("GET", target, "HTTP/1.1", {}).path(), path);
    }
}

// When a field repeats, operator[] returns the first value ("a=1"), while dictionary() under the
// lower-case name holds "b=2". serialized() still writes both fields in their original case and
// order.
TEST(HTTPHeadParserTest, DuplicateFieldsSurviveAParseAndRenderInOrder) {
    const std::string wire = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n";
    const auto head = HTTPHeadParser::parseResponse(asBytes(wire));
    EXPECT_EQ(head.headers()["Set-Cookie"], "a=1");
    EXPECT_EQ(head.headers().dictionary().at("set-cookie"), "b=2");
    EXPECT_EQ(text(head.serialized()), wire);
}

// serialized() writes CRLF line ends and a final blank line. With an empty reason phrase, no space
// follows the status code, and with no headers the start line is followed directly by the blank
// line.
TEST(HTTPHeadParserTest, RendersHeads) {
    const HTTPHeaders headers{{"A", "1"}};
    EXPECT_EQ(text(HTTPRequestHead("GET", "/x?y", "HTTP/1.0", headers).serialized()),
              "GET /x?y HTTP/1.0\r\nA: 1\r\n\r\n");
    EXPECT_EQ(text(HTTPResponseHead("HTTP/1.1", 204, "", headers).serialized()),
              "HTTP/1.1 204\r\nA: 1\r\n\r\n");
    EXPECT_EQ(text(HTTPResponseHead("HTTP/1.1", 200, "OK", {}).serialized()),
              "HTTP/1.1 200 OK\r\n\r\n");
}

} // namespace
} // namespace meterly::proxy
