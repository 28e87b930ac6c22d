/*
 * Drives the proxy's client session end to end. Each test starts a ProxyHarness with a scripted
 * upstream responder, speaks raw HTTP to it through a TestClient socket, and then checks four
 * things: the bytes the client reads back, the requests the upstream recorded, the usage counters
 * and the session log lines. Heads that are malformed or whose framing is ambiguous must end in
 * the fixed 400, with nothing sent upstream. Upstream replies that break the rules, or that never
 * come, must end in a 502 or 504 in the form expectGatewayReply builds. A session writes its
 * closing log line only once the client has closed, so tests close the client before waiting for
 * log ends. Two tests build a ClientSession by hand on their own io_context to reach its
 * send-timeout and stop paths directly.
 */
#include "proxy/ClientSession.hpp"

#include "ProxyHarness.hpp"
#include "support/LocalHTTPServer.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>

namespace meterly::proxy {
namespace {

using namespace testing;
using namespace std::string_literals;

// The JSON body of the fixed 400. Tests compare the whole reply byte for byte, so any change to
// the proxy's wording must be made here as well.
const std::string badRequestBody =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Meterly proxy: malformed HTTP request"}})";
// The 107 in Content-Length is written out rather than computed; it equals the length of
// badRequestBody, so it must be recounted whenever that text changes. Tests read this reply up to
// the end of the stream, so the Connection: close field and the close that follows are both part
// of what they check.
const std::string badRequestReply = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 107\r\nConnection: close\r\n\r\n" +
                                    badRequestBody;

// Builds the text that goes into the message field of the gateway error. The explanation is the
// same failure name that the log carries after "upstream failed: ", for example "connection
// refused" or "timed out". The host named in it is always localhost under the harness.
std::string gatewayMessage(const std::string& explanation) {
    return "Meterly proxy could not reach localhost (" + explanation +
           "). Claude Code traffic is not being forwarded. Check that you are online, or run "
           "`scripts/uninstall.sh` to remove ANTHROPIC_BASE_URL and go direct.";
}

// A 502 or 504 reply, byte for byte, and then the close.
void expectGatewayReply(TestClient& client, int status, const std::string& explanation) {
    // The message is spliced into the JSON without escaping, so this expectation only holds while
    // the explanation contains no character that JSON would have to escape.
    const std::string body = R"({"type":"error","error":{"type":"api_error","message":")" +
                             gatewayMessage(explanation) + R"("}})";
    // Only 504 gets the "Gateway Timeout" reason phrase; every other status, including the usual
    // 502, is expected with "Bad Gateway".
    const std::string reason = status == 504 ? "Gateway Timeout" : "Bad Gateway";
    // readToEnd returns only once the proxy closes, so this one comparison checks the status line,
    // the field order, a Content-Length computed from the body built above, and the fact that the
    // close follows the reply.
    EXPECT_EQ(client.readToEnd(), "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body);
    // The session lingers until the client closes; its line follows.
    client.close();
}

// A keep-alive POST with a 5-byte body. It carries a Proxy-Authorization field and a Connection
// field, neither of which may reach the upstream; the kept-connection test pins down exactly what
// remains.
std::string simplePost(const ProxyHarness& proxy) {
    return "POST /v1/messages?beta=true HTTP/1.1\r\n" + proxy.hostField() +
           "Content-Length: 5\r\nConnection: keep-alive\r\n"
           "Proxy-Authorization: x\r\nX-Api-Key: k\r\n\r\nhello";
}

// Sends two pipelined requests in a single write, the second with a chunked body, and checks that
// both are answered in order over one client connection and one upstream connection.
TEST(ClientSessionTest, KeptConnectionsCarryRequestsBothWays) {
    ProxyHarness proxy;
    // Echoes each request body back with a prefix, so the test can tell which response answers
    // which request. The Keep-Alive field it adds must be removed before the response reaches the
    // client.
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage& request) {
        connection.write(
            cannedResponse(200, "OK", {{"Keep-Alive", "timeout=5"}}, "echo:" + request.body));
    });
    TestClient client(proxy.port());
    // Two requests, the second with a chunked body, sent together (pipelined).
    client.send(simplePost(proxy) + "PUT /b HTTP/1.1\r\n" + proxy.hostField() +
                "Transfer-Encoding: chunked\r\n\r\n" + chunkedBody({"abc", "defg"}));
    // Responses must arrive in the order the requests were sent. Neither may carry Keep-Alive or
    // Connection, because those fields belong to the upstream hop only.
    for (const std::string body : {"echo:hello", "echo:abcdefg"}) {
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->body, body);
        EXPECT_EQ(response->field("Keep-Alive"), std::nullopt);
        EXPECT_EQ(response->field("Connection"), std::nullopt);
    }

    // Takes a copy of the requests the upstream has recorded so far.
    const auto requests = proxy.upstream().requests();
    ASSERT_EQ(requests.size(), 2U);
    // Pins the exact relayed head: Connection and Proxy-Authorization are gone, Host names the
    // upstream, and field order matters. Any change to how the proxy rebuilds a request head shows
    // up here.
    EXPECT_EQ(requests[0].head, "POST /v1/messages?beta=true HTTP/1.1\r\nX-Api-Key: k\r\n"
                                "Host: localhost\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(requests[1].startLine(), "PUT /b HTTP/1.1");
    // The chunked body goes up exactly as the client framed it.
    EXPECT_EQ(requests[1].field("Transfer-Encoding"), "chunked");
    // The bytes after the head are compared raw, so chunk sizes and the final chunk are checked as
    // well as the data.
    EXPECT_EQ(requests[1].raw.substr(requests[1].head.size()), chunkedBody({"abc", "defg"}));
    // A single accepted connection proves that the second request reused the first upstream
    // connection.
    EXPECT_EQ(proxy.upstream().connectionsAccepted(), 1);
    EXPECT_EQ(proxy.log().count("upstream connected"), 1U);
    // Both relayed requests count toward requestsSeen.
    EXPECT_EQ(proxy.usage().requestsSeen(), 2);
}

