/*
 * Tests the rules for which header fields cross the proxy and how they are written. Hop-by-hop
 * names are detected, upstream request fields are rebuilt with Host and the framing fields placed
 * last, and downstream response fields get Connection and Transfer-Encoding chosen from the
 * framing and the close flag. Each builder has two forms: one returns HTTPHeaders and one appends
 * into head bytes. The tests check that the appending form writes exactly the serialisation of the
 * returning form.
 */
#include "proxy/HeaderPolicy.hpp"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace meterly::proxy {
namespace {

// Every upstream case expects this value as the single Host field the policy adds.
const std::string upstream = "api.upstream.test";

// The fields written straight into a head's bytes are the fields the policy gives, serialised,
// after whatever the head held already.
std::string appended(const std::function<void(Bytes&)>& append) {
    // The buffer already holds a request line, so the comparison shows that the append functions
    // add after existing bytes rather than replacing them.
    Bytes out(asBytes("GET / HTTP/1.1\r\n").begin(), asBytes("GET / HTTP/1.1\r\n").end());
    append(out);
    return std::string(asText(out));
}

// The check fails when appendUpstreamHeaders writes anything other than
// upstreamHeaders(...).serialized() after the request line, and it prints the client fields so the
// failing case can be told apart.
void expectUpstreamBytes(const HTTPHeaders& client, const std::string& host,
                         const BodyFraming& framing) {
    EXPECT_EQ(appended([&](Bytes& out) {
                  HeaderPolicy::appendUpstreamHeaders(out, client, host, framing);
              }),
              "GET / HTTP/1.1\r\n" +
                  HeaderPolicy::upstreamHeaders(client, host, framing).serialized())
        << client.serialized();
}

TEST(HeaderPolicyTest, HopByHopNames) {
    // Names match in any letter case, and "PROXY-" with nothing after the dash still counts, while
    // "proxy" and "X-Proxy-Id" below do not.
    for (std::string_view name : {"Connection", "TRANSFER-ENCODING", "keep-alive", "Upgrade",
                                  "Proxy-Authorization", "proxy-connection", "PROXY-",
                                  // Lower-case to hop-by-hop names through the Unicode tables
                                  // (U+212A becomes "k", U+0130 "i").
                                  "\xE2\x84\xAA"
                                  "eep-alive",
                                  "Transfer-Encod\xC4\xB0ng"}) {
        EXPECT_TRUE(HeaderPolicy::isHopByHop(name)) << name;
    }
    // TE and Trailer are not hop-by-hop here, and neither are near misses such as "Keep-Alives" or
    // a name with bytes outside ASCII that folds to no hop-by-hop name.
    for (std::string_view name :
         {"TE", "Trailer", "Host", "X-Proxy-Id", "proxy", "Keep-Alives", "X-Caf\xC3\xA9"}) {
        EXPECT_FALSE(HeaderPolicy::isHopByHop(name)) << name;
    }
}

TEST(HeaderPolicyTest, UpstreamDropsHopByHopFieldsAndPutsHostLast) {
    // Connection names X-Custom, so that field is dropped as well. Both Host fields, whatever
    // their case, are dropped too, and one Host carrying the upstream name takes their place.
    const HTTPHeaders client{{"Host", "127.0.0.1:8787"}, {"Connection", "keep-alive, X-Custom"},
                             {"X-Custom", "dropped"},    {"keep-alive", "timeout=5"},
                             {"UPGRADE", "h2c"},         {"Proxy-Authorization", "Basic x"},
                             {"TE", "trailers"},         {"Trailer", "X-Sum"},
                             {"host", "second"},         {"Authorization", "Bearer t"},
                             {"X-Other", "kept"}};
    // The fields that survive keep the client's order, and Host comes after them. With framing
    // none and no client Content-Length, no length field is added.
    EXPECT_EQ(HeaderPolicy::upstreamHeaders(client, upstream, BodyFraming::none()),
              HTTPHeaders({{"TE", "trailers"},
                           {"Trailer", "X-Sum"},
                           {"Authorization", "Bearer t"},
                           {"X-Other", "kept"},
                           {"Host", upstream}}));
    expectUpstreamBytes(client, upstream, BodyFraming::none());
    // The room set aside holds a long host name and the longest length.
    expectUpstreamBytes(client, std::string(300, 'h'),
                        BodyFraming::contentLength(std::numeric_limits<std::int64_t>::max()));
}

TEST(HeaderPolicyTest, UpstreamFraming) {
    struct Case {
        HTTPHeaders client;
        BodyFraming framing;
        HTTPHeaders expected;
    };
    // The framing, not the client's value, decides the length fields. Any client Content-Length,
    // even "abc", becomes "Content-Length: 0" under none, and "+12" is written as "12". Under
    // chunked, Content-Length is dropped and Transfer-Encoding is reduced to "chunked", placed
    // after Host.
    const Case cases[] = {
        {{{"Accept", "*/*"}}, BodyFraming::none(), {{"Accept", "*/*"}, {"Host", upstream}}},
        {{{"Content-Length", "0"}},
         BodyFraming::none(),
         {{"Host", upstream}, {"Content-Length", "0"}}},
        {{{"content-length", "abc"}, {"A", "1"}},
         BodyFraming::none(),
         {{"A", "1"}, {"Host", upstream}, {"Content-Length", "0"}}},
        {{{"Content-Length", "+12"}},
         BodyFraming::contentLength(12),
         {{"Host", upstream}, {"Content-Length", "12"}}},
        {{{"Transfer-Encoding", "gzip, chunked"}, {"Content-Length", "5"}, {"A", "1"}},
         BodyFraming::chunked(),
         {{"A", "1"}, {"Host", upstream}, {"Transfer-Encoding", "chunked"}}},
    };
    // Each case is checked in both the returned form and the appended form.
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderPolicy::upstreamHeaders(c.client, upstream, c.framing), c.expected)
            << c.client.serialized();
        expectUpstreamBytes(c.client, upstream, c.framing);
    }
}

