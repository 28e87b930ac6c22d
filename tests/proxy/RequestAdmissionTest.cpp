/*
 * Checks request admission one table at a time: namesProxy decides whether a Host value names the
 * proxy on a given port, and of() turns a request head and that port into an admission that
 * carries a refusal (or none), whether to close after the response, and the target the upstream
 * gets. Each case prints its input when it fails.
 */
#include "proxy/RequestAdmission.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace meterly::proxy {
namespace {

TEST(RequestAdmissionTest, HostsThatNameTheProxy) {
    struct Case {
        std::string_view host;
        std::uint16_t port;
        bool names;
    };
    // Only the literal forms shown are accepted: "127.1", the long IPv6 spelling of ::1 and a
    // trailing dot on localhost all fail, as does any user information.
    const Case cases[] = {
        {"127.0.0.1:8787", 8787, true},
        {"localhost:8787", 8787, true},
        {"LocalHost:8787", 8787, true},
        {"[::1]:8787", 8787, true},
        // Without a port only where the port is the default one.
        {"127.0.0.1", 80, true},
        {"localhost", 80, true},
        {"[::1]", 80, true},
        {"127.0.0.1:80", 80, true},
        {"127.0.0.1", 8787, false},
        {"localhost", 8787, false},
        {"127.0.0.1:8788", 8787, false},
        {"127.0.0.1:08787", 8787, false},
        {"127.0.0.1:+8787", 8787, false},
        {"127.0.0.1:", 8787, false},
        {"127.0.0.1:", 80, false},
        {"127.0.0.1:8787:8787", 8787, false},
        {"evil.example:8787", 8787, false},
        {"localhost.evil.example:8787", 8787, false},
        {"127.0.0.1.evil.example:8787", 8787, false},
        {"localhost.:8787", 8787, false},
        {"127.1:8787", 8787, false},
        {"[::1:8787", 8787, false},
        {"[0:0:0:0:0:0:0:1]:8787", 8787, false},
        {"", 8787, false},
        {"user@127.0.0.1:8787", 8787, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestAdmission::namesProxy(c.host, c.port), c.names)
            << c.host << " on " << c.port;
    }
}

// Covers what of() decides from header fields alone, with method and target held fixed.
TEST(RequestAdmissionTest, RefusalsAndClosing) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::optional<RequestRefusal> refusal;
        bool closeAfterResponse;
    };
    // Matches the port 8787 passed to of() below, so it names the proxy.
    const std::pair<std::string, std::string> ours{"Host", "127.0.0.1:8787"};
    // A second Host field, in any letter case, counts as missingHost rather than foreignHost.
    const Case cases[] = {
        {{ours, {"User-Agent", "claude-cli"}}, std::nullopt, false},
        {{{"host", "localhost:8787"}, {"Transfer-Encoding", "chunked"}}, std::nullopt, false},
        {{}, RequestRefusal::missingHost, false},
        {{ours, {"HOST", "127.0.0.1:8787"}}, RequestRefusal::missingHost, false},
        {{{"Host", "attacker.test:8787"}}, RequestRefusal::foreignHost, false},
        {{ours, {"Origin", "http://attacker.test"}}, RequestRefusal::fromWebPage, false},
        {{{"sec-fetch-site", "none"}, ours}, RequestRefusal::fromWebPage, false},
        // Other browser fields alone are no sign: only these two are what every browser sends.
        {{ours, {"Sec-Fetch-Mode", "cors"}, {"Referer", "http://a.test/"}}, std::nullopt, false},
        {{ours, {"Transfer-Encoding", "gzip, chunked"}}, RequestRefusal::unsupportedCoding, false},
        // Both framing fields: served, then closed.
        {{ours, {"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}, std::nullopt, true},
        // The Host decides first, then the browser fields, then the codings.
        {{{"Host", "a.test"}, {"Origin", "http://a.test"}}, RequestRefusal::foreignHost, false},
        {{ours, {"Origin", "null"}, {"Transfer-Encoding", "gzip, chunked"}},
         RequestRefusal::fromWebPage,
         false},
    };
    for (const auto& c : cases) {
        // POST and /v1/messages stay fixed, so only the fields decide each outcome.
        const HTTPRequestHead head("POST", "/v1/messages", "HTTP/1.1",
                                   HTTPHeaders::fromPairs(c.fields));
        const auto admission = RequestAdmission::of(head, 8787);
        EXPECT_EQ(admission.refusal, c.refusal) << head.headers().serialized();
        EXPECT_EQ(admission.closeAfterResponse, c.closeAfterResponse)
            << head.headers().serialized();
    }
}

// The upstream always gets origin form; an authority in the target must name the proxy as a Host
// must, and CONNECT opens no tunnel whatever it names.
TEST(RequestAdmissionTest, TargetsReachTheUpstreamInOriginForm) {
    // An empty upstreamTarget in a refused case is never compared.
    struct Case {
        std::string method;
        std::string target;
        std::optional<RequestRefusal> refusal;
        std::string upstreamTarget;
    };
    const Case cases[] = {
        {"GET", "/v1/messages?beta=true", std::nullopt, "/v1/messages?beta=true"},
        {"GET", "http://127.0.0.1:8787/v1/messages?b=1", std::nullopt, "/v1/messages?b=1"},
        {"GET", "HTTP://localhost:8787", std::nullopt, "/"},
        {"GET", "http://evil.example/v1/messages", RequestRefusal::foreignHost, ""},
        {"GET", "http://user@evil.example/", RequestRefusal::foreignHost, ""},
        {"GET", "http://user@127.0.0.1:8787/", RequestRefusal::foreignHost, ""},
        {"GET", "http://127.0.0.1:9999/v1/messages", RequestRefusal::foreignHost, ""},
        {"GET", "https://127.0.0.1:8787/v1/messages", RequestRefusal::foreignHost, ""},
        {"GET", "api.anthropic.com:443", RequestRefusal::foreignHost, ""},
        {"GET", "127.0.0.1:8787", RequestRefusal::unusableTarget, ""},
        {"OPTIONS", "*", RequestRefusal::unusableTarget, ""},
        {"GET", "http://127.0.0.1:8787?q", RequestRefusal::unusableTarget, ""},
        {"CONNECT", "api.anthropic.com:443", RequestRefusal::tunnel, ""},
        {"CONNECT", "127.0.0.1:8787", RequestRefusal::tunnel, ""},
    };
    for (const auto& c : cases) {
        // The Host field always names the proxy, so any refusal here comes from the method or the
        // target.
        const HTTPRequestHead head(c.method, c.target, "HTTP/1.1",
                                   HTTPHeaders({{"Host", "127.0.0.1:8787"}}));
        const auto admission = RequestAdmission::of(head, 8787);
        EXPECT_EQ(admission.refusal, c.refusal) << c.method << " " << c.target;
        // upstreamTarget is checked only for admitted requests.
        if (!c.refusal) {
            EXPECT_EQ(admission.upstreamTarget, c.upstreamTarget) << c.target;
        }
    }
}

} // namespace
} // namespace meterly::proxy