// One case for each way an upstream can delimit a response body. The test checks that the body
// arrives intact, and that Connection: close is announced exactly when the upstream's side will
// not last.
TEST(ClientSessionTest, ResponseBodiesGoBackUnchangedUnderTheirFraming) {
    struct Case {
        std::string name;
        std::string upstreamReply;
        bool closeAfter; // the upstream ends the connection after the reply
        std::string expectedBody;
        std::optional<std::string> connectionField;
    };
    // The same large text serves both as a body with a declared length and as a body that ends
    // only when the upstream closes.
    const std::string big(100000, 'x');
    // "until close" has neither a length nor chunked framing, so the proxy can only find the end
    // when the upstream closes. The client must then be told "close" and actually be closed.
    const Case cases[] = {
        {"length", cannedResponse(200, "OK", {}, big), false, big, std::nullopt},
        {"chunked",
         responseHead(200, "OK", {{"Transfer-Encoding", "chunked"}}) +
             chunkedBody({"data: one\n\n", "data: two\n\n"}, "X-Trailer: t\r\n"),
         false, "data: one\n\ndata: two\n\n", std::nullopt},
        {"until close", responseHead(200, "OK", {{"Content-Type", "text/plain"}}) + big, true, big,
         "close"},
        {"upstream says close", cannedResponse(200, "OK", {{"Connection", "close"}}, "bye"), true,
         "bye", "close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHarness proxy;
        // The case is captured by reference; this is fine only because the harness, and with it
        // the responder, lives no longer than one loop iteration.
        proxy.setResponder([&](UpstreamConnection& connection, const HTTPMessage&) {
            connection.write(c.upstreamReply);
            if (c.closeAfter) {
                connection.close();
            }
        });
        TestClient client(proxy.port());
        client.send("GET /stream HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, c.expectedBody);
        EXPECT_EQ(response->field("Connection"), c.connectionField);
        // For the chunked case the raw body must also match, trailer included, not just the
        // decoded data.
        if (c.name == "chunked") {
            // Chunk sizes and trailer pass through byte for byte.
            EXPECT_EQ(response->raw.substr(response->head.size()),
                      chunkedBody({"data: one\n\n", "data: two\n\n"}, "X-Trailer: t\r\n"));
        }
        // When the upstream closes after its reply, the proxy must close the client too, because
        // the next request would have no upstream connection to go to.
        if (c.closeAfter) {
            EXPECT_TRUE(client.closedByPeer());
        } else {
            // For cases the upstream keeps open, a second request must be answered over the same
            // single upstream connection.
            client.send("GET /again HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
            ASSERT_TRUE(client.readResponse());
            EXPECT_EQ(proxy.upstream().connectionsAccepted(), 1);
        }
    }
}

// The upstream sends 100 and 103 before the final 429 in a single write. Each must reach the
// client as its own response, but only the final one is counted as usage.
TEST(ClientSessionTest, InterimResponsesPassThroughAndAreNotCounted) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
        // The final reply carries the usage fields. Among them, a five-hour utilization of 0.5 is
        // the value the test reads back from the usage source.
        connection.write(responseHead(100, "Continue", {}) +
                         responseHead(103, "Early Hints", {{"Link", "</a>"}}) +
                         cannedResponse(429, "Too Many Requests",
                                        {{"anthropic-ratelimit-unified-5h-utilization", "0.5"},
                                         {"anthropic-ratelimit-unified-5h-reset", "1700000000"},
                                         {"anthropic-ratelimit-unified-5h-status", "allowed"}},
                                        "slow down"));
    });
    TestClient client(proxy.port());
    client.send(simplePost(proxy));
    // All three statuses must reach the client, in this order.
    const int expected[] = {100, 103, 429};
    for (const int status : expected) {
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), status);
    }
    // Interim responses do not count toward requestsSeen. The latest usage snapshot comes from the
    // 429's fields, even though its status is an error.
    EXPECT_EQ(proxy.usage().requestsSeen(), 1);
    ASSERT_TRUE(proxy.usage().latest());
    ASSERT_TRUE(proxy.usage().latest()->fiveHour);
    EXPECT_DOUBLE_EQ(proxy.usage().latest()->fiveHour->utilization, 0.5);
    const auto lines = proxy.log().lines();
    // Each status, interim or final, is logged exactly once on its own line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 1: response status 103"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "session 1: response status 429"), 1);
}

TEST(ClientSessionTest, ClientsThatAskToCloseAreClosedAfterTheResponse) {
    for (const std::string request :
         {"GET / HTTP/1.1\r\nConnection: close\r\n", "GET / HTTP/1.0\r\n"}) {
        SCOPED_TRACE(request);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send(request + proxy.hostField() + "\r\n");
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), 200);
        // The upstream keeps its side, so no close is announced; the proxy still closes.
        EXPECT_EQ(response->field("Connection"), std::nullopt);
        EXPECT_TRUE(client.closedByPeer());
        client.close();
        // The closing log line is written only after the client has closed its side, so the close
        // must come before this wait.
        EXPECT_TRUE(proxy.log().waitForEnds());
    }
}