TEST(HeaderPolicyTest, Downstream) {
    struct Case {
        HTTPHeaders response;
        BodyFraming framing;
        bool close;
        HTTPHeaders expected;
    };
    // Connection comes out as "close" only when close is set or the body runs until close;
    // otherwise the field is left out. Hop-by-hop fields such as Keep-Alive and Proxy-Foo are
    // always dropped.
    const Case cases[] = {
        // Keep-alive with a known length: no Connection field at all.
        {{{"Content-Length", "5"}, {"Connection", "keep-alive"}, {"X-A", "1"}},
         BodyFraming::contentLength(5),
         false,
         {{"X-A", "1"}, {"Content-Length", "5"}}},
        {{{"Content-Length", "5"}, {"X-A", "1"}},
         BodyFraming::contentLength(5),
         true,
         {{"X-A", "1"}, {"Content-Length", "5"}, {"Connection", "close"}}},
        // A response to HEAD keeps no length of the resource.
        {{{"Content-Length", "1234"}}, BodyFraming::none(), false, {{"Content-Length", "0"}}},
        {{{"X-A", "1"}}, BodyFraming::none(), false, {{"X-A", "1"}}},
        {{{"Connection", "keep-alive"}, {"X-A", "1"}},
         BodyFraming::untilClose(),
         false,
         {{"X-A", "1"}, {"Connection", "close"}}},
        {{{"Transfer-Encoding", "chunked"}, {"Keep-Alive", "timeout=5"}, {"Proxy-Foo", "x"}},
         BodyFraming::chunked(),
         true,
         {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}}},
        // Codings besides chunked are told to the client as the proxy read them, in one list,
        // not dropped.
        {{{"Transfer-Encoding", "gzip"},
          {"X-A", "1"},
          {"transfer-encoding", "chunked"},
          {"Content-Length", "9"}},
         BodyFraming::chunked(),
         false,
         {{"X-A", "1"}, {"Transfer-Encoding", "gzip, chunked"}}},
        // An empty member, which some readers take for a last coding, is not passed on.
        {{{"Transfer-Encoding", ",gzip,chunked ,"}},
         BodyFraming::chunked(),
         false,
         {{"Transfer-Encoding", "gzip, chunked"}}},
        {{{"Transfer-Encoding", "gzip"}},
         BodyFraming::untilClose(),
         false,
         {{"Transfer-Encoding", "gzip"}, {"Connection", "close"}}},
        {{{"Transfer-Encoding", "Chunked"}},
         BodyFraming::chunked(),
         false,
         {{"Transfer-Encoding", "chunked"}}},
        // Fields that a Connection field names go no further, whichever comes first.
        {{{"X-Internal", "i"},
          {"Connection", " X-INTERNAL ,, close"},
          {"X-A", "1"},
          {"connection", "x-late"},
          {"X-Late", "l"}},
         BodyFraming::none(),
         false,
         {{"X-A", "1"}}},
    };
    // stripHopByHop alone on the last case removes both Connection fields and every field they
    // list, which leaves only X-A.
    EXPECT_EQ(HeaderPolicy::stripHopByHop(cases[std::size(cases) - 1].response),
              HTTPHeaders({{"X-A", "1"}}));
    for (const auto& c : cases) {
        EXPECT_EQ(HeaderPolicy::downstreamHeaders(c.response, c.framing, c.close), c.expected)
            << c.response.serialized();
        // The appending form must equal the expected fields serialised after the request line.
        EXPECT_EQ(appended([&](Bytes& out) {
                      HeaderPolicy::appendDownstreamHeaders(out, c.response, c.framing, c.close);
                  }),
                  "GET / HTTP/1.1\r\n" + c.expected.serialized());
    }
}

} // namespace
} // namespace meterly::proxy
