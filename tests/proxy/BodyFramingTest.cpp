/*
 * Checks how BodyFraming finds where an HTTP body ends from the message head. forRequest and
 * forResponse return none, a content length, chunked, or (for responses only) until close. They
 * throw ProxyError::invalidFraming when no end can be found. transferCodings classifies all
 * Transfer-Encoding fields as one comma-separated list. Each case builds a head with
 * HTTPHeaders::fromPairs, and the serialized headers label any failure.
 */
#include "proxy/BodyFraming.hpp"

#include "proxy/ProxyError.hpp"
#include "support/ExpectError.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace meterly::proxy {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request has no until-close framing. Any length or coding that cannot be read therefore throws
// rather than falling back.
TEST(BodyFramingTest, Request) {
    struct Case {
        Fields fields;
        std::optional<BodyFraming> expected; // nullopt: no way to find the body's end
    };
    // The cases show that a zero length means no body, that leading zeros are read as decimal,
    // that equal repeated fields are accepted, and that chunked wins over a Content-Length beside
    // it. A length that overflows an integer, a length list such as "5, 5", and unequal repeats
    // are all refused.
    const Case cases[] = {
        {{}, BodyFraming::none()},
        {{{"Content-Length", "42"}}, BodyFraming::contentLength(42)},
        {{{"content-length", " \t42 "}}, BodyFraming::contentLength(42)},
        {{{"Content-Length", "0"}}, BodyFraming::none()},
        {{{"Content-Length", "007"}}, BodyFraming::contentLength(7)},
        {{{"Content-Length", "7"}, {"Content-Length", "7"}}, BodyFraming::contentLength(7)},
        {{{"Transfer-Encoding", "chunked"}}, BodyFraming::chunked()},
        {{{"Transfer-Encoding", "gzip, CHUNKED"}}, BodyFraming::chunked()},
        {{{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", " chunked "}},
         BodyFraming::chunked()},
        {{{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, BodyFraming::chunked()},
        // Lengths that are not one plain decimal number.
        {{{"Content-Length", "+42"}}, std::nullopt},
        {{{"Content-Length", "-3"}}, std::nullopt},
        {{{"Content-Length", "-5"}}, std::nullopt},
        {{{"Content-Length", ""}}, std::nullopt},
        {{{"Content-Length", "twelve"}}, std::nullopt},
        {{{"Content-Length", "4 2"}}, std::nullopt},
        {{{"Content-Length", "5, 5"}}, std::nullopt},
        {{{"Content-Length", "99999999999999999999"}}, std::nullopt},
        {{{"Content-Length", "7"}, {"Content-Length", "9"}}, std::nullopt},
        // Codings whose last one is not exactly "chunked".
        {{{"Transfer-Encoding", "gzip"}, {"Content-Length", "10"}}, std::nullopt},
        {{{"Transfer-Encoding", "xchunkedx"}}, std::nullopt},
        {{{"Transfer-Encoding", "chunked, gzip"}}, std::nullopt},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "identity"}}, std::nullopt},
        {{{"Transfer-Encoding", ""}}, std::nullopt},
        // Only spaces and tabs are white space around a framing value: a Unicode space makes it
        // no coding and no number.
        {{{"Transfer-Encoding", "chunked\xC2\xA0"}}, std::nullopt},
        {{{"Content-Length", "11\xE3\x80\x80"}}, std::nullopt},
        {{{"Content-Length", "\xC2\xA0"
                             "11"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The method and target stay fixed, so only the fields decide the result. Field names
        // match regardless of case, as the lowercase "content-length" case shows.
        const HTTPRequestHead head("POST", "/", "HTTP/1.1", HTTPHeaders::fromPairs(c.fields));
        if (c.expected) {
            EXPECT_EQ(BodyFraming::forRequest(head), *c.expected) << head.headers().serialized();
            continue;
        }
        SCOPED_TRACE(head.headers().serialized());
        // The thrown error must equal invalidFraming, not merely be any ProxyError.
        EXPECT_THROW_EQ(BodyFraming::forRequest(head), ProxyError::invalidFraming());
    }
}

// The response to a HEAD request, a 1xx, 204 or 304 status, and a 2xx answer to CONNECT carry no
// body, whatever their fields say. Methods match case-sensitively. A response with no framing
// fields runs until close.
TEST(BodyFramingTest, Response) {
    struct Case {
        std::string method;
        std::int64_t status;
        Fields fields;
        BodyFraming expected;
    };
    const Fields length{{"Content-Length", "1234"}};
    const Fields chunked{{"Transfer-Encoding", "chunked"}};
    // Unlike in requests, a list of equal lengths such as "5, 5" or "5" plus " 5 ,5" is read as
    // that one length. A coding list not ending in chunked makes the response run until close even
    // when a Content-Length is present.
    const Case cases[] = {
        {"GET", 200, {}, BodyFraming::untilClose()},
        {"GET", 200, length, BodyFraming::contentLength(1234)},
        {"GET", 200, chunked, BodyFraming::chunked()},
        {"HEAD", 200, length, BodyFraming::none()},
        // Methods are case-sensitive: an answer to "head" is framed as any other's.
        {"head", 200, chunked, BodyFraming::chunked()},
        {"Head", 200, length, BodyFraming::contentLength(1234)},
        {"GET", 100, length, BodyFraming::none()},
        {"GET", 199, chunked, BodyFraming::none()},
        {"GET", 204, length, BodyFraming::none()},
        {"GET", 304, length, BodyFraming::none()},
        {"CONNECT", 200, length, BodyFraming::none()},
        {"CONNECT", 299, {}, BodyFraming::none()},
        {"connect", 200, length, BodyFraming::contentLength(1234)},
        {"CONNECT", 407, length, BodyFraming::contentLength(1234)},
        {"GET", 200, {{"Content-Length", "0"}}, BodyFraming::none()},
        // A list of one length, repeated.
        {"GET", 200, {{"Content-Length", "5, 5"}}, BodyFraming::contentLength(5)},
        {"GET",
         200,
         {{"Content-Length", "5"}, {"Content-Length", " 5 ,5"}},
         BodyFraming::contentLength(5)},
        // Lengths that cannot be trusted do not matter where there is no body.
        {"HEAD", 200, {{"Content-Length", "5"}, {"Content-Length", "6"}}, BodyFraming::none()},
        {"GET", 304, {{"Content-Length", "lots"}}, BodyFraming::none()},
        {"GET",
         200,
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", "lots"}},
         BodyFraming::chunked()},
        // Codings that do not end in chunked: until close.
        {"GET", 200, {{"Transfer-Encoding", "gzip"}}, BodyFraming::untilClose()},
        {"GET", 200, {{"Transfer-Encoding", "xchunkedx"}}, BodyFraming::untilClose()},
        {"GET",
         200,
         {{"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}},
         BodyFraming::untilClose()},
        {"GET", 200, {{"Transfer-Encoding", "gzip, chunked"}}, BodyFraming::chunked()},
        {"POST",
         500,
         {{"Transfer-Encoding", "Chunked"}, {"Content-Length", "5"}},
         BodyFraming::chunked()},
    };
    for (const auto& c : cases) {
        // The reason phrase is left empty, so only the status and fields decide the framing.
        const HTTPResponseHead head("HTTP/1.1", c.status, "", HTTPHeaders::fromPairs(c.fields));
        EXPECT_EQ(BodyFraming::forResponse(head, c.method), c.expected)
            << c.method << " " << c.status << " " << head.headers().serialized();
    }
    // A length that cannot be trusted where a body may follow: the response has no end that
    // the proxy could find.
    for (const Fields& fields :
         {Fields{{"Content-Length", "-1"}}, Fields{{"Content-Length", "lots"}},
          Fields{{"Content-Length", "  "}}, Fields{{"Content-Length", "+5"}},
          Fields{{"Content-Length", "5, 6"}}, Fields{{"Content-Length", "5,"}},
          Fields{{"Content-Length", "5"}, {"Content-Length", "6"}},
          Fields{{"Content-Length", "11\xE3\x80\x80"}},
          Fields{{"Transfer-Encoding", "chunked\xC2\xA0"}},
          Fields{{"Transfer-Encoding", "gzip x, chunked"}}}) {
        // A 200 answer to GET may carry a body, so an unreadable length or a malformed coding
        // throws here instead of leaving the body bounded by close. "5," with an empty last
        // element and "gzip x, chunked" with a space inside a coding are both refused.
        const HTTPResponseHead head("HTTP/1.1", 200, "OK", HTTPHeaders::fromPairs(fields));
        SCOPED_TRACE(head.headers().serialized());
        EXPECT_THROW_EQ(BodyFraming::forResponse(head, "GET"), ProxyError::invalidFraming());
    }
}

// Repeated fields are joined into one list, coding names match regardless of case, and empty list
// elements are skipped. "chunked, chunked" counts as chunked after another coding. A parameter or
// an empty value means the list does not end in plain chunked. Any byte next to a token other than
// a space, a tab or a comma makes the whole list malformed.
TEST(BodyFramingTest, TransferCodingsReadAsOneList) {
    using Codings = BodyFraming::Codings;
    const std::pair<Fields, Codings> cases[] = {
        {{}, Codings::absent},
        {{{"Content-Length", "5"}}, Codings::absent},
        {{{"Transfer-Encoding", "Chunked"}}, Codings::chunkedAlone},
        {{{"Transfer-Encoding", " , chunked ,"}}, Codings::chunkedAlone},
        {{{"Transfer-Encoding", "gzip, chunked"}}, Codings::chunkedAfterOthers},
        {{{"Transfer-Encoding", "gzip"}, {"transfer-encoding", "chunked"}},
         Codings::chunkedAfterOthers},
        {{{"Transfer-Encoding", "chunked, chunked"}}, Codings::chunkedAfterOthers},
        {{{"Transfer-Encoding", "chunked, gzip"}}, Codings::notEndingInChunked},
        {{{"Transfer-Encoding", "chunked;x=1"}}, Codings::notEndingInChunked},
        {{{"Transfer-Encoding", ""}}, Codings::notEndingInChunked},
        {{{"Transfer-Encoding", "chunked\xC2\xA0"}}, Codings::malformed},
        {{{"Transfer-Encoding", "gzip\x0B, chunked"}}, Codings::malformed},
    };
    for (const auto& [fields, codings] : cases) {
        // Content-Length alone leaves the codings absent, so only Transfer-Encoding fields are
        // read.
        EXPECT_EQ(BodyFraming::transferCodings(HTTPHeaders::fromPairs(fields)), codings)
            << HTTPHeaders::fromPairs(fields).serialized();
    }
}

} // namespace
} // namespace meterly::proxy