// The proxy itself answers a HEAD on the health path and a GET on the status path; neither goes
// upstream or counts as usage. A GET on the health path is relayed like any other request.
TEST(ClientSessionTest, AnswersTheHealthCheckAndTheStatusItself) {
    ProxyHarness proxy;
    TestClient client(proxy.port());
    client.send("HEAD /api/hello?x=1 HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    // The method is passed so that the reader expects no body after a HEAD response.
    auto health = client.readResponse("HEAD");
    ASSERT_TRUE(health);
    // The health reply is compared byte for byte: an empty body and Cache-Control: no-store.
    EXPECT_EQ(health->raw,
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n");

    client.send("GET /__meterly/status HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    auto status = client.readResponse();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status(), 200);
    EXPECT_EQ(status->field("Content-Type"), "application/json");
    // Before any relayed request, the status document holds exactly these two keys. The HEAD
    // health check above has left requestsSeen at 0.
    EXPECT_EQ(nlohmann::json::parse(status->body),
              (nlohmann::json{{"available", false}, {"requestsSeen", 0}}));

    // A GET of the health path goes upstream like any other request.
    client.send("GET /api/hello HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    // This GET has to reach the upstream. Only the earlier HEAD is logged as a served health
    // check.
    ASSERT_TRUE(client.readResponse());
    ASSERT_EQ(proxy.upstream().requests().size(), 1U);
    EXPECT_EQ(proxy.upstream().requests()[0].startLine(), "GET /api/hello HTTP/1.1");
    EXPECT_EQ(proxy.log().count("served health check"), 1U);

    client.send("GET /__meterly/status HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    status = client.readResponse();
    ASSERT_TRUE(status);
    const auto document = nlohmann::json::parse(status->body);
    // After the one relayed GET, requestsSeen is 1 and the document gains a lastRequestAt key.
    EXPECT_EQ(document["requestsSeen"], 1);
    EXPECT_TRUE(document.contains("lastRequestAt"));
}

// Request heads the proxy cannot use must get the fixed 400 and a close, with nothing sent
// upstream. Each case must log exactly one "client error:" line that names why.
TEST(ClientSessionTest, UnusableRequestHeadsGetTheFixedBadRequest) {
    struct Case {
        std::string name;
        std::string bytes;
        bool closeAfterSending;
        std::string failure;
    };
    const std::string malformed = "malformed HTTP message";
    // "too large" sends 70000 bytes of a field value with no line end, so the head goes past the
    // size limit before it could ever end. "cut off" is only an incomplete head because the client
    // shuts its writing side afterwards.
    const Case cases[] = {
        {"malformed", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", false, malformed},
        {"too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a'), false,
         "HTTP head too large"},
        {"cut off", "GET / HTTP/1.1\r\nHost", true, malformed},
        // Request lines that the next hop could read otherwise than the proxy does.
        {"extra token", "GET /x y HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, malformed},
        {"tab in the target", "GET /x\ty HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, malformed},
        {"control byte in the target", "GET /x\x01y HTTP/1.1\r\n\r\n", false, malformed},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", false, malformed},
        {"preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false, malformed},
        {"lower-case version", "GET / http/1.1\r\n\r\n", false, malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send(c.bytes);
        // Half-closing the client's side makes the proxy read end-of-stream in the middle of the
        // head. That failure is reported as a malformed message.
        if (c.closeAfterSending) {
            ::shutdown(client.socket(), SHUT_WR);
        }
        EXPECT_EQ(client.readToEnd(), badRequestReply);
        client.close();
        // Waits for the session's closing line before counting log lines, so the count cannot race
        // the session's end.
        EXPECT_TRUE(proxy.log().waitForEnds());
        EXPECT_EQ(proxy.log().count("client error: " + c.failure), 1U);
        EXPECT_TRUE(proxy.upstream().requests().empty());
    }
}

// Each case is followed by a body that is itself a complete request. If the proxy trusted the
// head, that body would be read as a second request; instead it must refuse with the fixed 400 and
// forward nothing.
TEST(ClientSessionTest, RequestsWhoseFramingIsInDoubtGetTheFixedBadRequest) {
    struct Case {
        std::string name;
        std::string fields;
        std::string failure;
    };
    const std::string malformed = "malformed HTTP message";
    const std::string framing = "invalid message framing";
    // Space before the colon fails when the head is parsed ("malformed"); repeated, listed,
    // negative or overflowing lengths and unusable codings fail framing ("invalid message
    // framing"). The NUL case uses the s literal, because a plain string literal would end at the
    // NUL byte.
    const Case cases[] = {
        {"space before colon, chunked", "Transfer-Encoding : chunked\r\n", malformed},
        {"space before colon, length", "Content-Length : 30\r\n", malformed},
        {"length list", "Content-Length: 5, 5\r\n", framing},
        {"negative length", "Content-Length: -5\r\n", framing},
        {"twenty digits", "Content-Length: 99999999999999999999\r\n", framing},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 30\r\n", framing},
        {"gzip alone", "Transfer-Encoding: gzip\r\n", framing},
        {"chunked inside a word", "Transfer-Encoding: xchunkedx\r\n", framing},
        {"bare CR", "X-A: one\rX-B: two\r\n", malformed},
        {"NUL", "X-A: one\0two\r\n"s, malformed},
        {"head over the limit", "X-Big: " + std::string(80000, 'a') + "\r\n",
         "HTTP head too large"},
    };
    // A body that would be read as a request of its own if the head were taken at its word.
    const std::string body = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send("POST /v1/messages HTTP/1.1\r\n" + proxy.hostField() + c.fields + "\r\n" +
                    body);
        EXPECT_EQ(client.readToEnd(), badRequestReply);
        client.close();
        EXPECT_TRUE(proxy.log().waitForEnds());
        // If the count is wrong, every log line is printed so the actual failure name can be seen.
        EXPECT_EQ(proxy.log().count("client error: " + c.failure), 1U)
            << ::testing::PrintToString(proxy.log().lines());
        EXPECT_TRUE(proxy.upstream().requests().empty());
    }
}

// Checks who may use the proxy. Host must name a loopback name or address together with the
// proxy's own port; any Origin or Sec-Fetch-Site field, whatever its value or letter case, marks a
// web page; and there must be exactly one Host field. Each case is run against three routes on one
// shared harness.
TEST(ClientSessionTest, OnlyRequestsAddressedToTheProxyAndSentByNoWebPageAreServed) {
    ProxyHarness proxy;
    const std::string port = std::to_string(proxy.port());
    const std::string ours = proxy.hostField();
    struct Case {
        std::string name;
        std::string fields;
        // 200 means the request was admitted. Refusals are 421 for a foreign Host, 403 for a web
        // page and 400 for a missing or doubled Host.
        int status; // 200: served
        std::string logged;
    };
    const std::string foreign = "client refused: Host names another server";
    const std::string webPage = "client refused: request from a web page";
    const std::string noHost = "client refused: no single Host field";
    // "no port on a port other than 80" expects 421: a Host without a port implies port 80, which
    // is not the proxy's port. "localhost." with its trailing dot is not accepted as a loopback
    // name.
    const Case cases[] = {
        {"ours", ours, 200, ""},
        {"localhost in capitals", "Host: LOCALHOST:" + port + "\r\n", 200, ""},
        {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", 200, ""},
        // A page whose name was pointed at 127.0.0.1 sends its own name.
        {"rebound name", "Host: evil.example:" + port + "\r\n", 421, foreign},
        {"rebound name, no port", "Host: evil.example\r\n", 421, foreign},
        {"no port on a port other than 80", "Host: 127.0.0.1\r\n", 421, foreign},
        {"another port", "Host: 127.0.0.1:1" + port + "\r\n", 421, foreign},
        {"loopback name with a dot", "Host: localhost.:" + port + "\r\n", 421, foreign},
        {"another loopback address", "Host: 127.0.0.2:" + port + "\r\n", 421, foreign},
        {"Origin", ours + "Origin: http://evil.example\r\n", 403, webPage},
        {"Origin null", ours + "origin: null\r\n", 403, webPage},
        {"Origin of the proxy itself", ours + "Origin: http://127.0.0.1:" + port + "\r\n", 403,
         webPage},
        {"Sec-Fetch-Site", ours + "SEC-FETCH-SITE: same-origin\r\n", 403, webPage},
        {"no Host", "", 400, noHost},
        {"two Hosts", ours + ours, 400, noHost},
    };
    // The status and health routes are answered locally and the POST is relayed, so admission must
    // run before any local answer or upstream work.
    const struct Route {
        std::string line;
        std::string rest;
        std::string method;
    } routes[] = {
        {"GET /__meterly/status HTTP/1.1", "\r\n", "GET"},
        {"HEAD /api/hello HTTP/1.1", "\r\n", "HEAD"},
        {"POST /v1/messages HTTP/1.1", "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi",
         "POST"},
    };
    // Counts admitted requests across all routes, to be checked against the expected total after
    // the loops.
    std::size_t served = 0;
    for (const auto& route : routes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(route.line + ", " + c.name);
            // The harness and its log are shared by every iteration, so refusal lines accumulate.
            // The expectation is the count before this case plus one.
            const auto before = c.logged.empty() ? 0 : proxy.log().count(c.logged);
            TestClient client(proxy.port());
            client.send(route.line + "\r\n" + c.fields + route.rest);
            // The route's method is passed so that HEAD refusals are read without a body.
            auto response = client.readResponse(route.method);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status(), c.status);
            if (c.status == 200) {
                ++served;
                continue;
            }
            // A short JSON error, nothing of the status document, and the close.
            EXPECT_EQ(response->field("Content-Type"), "application/json");
            EXPECT_EQ(response->field("Connection"), "close");
            // Skipped for HEAD because its response carries no body to inspect.
            if (route.method != "HEAD") {
                EXPECT_TRUE(response->body.starts_with(R"({"type":"error")")) << response->body;
            }
            EXPECT_TRUE(client.closedByPeer());
            // The session lingers until the client closes; its line follows.
            client.close();
            // Waits for the refusal's log line, which only appears once the session has ended
            // after the client's close.
            EXPECT_TRUE(proxy.log().waitFor(c.logged, before + 1));
            EXPECT_EQ(proxy.log().count(c.logged), before + 1);
        }
    }
    // Three admitted Host cases times three routes gives 9 served requests.
    EXPECT_EQ(served, 9U);
    // Only the three relayed requests that were admitted went upstream and were counted.
    EXPECT_EQ(proxy.upstream().requests().size(), 3U);
    EXPECT_EQ(proxy.usage().requestsSeen(), 3);
}

// Fields named in a Connection field apply to one hop only. They must be dropped in both
// directions, while fields that are not named pass through.
TEST(ClientSessionTest, FieldsThatAConnectionFieldNamesStayOnThatConnection) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
        // The upstream names X-Internal but sends it in lower case, so the proxy must match names
        // without regard to case.
        connection.write(cannedResponse(
            200, "OK", {{"Connection", "keep-alive, X-Internal"}, {"x-internal", "i"}}, "ok"));
    });
    TestClient client(proxy.port());
    // The client names X-Secret alongside keep-alive; X-Kept is not named and must arrive upstream
    // unchanged.
    client.send("GET / HTTP/1.1\r\n" + proxy.hostField() +
                "X-Secret: s\r\nConnection: X-Secret, keep-alive\r\nX-Kept: k\r\n\r\n");
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->field("X-Internal"), std::nullopt);
    const auto requests = proxy.upstream().requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].field("X-Secret"), std::nullopt);
    EXPECT_EQ(requests[0].field("X-Kept"), "k");
}

// Any transfer coding other than a single chunked, whether given in one list, split over two
// fields or repeated, is refused with 501 and a close instead of being rewritten. Nothing goes
// upstream.
TEST(ClientSessionTest, RequestsWithCodingsBesidesChunkedAreRefusedNotRewritten) {
    for (const std::string codings : {"Transfer-Encoding: gzip, chunked\r\n",
                                      "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
                                      "Transfer-Encoding: chunked, chunked\r\n"}) {
        SCOPED_TRACE(codings);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send("POST /v1/messages HTTP/1.1\r\n" + proxy.hostField() + codings + "\r\n" +
                    chunkedBody({"abc"}));
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status(), 501);
        EXPECT_EQ(response->field("Connection"), "close");
        EXPECT_TRUE(client.closedByPeer());
        client.close();
        EXPECT_TRUE(proxy.log().waitFor("client refused: transfer coding other than chunked"));
        EXPECT_EQ(proxy.log().count("client refused: transfer coding other than chunked"), 1U);
        EXPECT_TRUE(proxy.upstream().requests().empty());
    }
}

// When a request has both Content-Length and Transfer-Encoding: chunked, chunked decides where the
// body ends. The length is dropped before the request goes upstream, and the connection closes
// after the response, so the pipelined second request is never served.
TEST(ClientSessionTest, ARequestWithBothLengthAndCodingClosesItsConnectionAfterTheResponse) {
    ProxyHarness proxy;
    TestClient client(proxy.port());
    // Read by the length, the body would end after "0\r\n" and the rest would be a request.
    const std::string second = "GET /second HTTP/1.1\r\n" + proxy.hostField() + "\r\n";
    client.send("POST /first HTTP/1.1\r\n" + proxy.hostField() +
                "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody({"abc"}) +
                second);
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    // The close proves that the bytes after the chunked body, here a complete GET, were not taken
    // as a new request.
    EXPECT_TRUE(client.closedByPeer());
    const auto requests = proxy.upstream().requests();
    ASSERT_EQ(requests.size(), 1U);
    // The upstream sees "abc": the chunked framing governed, not the declared length of 3.
    EXPECT_EQ(requests[0].body, "abc");
    EXPECT_EQ(requests[0].field("Content-Length"), std::nullopt);
}

// Three broken chunked bodies: a size that is not hexadecimal, data not followed by CRLF, and a
// space before a size line's end. The fault is the client's, so the error is a 400, and no
// "upstream failed" line may appear.
TEST(ClientSessionTest, AClientsBrokenChunkedBodyIsABadRequest) {
    for (const std::string body : {"zz\r\n", "3\r\nabcX", "5 \r\nhello\r\n0\r\n\r\n"}) {
        SCOPED_TRACE(body);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send("POST / HTTP/1.1\r\n" + proxy.hostField() +
                    "Transfer-Encoding: chunked\r\n\r\n" + body);
        EXPECT_EQ(client.readToEnd(), badRequestReply);
        client.close();
        EXPECT_TRUE(proxy.log().waitForEnds());
        EXPECT_EQ(proxy.log().count("client error: invalid message framing"), 1U);
        for (const auto& line : proxy.log().lines()) {
            EXPECT_FALSE(line.starts_with("upstream failed")) << line;
        }
    }
}

// What strict parsers refuse, both ways: chunk lines that end in a bare LF, chunk extensions
// that break their grammar, field names that are no tokens, methods, targets, values and status
// lines that break theirs. A refused request never reaches the upstream; a refused response
// becomes the 502. Either way the connection then closes.
TEST(ClientSessionTest, WhatStrictParsersRefuseGoesNeitherWay) {
    const std::string malformed = "malformed HTTP message";
    const std::string framing = "invalid message framing";
    struct Case {
        std::string name;
        // The request line and fields after which the proxy's Host field and the blank line
        // follow, and then the body.
        std::string head;
        std::string body;
        std::string failure;
    };
    // The request-line and field prefix shared by the chunked cases; the proxy's Host field and
    // the blank line are added when the request is sent.
    const std::string chunked = "POST /v1/messages HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
    const Case requests[] = {
        {"bare LF after the size", chunked, "3\nabc\r\n0\r\n\r\n", framing},
        {"bare LF after the data", chunked, "3\r\nabc\n0\r\n\r\n", framing},
        {"bare LF after the last chunk", chunked, "3\r\nabc\r\n0\n\r\n", framing},
        {"bare LF at the trailer's end", chunked, "3\r\nabc\r\n0\r\n\n", framing},
        {"chunk extension left empty", chunked, "2;\r\nab\r\n0\r\n\r\n", framing},
        {"chunk extension with an unbalanced quote", chunked, "2;a=\"b\r\nab\r\n0\r\n\r\n",
         framing},
        {"field name with \\x85", "POST / HTTP/1.1\r\nContent-Length\x85: 22\r\n", "", malformed},
        {"field name with @", "GET / HTTP/1.1\r\nX@Y: 1\r\n", "", malformed},
        {"field name with \\xa0", "GET / HTTP/1.1\r\nX\xa0: 1\r\n", "", malformed},
        {"field name with \\xef", "GET / HTTP/1.1\r\n\xefX: 1\r\n", "", malformed},
        {"a < in the method", "G<T / HTTP/1.1\r\n", "", malformed},
        {"a target that is no path", "GET a/b HTTP/1.1\r\n", "", malformed},
        {"a fragment in the target", "GET /a#b HTTP/1.1\r\n", "", malformed},
        {"a control character in a field value", "GET / HTTP/1.1\r\nX-A: a\x01\r\n", "", malformed},
        {"DEL in a field value", "GET / HTTP/1.1\r\nX-A: a\x7F\r\n", "", malformed},
    };
    // A valid second request follows every broken one, so a lenient parser would have something
    // more to relay. Zero accepted upstream connections shows the refusal came before any
    // connection was opened.
    for (const auto& c : requests) {
        SCOPED_TRACE("request " + c.name);
        ProxyHarness proxy;
        TestClient client(proxy.port());
        client.send(c.head + proxy.hostField() + "\r\n" + c.body + "GET /second HTTP/1.1\r\n" +
                    proxy.hostField() + "\r\n");
        EXPECT_EQ(client.readToEnd(), badRequestReply);
        client.close();
        EXPECT_TRUE(proxy.log().waitForEnds());
        EXPECT_EQ(proxy.log().count("client error: " + c.failure), 1U)
            << ::testing::PrintToString(proxy.log().lines());
        EXPECT_EQ(proxy.upstream().connectionsAccepted(), 0);
    }

    // The same faults in responses. Each must turn into a 502 whose explanation is the failure
    // name, and the exact log line must appear once.
    const std::string chunkedHead = responseHead(200, "OK", {{"Transfer-Encoding", "chunked"}});
    const Case responses[] = {
        {"bare LF after the size", chunkedHead, "3\nabc\r\n0\r\n\r\n", framing},
        {"bare LF after the data", chunkedHead, "3\r\nabc\n0\r\n\r\n", framing},
        {"bare LF after the last chunk", chunkedHead, "3\r\nabc\r\n0\n\r\n", framing},
        {"bare LF at the trailer's end", chunkedHead, "3\r\nabc\r\n0\r\n\n", framing},
        {"chunk extension left empty", chunkedHead, "2;\r\nab\r\n0\r\n\r\n", framing},
        {"chunk extension with an unbalanced quote", chunkedHead, "2;a=\"b\r\nab\r\n0\r\n\r\n",
         framing},
        {"field name with \\x85", "HTTP/1.1 200 OK\r\nContent-Length\x85: 2\r\n\r\n", "ok",
         malformed},
        {"field name with @", "HTTP/1.1 200 OK\r\nX@Y: 1\r\nContent-Length: 2\r\n\r\n", "ok",
         malformed},
        {"a misspelt protocol name", "HTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok",
         malformed},
        {"a control character in a field value",
         "HTTP/1.1 200 OK\r\nX-A: a\x01\r\nContent-Length: 2\r\n\r\n", "ok", malformed},
        {"a control character in the reason phrase",
         "HTTP/1.1 200 O\x01K\r\nContent-Length: 2\r\n\r\n", "ok", malformed},
    };
    for (const auto& c : responses) {
        SCOPED_TRACE("response " + c.name);
        ProxyHarness proxy;
        // The broken response is the whole reply to the client's simple POST.
        proxy.setResponder([&](UpstreamConnection& connection, const HTTPMessage&) {
            connection.write(c.head + c.body);
        });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, c.failure);
        EXPECT_TRUE(proxy.log().waitFor("upstream failed: " + c.failure));
        EXPECT_EQ(proxy.log().count("upstream failed: " + c.failure), 1U)
            << ::testing::PrintToString(proxy.log().lines());
    }
}

