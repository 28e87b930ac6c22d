// The relay read as strict peers read it: what a real TLS upstream receives and what the client
// reads, for the inputs on which lenient and strict HTTP/1.1 parsers part ways, each message
// checked with a strict parse of its own; and refusals that a client still sending its body reads.

#include "ProxyHarness.hpp"
#include "proxy/HTTPHeadParser.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace meterly::proxy {
namespace {

using namespace testing;

// A strict reading of one message as it crossed a connection: the head parses, the framing is one
// that every reader takes alike (a single plain Content-Length, or codings ending in exactly
// "chunked" without empty members, never both), and the bytes after the head are exactly the
// body that framing announces.
void expectStrictlyFramed(const HTTPMessage& message, bool isRequest, bool bodyless = false) {
    SCOPED_TRACE(message.raw.substr(0, 400));
    const ByteView head(reinterpret_cast<const std::uint8_t*>(message.head.data()),
                        message.head.size());
    const HTTPHeaders headers = isRequest ? HTTPHeadParser::parseRequest(head).headers()
                                          : HTTPHeadParser::parseResponse(head).headers();
    if (isRequest) {
        EXPECT_TRUE(message.target().starts_with('/')) << "target not in origin form";
    }
    std::size_t lengths = 0;
    std::size_t codings = 0;
    for (const auto& field : headers.fields()) {
        const auto kind = field.known().kind();
        if (kind == KnownHeaderName::Kind::contentLength) {
            ++lengths;
            EXPECT_FALSE(field.value().empty());
            EXPECT_EQ(field.value().find_first_not_of("0123456789"), std::string::npos)
                << field.value();
        } else if (kind == KnownHeaderName::Kind::transferEncoding) {
            ++codings;
            const std::string_view value = field.value();
            EXPECT_TRUE(value == "chunked" || value.ends_with(", chunked")) << value;
            EXPECT_EQ(value.find(",,"), std::string::npos) << value;
        }
    }
    EXPECT_LE(lengths + codings, 1U) << "more than one framing field";
    const std::string after = message.raw.substr(message.head.size());
    if (bodyless) {
        EXPECT_EQ(after, "");
    } else if (lengths == 1) {
        EXPECT_EQ(std::to_string(after.size()), *message.field("Content-Length"));
    } else if (codings == 0 && isRequest) {
        EXPECT_EQ(after, "");
    }
}

// A loopback port that was free a moment ago: nothing listens there.
std::uint16_t unusedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

struct Exchange {
    std::vector<HTTPMessage> upstreamReceived;
    std::vector<HTTPMessage> clientRead;
    // What the client could read after the responses, until the proxy closed.
    std::optional<std::string> rest;
};

// Sends `request` to a proxy whose upstream answers with `reply`, reads `responses` responses to
// `method` and, when `closes`, everything to the end.
Exchange run(const std::string& request, const std::string& reply, std::size_t responses,
             bool closes, const std::string& method = "GET") {
    ProxyHarness proxy;
    proxy.setResponder(
        [&reply](UpstreamConnection& connection, const HTTPMessage&) { connection.write(reply); });
    TestClient client(proxy.port());
    std::string text = request;
    const std::string hostMark = "{host}";
    for (auto at = text.find(hostMark); at != std::string::npos; at = text.find(hostMark)) {
        text.replace(at, hostMark.size(), proxy.hostField());
    }
    const std::string portMark = "{port}";
    for (auto at = text.find(portMark); at != std::string::npos; at = text.find(portMark)) {
        text.replace(at, portMark.size(), std::to_string(proxy.port()));
    }
    client.send(text);
    Exchange exchange;
    for (std::size_t i = 0; i < responses; ++i) {
        auto response = client.readResponse(method);
        if (!response) {
            break;
        }
        exchange.clientRead.push_back(*response);
    }
    if (closes) {
        exchange.rest = client.readToEnd();
    }
    exchange.upstreamReceived = proxy.upstream().requests();
    return exchange;
}

TEST(RelayConformanceTest, MessagesReadTheSameByTheRelayAndStrictPeers) {
    const std::string ok = cannedResponse(200, "OK", {}, "ok");
    struct Case {
        std::string name;
        std::string request; // {host}: the proxy's Host field; {port}: its port
        std::string reply;   // the upstream's answer to every request
        std::size_t responses;
        bool closes;
        std::vector<int> statuses;        // what the client reads
        std::vector<std::string> targets; // what the upstream receives
        std::string method = "GET";
        // Extra checks on the exchange.
        std::function<void(const Exchange&)> check = {};
    };
    const std::string chunkedReplyWithEmptyMember =
        responseHead(200, "OK", {{"Transfer-Encoding", "gzip, chunked,"}}) + chunkedBody({"z"});
    const Case cases[] = {
        // The upstream always gets origin form; a foreign authority is a foreign Host.
        {"absolute form, foreign",
         "GET http://evil.example/v1/messages HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         true,
         {421},
         {}},
        {"absolute form, user information",
         "GET http://user@evil.example/ HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         true,
         {421},
         {}},
        {"absolute form, the proxy itself",
         "GET http://127.0.0.1:{port}/v1/messages?beta=true HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         false,
         {200},
         {"/v1/messages?beta=true"}},
        {"authority form",
         "GET api.anthropic.com:443 HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         true,
         {421},
         {}},
        // The coding list the client gets is the one the relay read, and the connection
        // goes on.
        {"coding list with an empty member",
         "GET /a HTTP/1.1\r\n{host}\r\nGET /b HTTP/1.1\r\n{host}\r\n",
         chunkedReplyWithEmptyMember,
         2,
         false,
         {200, 200},
         {"/a", "/b"},
         "GET",
         [](const Exchange& e) {
             EXPECT_EQ(e.clientRead[0].field("Transfer-Encoding"), "gzip, chunked");
             EXPECT_EQ(e.clientRead[1].body, "z");
         }},
        // No body on any answer to HEAD, the proxy's own included.
        {"HEAD refused",
         "HEAD /x HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         ok,
         1,
         true,
         {421},
         {},
         "HEAD"},
        {"HEAD malformed",
         "HEAD /x HTTP/1.1\r\n{host}No colon here\r\n\r\n",
         ok,
         1,
         true,
         {400},
         {},
         "HEAD"},
        // Methods are case-sensitive, as llhttp and nginx read them: "head" is no HEAD, and
        // one the upstream would not know is refused before it goes on.
        {"lower-case head", "head /x HTTP/1.1\r\n{host}\r\n", ok, 1, true, {400}, {}},
        {"unknown method", "FOO /x HTTP/1.1\r\n{host}\r\n", ok, 1, true, {400}, {}},
        {"HEAD answered by a broken upstream",
         "HEAD /x HTTP/1.1\r\n{host}\r\n",
         "HTTP/1.1 2OO OK\r\n\r\n",
         1,
         true,
         {502},
         {"/x"},
         "HEAD"},
        // An interim response that asks to close is passed on without it; the final one
        // follows and closes.
        {"1xx with close",
         "GET /i HTTP/1.1\r\n{host}\r\n",
         "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n" + ok,
         2,
         true,
         {100, 200},
         {"/i"},
         "GET",
         [](const Exchange& e) {
             EXPECT_EQ(e.clientRead[0].field("Connection"), std::nullopt);
             EXPECT_EQ(e.clientRead[1].field("Connection"), "close");
         }},
        {"HTTP/1.0 1xx",
         "GET /i HTTP/1.1\r\n{host}\r\n",
         "HTTP/1.0 100 Continue\r\n\r\n" + ok,
         2,
         true,
         {100, 200},
         {"/i"},
         "GET",
         [](const Exchange& e) {
             EXPECT_EQ(e.clientRead[0].startLine(), "HTTP/1.1 100 Continue");
             EXPECT_EQ(e.clientRead[1].field("Connection"), "close");
         }},
        // Only spaces and tabs are white space around framing values, both ways.
        {"length with an ideographic space",
         "POST /p HTTP/1.1\r\n{host}Content-Length: 11\xE3\x80\x80\r\n\r\nhello world",
         ok,
         1,
         true,
         {400},
         {}},
        {"coding with a no-break space",
         "GET /u HTTP/1.1\r\n{host}\r\n",
         responseHead(200, "OK", {{"Transfer-Encoding", "chunked\xC2\xA0"}}) + chunkedBody({"x"}),
         1,
         true,
         {502},
         {"/u"}},
        // A close in any Connection field closes after the response; what follows it is
        // not served.
        {"close in a later Connection field",
         "GET /c HTTP/1.1\r\n{host}Connection: keep-alive\r\nConnection: close\r\n\r\n"
         "GET /after HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         true,
         {200},
         {"/c"}},
        // Trailer fields that frame or route never pass, in either direction.
        {"framing and routing trailers",
         "POST /t HTTP/1.1\r\n{host}Transfer-Encoding: chunked\r\n\r\n" +
             chunkedBody({"abc"}, "Host: evil.example\r\nContent-Length: 3\r\nX-Sum: 1\r\n"),
         responseHead(200, "OK", {{"Transfer-Encoding", "chunked"}}) +
             chunkedBody({"def"}, "Transfer-Encoding: chunked\r\nConnection: close\r\nX-Up: 2\r\n"),
         1,
         false,
         {200},
         {"/t"},
         "GET",
         [](const Exchange& e) {
             const auto& sent = e.upstreamReceived[0];
             EXPECT_EQ(sent.raw.substr(sent.head.size()), chunkedBody({"abc"}, "X-Sum: 1\r\n"));
             const auto& read = e.clientRead[0];
             EXPECT_EQ(read.raw.substr(read.head.size()), chunkedBody({"def"}, "X-Up: 2\r\n"));
         }},
        // CONNECT is refused, and nothing of it or behind it reaches the upstream.
        {"CONNECT",
         "CONNECT api.anthropic.com:443 HTTP/1.1\r\n{host}\r\nGET / HTTP/1.1\r\n{host}\r\n",
         ok,
         1,
         true,
         {501},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exchange = run(c.request, c.reply, c.responses, c.closes, c.method);
        ASSERT_EQ(exchange.clientRead.size(), c.statuses.size());
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            const auto& response = exchange.clientRead[i];
            EXPECT_EQ(response.status(), c.statuses[i]);
            expectStrictlyFramed(response, false, c.method == "HEAD" || c.statuses[i] < 200);
        }
        if (c.closes) {
            // Nothing after the last response: the proxy closed.
            EXPECT_EQ(exchange.rest, "");
        }
        ASSERT_EQ(exchange.upstreamReceived.size(), c.targets.size());
        for (std::size_t i = 0; i < c.targets.size(); ++i) {
            EXPECT_EQ(exchange.upstreamReceived[i].target(), c.targets[i]);
            EXPECT_EQ(exchange.upstreamReceived[i].field("Host"), "localhost");
            expectStrictlyFramed(exchange.upstreamReceived[i], true);
        }
        if (c.check) {
            c.check(exchange);
        }
    }
}

// A client that is still sending a large body when the proxy refuses it reads the refusal whole,
// and then the end of the connection, never a reset: the proxy reads on and drops the rest
// before it closes.
TEST(RelayConformanceTest, AClientStillSendingItsBodyReadsEveryRefusal) {
    struct Case {
        std::string name;
        std::string head;
        int status;
        bool unreachableUpstream = false;
    };
    const std::string big = "Content-Length: 40000000\r\n\r\n";
    const Case cases[] = {
        {"foreign Host", "POST /v1/messages HTTP/1.1\r\nHost: evil.example\r\n" + big, 421},
        {"broken chunk line",
         "POST /v1/messages HTTP/1.1\r\n{host}Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"head over the limit",
         "POST /v1/messages HTTP/1.1\r\n{host}X-Pad: " + std::string(70000, 'p'), 400},
        {"upstream unreachable while uploading", "POST /v1/messages HTTP/1.1\r\n{host}" + big, 502,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t closedPort = c.unreachableUpstream ? unusedPort() : 0;
        ProxyHarness proxy([closedPort](ProxyConfiguration& configuration) {
            if (closedPort != 0) {
                configuration.upstreamPort = closedPort;
            }
        });
        TestClient client(proxy.port());
        std::string head = c.head;
        if (const auto at = head.find("{host}"); at != std::string::npos) {
            head.replace(at, 6, proxy.hostField());
        }
        ASSERT_TRUE(client.send(head));
        // The whole body first, as a client that reads only once it has sent everything: every
        // piece must still be taken, none refused by a reset.
        const std::string piece(65536, 'b');
        int sent = 0;
        while (sent < 512 && client.send(piece)) {
            ++sent;
        }
        EXPECT_EQ(sent, 512);
        ::shutdown(client.socket(), SHUT_WR);
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), c.status);
        expectStrictlyFramed(*response, false);
        EXPECT_EQ(client.readToEnd(), "");
        EXPECT_TRUE(proxy.log().waitForEnds());
    }
}

// A client that stops sending after a refusal, and does not close, is not waited for beyond the
// pause the staged close allows between two reads.
TEST(RelayConformanceTest, AClientThatStopsSendingIsNotWaitedFor) {
    ProxyHarness proxy([](ProxyConfiguration& configuration) {
        configuration.lingeringTimeout = std::chrono::milliseconds(100);
    });
    TestClient client(proxy.port());
    client.send("POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 100\r\n\r\npart");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 421);
    // The client neither sends nor closes: the proxy closes on its own.
    EXPECT_EQ(client.readToEnd(), "");
    EXPECT_TRUE(proxy.log().waitForEnds());
}

} // namespace
} // namespace meterly::proxy