// Field values with bytes above 0x7F, whether a lone high byte or a two-byte UTF-8 sequence, must
// reach the upstream exactly as the client sent them.
TEST(ClientSessionTest, HeaderBytesGoUpstreamUnchanged) {
    ProxyHarness proxy;
    TestClient client(proxy.port());
    client.send("GET / HTTP/1.1\r\n" + proxy.hostField() +
                "X-Latin: caf\xE9\r\nX-Utf8: caf\xC3\xA9\r\n\r\n");
    ASSERT_TRUE(client.readResponse());
    const auto requests = proxy.upstream().requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].field("X-Latin"), "caf\xE9");
    EXPECT_EQ(requests[0].field("X-Utf8"), "caf\xC3\xA9");
}

// Status codes that are out of range or overflow, bare CR, NUL, oversized heads, conflicting or
// unreadable lengths and an unsolicited protocol switch all become a 502. None of them counts as
// usage.
TEST(ClientSessionTest, UpstreamResponsesThatBreakTheRulesGetABadGateway) {
    struct Case {
        std::string name;
        std::string reply;
        std::string failure;
    };
    const Case cases[] = {
        {"status -1", "HTTP/1.1 -1 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP message"},
        {"status 0", "HTTP/1.1 0 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP message"},
        {"status 1000", "HTTP/1.1 1000 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP message"},
        {"status 99999999999", "HTTP/1.1 99999999999 Odd\r\nContent-Length: 0\r\n\r\n",
         "malformed HTTP message"},
        {"bare CR", "HTTP/1.1 200 OK\r\nX-A: one\rSet-Cookie: x\r\nContent-Length: 0\r\n\r\n",
         "malformed HTTP message"},
        {"NUL", "HTTP/1.1 200 OK\r\nX-A: \0\r\nContent-Length: 0\r\n\r\n"s,
         "malformed HTTP message"},
        {"head over the limit",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(80000, 'a') + "\r\nContent-Length: 0\r\n\r\n",
         "HTTP head too large"},
        // The upstream keeps the connection: read until its close, the body would never end.
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         "invalid message framing"},
        {"length list that disagrees", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!",
         "invalid message framing"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nhello",
         "invalid message framing"},
        // Nothing asked for a switch: not a byte of it reaches the client, nor what follows.
        {"unsolicited switch",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
             cannedResponse(200, "OK", {}, "after the switch"),
         "malformed HTTP message"},
    };
    // Each case gets a fresh harness, so log counts and usage start from zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyHarness proxy;
        proxy.setResponder(
            [&](UpstreamConnection& connection, const HTTPMessage&) { connection.write(c.reply); });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, c.failure);
        EXPECT_TRUE(proxy.log().waitFor("upstream failed: " + c.failure));
        EXPECT_EQ(proxy.log().count("upstream failed: " + c.failure), 1U);
        for (const auto& line : proxy.log().lines()) {
            EXPECT_FALSE(line.starts_with("response status")) << line;
        }
        // A rejected response is never counted as a request seen.
        EXPECT_EQ(proxy.usage().requestsSeen(), 0);
    }
}

// The upstream sends 1000 interim 102 responses before its final one. The proxy relays a bounded
// number of them, then answers 502 itself and closes.
TEST(ClientSessionTest, EndlessInterimResponsesEndInABadGateway) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
        std::string replies;
        for (int i = 0; i < 1000; ++i) {
            replies += responseHead(102, "Processing", {});
        }
        connection.write(replies + cannedResponse(200, "OK", {}, "late"));
    });
    TestClient client(proxy.port());
    client.send(simplePost(proxy));
    int interim = 0;
    std::optional<HTTPMessage> response;
    // Reads responses until one is not a 102, counting the interim responses that reached the
    // client.
    while ((response = client.readResponse()) && response->status() == 102) {
        ++interim;
    }
    ASSERT_TRUE(response);
    // Exactly 100 interim responses reach the client before the 502, and each is logged.
    EXPECT_EQ(interim, 100);
    EXPECT_EQ(response->status(), 502);
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(proxy.log().count("response status 102"), 100U);
}

// Response codings other than chunked are passed through, not decoded. Without chunked as the last
// coding, Content-Length is ignored and dropped, and the body runs until the close. With chunked
// last, the chunks are relayed and the connection can be kept.
TEST(ClientSessionTest, ResponseCodingsBesidesChunkedReachTheClientAsTheyCame) {
    {
        // Codings that do not end in chunked: the body runs until the close.
        ProxyHarness proxy;
        proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
            connection.write(
                responseHead(200, "OK", {{"Transfer-Encoding", "gzip"}, {"Content-Length", "3"}}) +
                "gzipped bytes");
            connection.close();
        });
        TestClient client(proxy.port());
        client.send("GET / HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        // The upstream declared a length of 3, but all 13 bytes of "gzipped bytes" arrive, and the
        // client is told to close because only the close marks the end.
        EXPECT_EQ(response->field("Connection"), "close");
        EXPECT_EQ(response->field("Transfer-Encoding"), "gzip");
        EXPECT_EQ(response->field("Content-Length"), std::nullopt);
        EXPECT_EQ(response->body, "gzipped bytes");
        EXPECT_TRUE(client.closedByPeer());
    }
    {
        // Other codings, then chunked: relayed chunk by chunk, codings named in full.
        ProxyHarness proxy;
        proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
            connection.write(responseHead(200, "OK", {{"Transfer-Encoding", "gzip, chunked"}}) +
                             chunkedBody({"gzipped", "bytes"}));
        });
        TestClient client(proxy.port());
        client.send("GET / HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->field("Transfer-Encoding"), "gzip, chunked");
        EXPECT_EQ(response->raw.substr(response->head.size()), chunkedBody({"gzipped", "bytes"}));
        // Here the chunked framing gives the end, so no close needs to be announced.
        EXPECT_EQ(response->field("Connection"), std::nullopt);
    }
}

// Two timeouts shortened for the test: 50 ms to complete a started head, and 300 ms of client
// silence. Each expiry ends in the fixed 400 and one "client error: timed out" line.
TEST(ClientSessionTest, SlowOrSilentClientsTimeOut) {
    ProxyHarness proxy([](ProxyConfiguration& configuration) {
        configuration.clientHeadCompletionTimeout = std::chrono::milliseconds(50);
        configuration.clientReceiveTimeout = std::chrono::milliseconds(300);
    });
    {
        // Part of a head that never completes.
        TestClient client(proxy.port());
        client.send("GET / HTTP/1.1\r\n" + proxy.hostField());
        EXPECT_EQ(client.readToEnd(), badRequestReply);
    }
    {
        // Nothing at all, after one answered request.
        TestClient client(proxy.port());
        client.send("HEAD /api/hello HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
        ASSERT_TRUE(client.readResponse("HEAD"));
        // After an answered request the client sends nothing, so the proxy times the idle
        // connection out with the same 400.
        EXPECT_EQ(client.readToEnd(), badRequestReply);
    }
    // Waits for two closing lines, one per client, before counting.
    EXPECT_TRUE(proxy.log().waitForEnds(2));
    EXPECT_EQ(proxy.log().count("client error: timed out"), 2U)
        << ::testing::PrintToString(proxy.log().lines());
}

// A client that closes between requests ends its session without any error line. A client that
// closes partway through a declared body gets exactly one line, which blames the client.
TEST(ClientSessionTest, ClientsThatGoAwayBetweenRequestsAreDroppedQuietly) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
        connection.write(cannedResponse(200, "OK", {}, "x"));
    });
    {
        // Between requests.
        TestClient client(proxy.port());
        client.send("GET / HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
        ASSERT_TRUE(client.readResponse());
    }
    // The first session must have ended before the second starts, so the log lines that follow are
    // known to belong to the second.
    EXPECT_TRUE(proxy.log().waitForEnds());
    {
        // In the middle of a request body.
        TestClient client(proxy.port());
        // The head declares 100 body bytes but only 7 follow before the close.
        client.send("POST / HTTP/1.1\r\n" + proxy.hostField() +
                    "Content-Length: 100\r\n\r\npartial");
        client.close();
    }
    EXPECT_TRUE(proxy.log().waitForEnds(2));
    // Between requests nothing is said; a body cut short is named, and is nobody else's fault.
    const std::string cutShort =
        "client error while sending the request body: connection closed early";
    EXPECT_EQ(proxy.log().count(cutShort), 1U);
    // Apart from the cut-short line itself, no line may mention an error or a failure.
    for (const auto& line : proxy.log().lines()) {
        if (line.find(cutShort) == std::string::npos) {
            EXPECT_EQ(line.find("error"), std::string::npos) << line;
            EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        }
    }
}

// Waits (at most 10 s, so that a broken case fails instead of hanging) until `done` holds.
template <typename Done>
bool eventually(Done done) {
    // Polls every 2 ms and returns false once 10 s have passed, so a condition that is never met
    // fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Closes the client's connection with a reset instead of an orderly close.
void resetOnClose(TestClient& client) {
    // Enabling SO_LINGER with a zero timeout makes the socket's close send a reset instead of an
    // orderly FIN.
    const linger abort{1, 0};
    ::setsockopt(client.socket(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// 52 clients leave while their upstream exchanges are still open. Each departure, whether an
// orderly close or a reset, must make the proxy let go of its upstream connection, end the
// session, and log no failure.
TEST(ClientSessionTest, ClientsThatGoAwayWhileTheUpstreamIsSilentEndTheUpstreamExchange) {
    std::atomic<int> upstreamEnded{0};
    ProxyHarness proxy;
    // The responder thread blocks in readRequest until the proxy closes that upstream connection;
    // the false result is counted as that exchange having ended.
    proxy.setResponder([&](UpstreamConnection& connection, const HTTPMessage& request) {
        if (request.target() == "/streaming") {
            connection.write(responseHead(200, "OK", {{"Transfer-Encoding", "chunked"}}) +
                             "5\r\nfirst\r\n");
        }
        // The model is still thinking: nothing more comes until the proxy lets go of the
        // connection.
        if (!connection.readRequest()) {
            ++upstreamEnded;
        }
    });
    // Half of the clients go while they wait for the response head, half in the middle of a
    // streamed body; of each half, every other one resets its connection instead of closing it.
    constexpr int count = 52;
    // Even indices post to /silent and odd ones to /streaming. Indices with i % 4 of 2 or 3 reset:
    // 0 closes while silent, 1 closes while streaming, 2 resets while silent, 3 resets while
    // streaming.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TestClient>(proxy.port()));
        clients.back()->send(std::string("POST ") + (i % 2 ? "/streaming" : "/silent") +
                             " HTTP/1.1\r\n" + proxy.hostField() + "Content-Length: 2\r\n\r\nhi");
    }
    // Every request must have reached the upstream before any client leaves; otherwise a client
    // could leave before its exchange even started.
    proxy.upstream().waitForRequests(count);
    // Each streaming client reads the head and then body bytes until "first" arrives, so its
    // session is in the middle of a body when the client goes.
    for (int i = 1; i < count; i += 2) {
        auto& client = *clients[static_cast<std::size_t>(i)];
        ASSERT_TRUE(client.reader().readHead());
        std::string body = client.reader().buffered();
        char piece[64];
        long got = 1;
        while (body.find("first") == std::string::npos && got > 0) {
            got = client.readSome(piece, sizeof piece);
            body.append(piece, static_cast<std::size_t>(std::max(got, 0L)));
        }
        ASSERT_NE(body.find("first"), std::string::npos);
    }
    // All 52 sessions are live at once before any client leaves.
    EXPECT_EQ(proxy.server().liveSessionCount(), static_cast<std::size_t>(count));

    for (int i = 0; i < count; ++i) {
        if (i % 4 >= 2) {
            resetOnClose(*clients[static_cast<std::size_t>(i)]);
        }
        // Destroying the TestClient closes its socket, with a reset where resetOnClose was
        // applied.
        clients[static_cast<std::size_t>(i)].reset();
    }
    EXPECT_TRUE(eventually([&] { return upstreamEnded == count; }))
        << upstreamEnded << " of " << count << " upstream connections closed";
    EXPECT_TRUE(eventually([&] { return proxy.server().liveSessionCount() == 0; }))
        << proxy.server().liveSessionCount() << " sessions still live";
    EXPECT_TRUE(proxy.log().waitForEnds(count));
    for (const auto& line : proxy.log().lines()) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
    // Only the 26 streamed responses produced a head, so only they count; the silent exchanges
    // never got a response.
    EXPECT_EQ(proxy.usage().requestsSeen(), count / 2) << "the streamed heads were counted";
}

// A client that stays silent while its request is outstanding, or that pipelines its next request
// early, must not be taken for a client that has left. The test after that checks that watching
// for departures still works on the same connection.
TEST(ClientSessionTest, AClientThatWaitsOrSendsItsNextRequestEarlyIsNotGone) {
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    std::atomic<bool> heldEnded{false};
    ProxyHarness proxy;
    // /held blocks until the proxy lets go of the connection; /slow blocks until the promise is
    // set.
    proxy.setResponder([&, answered](UpstreamConnection& connection, const HTTPMessage& request) {
        if (request.target() == "/held") {
            heldEnded = !connection.readRequest();
            return;
        }
        if (request.target() == "/slow") {
            answered.wait();
        }
        connection.write(cannedResponse(200, "OK", {}, "for " + request.target()));
    });
    TestClient client(proxy.port());
    client.send("GET /slow HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    // Ensures the upstream has /slow before the client goes quiet and then pipelines /next.
    proxy.upstream().waitForRequests(1);
    // Silent for a while, then the next request pipelined while the first is still out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.send("GET /next HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Releases /slow only after the client has been silent and has sent /next; both must still be
    // answered in order.
    answer.set_value();
    for (const std::string body : {"for /slow", "for /next"}) {
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, body);
    }
    // Both answers came over one upstream connection, so no departure was assumed and nothing was
    // reopened.
    EXPECT_EQ(proxy.upstream().connectionsAccepted(), 1);

    // The following exchange on the connection is watched again.
    client.send("GET /held HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    proxy.upstream().waitForRequests(3);
    client.close();
    EXPECT_TRUE(eventually([&] { return heldEnded.load(); }));
}

// Each failure to reach or hear from the upstream maps to a particular gateway reply: refused, TLS
// verification failure, no answer within upstreamTimeout, dropped connection, and a reply that is
// not HTTP.
TEST(ClientSessionTest, UnreachableUpstreamsGetGatewayErrors) {
    {
        // Held for the whole case, so that no other test process can start listening on it.
        testing::ReservedPort closed;
        // Holding the reserved port keeps it unused for the whole case, so connecting to it is
        // refused.
        const auto port = closed.port();
        ProxyHarness proxy([port](ProxyConfiguration& c) { c.upstreamPort = port; });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, "connection refused");
        EXPECT_TRUE(proxy.log().waitFor("upstream failed: connection refused"));
    }
    {
        // A certificate for another host fails verification.
        ProxyHarness proxy({}, {"DNS:elsewhere.test"});
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, "TLS handshake failed");
        EXPECT_TRUE(proxy.upstream().requests().empty());
    }
    {
        // An upstream that never answers.
        ProxyHarness proxy(
            [](ProxyConfiguration& c) { c.upstreamTimeout = std::chrono::milliseconds(200); });
        std::promise<void> release;
        auto released = release.get_future().share();
        proxy.setResponder(
            [released](UpstreamConnection&, const HTTPMessage&) { released.wait(); });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 504, "timed out");
        // Lets the blocked responder thread return once the gateway reply has been checked.
        release.set_value();
    }
    {
        // An upstream that drops the connection instead of answering.
        ProxyHarness proxy;
        // The connection is dropped with nothing written, which maps to "connection closed early".
        proxy.setResponder(
            [](UpstreamConnection& connection, const HTTPMessage&) { connection.closeAbruptly(); });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, "connection closed early");
    }
    {
        // An upstream whose answer is no HTTP response.
        ProxyHarness proxy;
        proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
            connection.write("SSH-2.0-OpenSSH\r\n\r\n");
        });
        TestClient client(proxy.port());
        client.send(simplePost(proxy));
        expectGatewayReply(client, 502, "malformed HTTP message");
    }
}

// The upstream closes after each reply without saying so. The next request must open a fresh
// upstream connection rather than fail on the stale one.
TEST(ClientSessionTest, AKeptUpstreamConnectionClosedWhileIdleIsReplaced) {
    std::atomic<int> answered{0};
    ProxyHarness proxy;
    proxy.setResponder([&](UpstreamConnection& connection, const HTTPMessage&) {
        connection.write(cannedResponse(200, "OK", {}, "fine"));
        // The upstream keeps nothing, without saying so.
        connection.close();
        ++answered;
    });
    TestClient client(proxy.port());
    client.send("GET /1 HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    ASSERT_TRUE(client.readResponse());
    // Waits until the upstream's close has actually happened, so the proxy's kept connection is
    // certainly dead before the second request.
    proxy.upstream().waitForClosedConnections(1);
    client.send("GET /2 HTTP/1.1\r\n" + proxy.hostField() + "\r\n");
    auto second = client.readResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status(), 200);
    EXPECT_EQ(second->body, "fine");
    // Two accepted connections and two "upstream connected" lines show the replacement.
    EXPECT_EQ(proxy.upstream().connectionsAccepted(), 2);
    EXPECT_EQ(proxy.log().count("upstream connected"), 2U);
}

TEST(ClientSessionTest, AChunkedRequestThatAwaitsContinueGoesUpstreamBeforeItsBody) {
    // The first bytes of a chunked body are checked before the head goes on, but a client that
    // waits for "100 Continue" sends none until then: its head goes on at once.
    ProxyHarness proxy;
    TestClient client(proxy.port());
    client.send("POST /v1/messages HTTP/1.1\r\n" + proxy.hostField() +
                "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Only the head has been sent, so an upstream connection existing at this point proves the
    // head went on before any body bytes arrived.
    ASSERT_TRUE(eventually([&] { return proxy.upstream().connectionsAccepted() == 1; }));
    client.send(chunkedBody({"abc"}));
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    const auto requests = proxy.upstream().requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].body, "abc");
}

// A client that sends its requests and reads nothing: its receive window stays shut.
void shrinkReceiveWindow(TestClient& client) {
    // A small receive buffer, combined with reading nothing, lets the path to the client fill
    // quickly.
    const int size = 4096;
    ASSERT_EQ(setsockopt(client.socket(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
}

// A 32 MiB body cannot fit in the buffers between proxy and client, so relaying must block. After
// the 200 ms client send timeout, the session must log the failure and end.
TEST(ClientSessionTest, ARelayedResponseToAClientThatReadsNothingEndsAtTheSendLimit) {
    // More than every buffer between the proxy and the client holds.
    const std::string body(32U << 20, 'x');
    ProxyHarness proxy([](ProxyConfiguration& configuration) {
        configuration.clientSendTimeout = std::chrono::milliseconds(200);
    });
    proxy.setResponder([&](UpstreamConnection& connection, const HTTPMessage&) {
        connection.write(cannedResponse(200, "OK", {}, body));
    });
    TestClient client(proxy.port());
    shrinkReceiveWindow(client);
    client.send(simplePost(proxy));
    EXPECT_TRUE(proxy.log().waitFor("client error while relaying the response: timed out"))
        << ::testing::PrintToString(proxy.log().lines());
    EXPECT_TRUE(proxy.log().waitForEnds());
    // The session count falling to zero shows the session really ended, rather than only logging.
    EXPECT_TRUE(eventually([&] { return proxy.server().liveSessionCount() == 0; }));
}

// The session runs on a socket whose send path is already full, so sending the refusal is itself
// the write that must time out.
TEST(ClientSessionTest, ARefusalToAClientThatReadsNothingEndsAtTheSendLimit) {
    // The session runs on a connection whose way to the client is full before the request
    // comes, so that the refusal itself is the send that waits.
    LogCapture log;
    asio::io_context io;
    // Port 0 gives an ephemeral port for the TestClient to connect to.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    TestClient client(acceptor.local_endpoint().port());
    shrinkReceiveWindow(client);
    auto accepted = acceptor.accept();
    accepted.set_option(asio::socket_base::send_buffer_size(4096));
    // A small send buffer and non-blocking writes let the loop below fill the connection until the
    // kernel reports would_block.
    accepted.non_blocking(true);
    const std::string filler(65536, 'x');
    asio::error_code error;
    while (!error) {
        accepted.write_some(asio::buffer(filler), error);
    }
    // Any other error would mean the connection broke, instead of filling up.
    ASSERT_EQ(error, asio::error::would_block);

    auto configuration = ProxyConfiguration::withSystemLimits(0, "localhost", 1);
    // With a 200 ms limit, the refusal's send gives up long before run_for's 10 s.
    configuration.clientSendTimeout = std::chrono::milliseconds(200);
    auto session = std::make_shared<ClientSession>(
        ClientConnection::accepted(std::move(accepted), configuration.receiveChunkSize),
        std::make_shared<SessionWatchdog>(), std::make_shared<SessionStatus>(), 1, configuration,
        std::make_shared<ProxyUsageSource>(), nullptr);
    // The foreign Host is refused, so the session's only send is the refusal, and that is the send
    // that waits.
    client.send("POST /v1/messages HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\nhi");
    asio::co_spawn(io, ClientSession::run(session), asio::detached);
    // run_for returns early once no work is left, so stopped() shows the session finished instead
    // of still waiting on its send.
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(io.stopped()) << "the session still waits on its reply";
    // One line ends the session: the refusal, then the reply that the client never took.
    const auto lines = log.lines();
    // Besides the connect line, exactly one closing line must name both the refusal and the send
    // that timed out after it.
    ASSERT_EQ(lines.size(), 2U) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "session 1: client connected");
    EXPECT_EQ(lines.back().rfind("session 1: client refused: Host names another server, then "
                                 "client error while sending the reply: timed out; ended reading "
                                 "a head; peer 127.0.0.1:",
                                 0),
              0U)
        << lines.back();
}

// Four lines per session: client connected, upstream connected, response status, and a closing
// line that names the peer, the first request line and the byte counts.
TEST(ClientSessionTest, EverySessionEndsInOneLineThatNamesItsRequestAndFigures) {
    ProxyHarness proxy;
    proxy.setResponder([](UpstreamConnection& connection, const HTTPMessage&) {
        connection.write(cannedResponse(200, "OK", {}, "answer"));
    });
    TestClient client(proxy.port());
    const std::string request = "GET /v1/models HTTP/1.1\r\n" + proxy.hostField() + "\r\n";
    client.send(request);
    ASSERT_TRUE(client.readResponse());
    client.close();
    ASSERT_TRUE(proxy.log().waitForEnds());
    const auto lines = proxy.log().lines();
    std::vector<std::string> ofSession;
    for (const auto& line : lines) {
        // Only lines for session 1 are kept; other log lines are not counted.
        if (line.rfind("session 1: ", 0) == 0) {
            ofSession.push_back(line);
        }
    }
    ASSERT_EQ(ofSession.size(), 4U) << ::testing::PrintToString(lines);
    EXPECT_EQ(ofSession[0], "session 1: client connected");
    EXPECT_EQ(ofSession[1], "session 1: upstream connected");
    EXPECT_EQ(ofSession[2], "session 1: response status 200");
    // The closing line: every byte the client sent is its request.
    const std::string& last = ofSession[3];
    EXPECT_EQ(last.rfind("session 1: client disconnected; ended idle; peer 127.0.0.1:", 0), 0U)
        << last;
    // The "bytes in" figure equals the size of the request sent, since it was the only thing the
    // client sent.
    EXPECT_NE(last.find("; request \"GET /v1/models HTTP/1.1\"; " + std::to_string(request.size()) +
                        " bytes in, "),
              std::string::npos)
        << last;
    EXPECT_NE(last.find(" bytes out; 0."), std::string::npos) << last;
}

// turnAway with serverStopped must end the session in a single line that names the stop, and must
// not mention the connection cap. Session number 9 shows that the number given to the constructor
// is the one logged.
TEST(ClientSessionTest, AConnectionTakenAsTheServerStopsEndsAsAStopNotAtTheCap) {
    LogCapture log;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    TestClient client(acceptor.local_endpoint().port());
    auto configuration = ProxyConfiguration::withSystemLimits(0, "localhost", 1);
    auto session = std::make_shared<ClientSession>(
        ClientConnection::accepted(acceptor.accept(), configuration.receiveChunkSize),
        std::make_shared<SessionWatchdog>(), std::make_shared<SessionStatus>(), 9, configuration,
        std::make_shared<ProxyUsageSource>(), nullptr);
    asio::co_spawn(
        io, ClientSession::turnAway(std::move(session), SessionEnding::Reason::serverStopped),
        asio::detached);
    // The io_context stops by itself once turnAway's coroutine ends.
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(client.closedByPeer());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U) << ::testing::PrintToString(lines);
    // "ended starting" places the end before any request was read.
    EXPECT_EQ(lines.front().rfind("session 9: server stopped; ended starting; peer 127.0.0.1:", 0),
              0U)
        << lines.front();
    EXPECT_EQ(lines.front().find("connection cap"), std::string::npos);
}

// The same table drives both predicates. HTTP/1.1 keeps the connection unless a close token
// appears; HTTP/1.0 closes unless there is a keep-alive token and no close. Version and tokens
// match without regard to case, and an upgrade token does not close.
TEST(ClientSessionTest, KeepAlivePredicates) {
    struct Case {
        std::string version;
        std::optional<std::string> connection;
        bool keep;
    };
    const Case cases[] = {
        {"HTTP/1.1", std::nullopt, true}, {"HTTP/1.1", "Keep-Alive, Close", false},
        {"HTTP/1.1", "upgrade", true},    {"HTTP/1.0", std::nullopt, false},
        {"http/1.0", "keep-alive", true}, {"HTTP/1.0", "keep-alive, close", false},
        {"HTTP/1.0", "KEEP-ALIVE", true}, {"HTTP/1.1", "CLOSE", false},
    };
    for (const auto& c : cases) {
        // With no Connection field, only the version decides: HTTP/1.1 keeps and HTTP/1.0 closes.
        HTTPHeaders headers;
        if (c.connection) {
            headers.append("Connection", *c.connection);
        }
        EXPECT_EQ(
            ClientSession::clientWantsKeepAlive(HTTPRequestHead("GET", "/", c.version, headers)),
            c.keep)
            << c.version << " " << c.connection.value_or("-");
        EXPECT_EQ(
            ClientSession::upstreamWantsKeepAlive(HTTPResponseHead(c.version, 200, "OK", headers)),
            c.keep);
    }
    // A close in any Connection field counts, not only in the first; a token, not a substring.
    const HTTPHeaders later({{"Connection", "keep-alive"}, {"connection", " Close "}});
    EXPECT_FALSE(
        ClientSession::clientWantsKeepAlive(HTTPRequestHead("GET", "/", "HTTP/1.1", later)));
    EXPECT_FALSE(
        ClientSession::upstreamWantsKeepAlive(HTTPResponseHead("HTTP/1.1", 200, "OK", later)));
    // "x-closed" contains the letters "close" but is a different token, so the connection stays
    // open.
    const HTTPHeaders named({{"Connection", "x-closed"}});
    EXPECT_TRUE(
        ClientSession::clientWantsKeepAlive(HTTPRequestHead("GET", "/", "HTTP/1.1", named)));
}

} // namespace
} // namespace meterly::proxy
