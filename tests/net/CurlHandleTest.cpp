/*
 * Checks the libcurl handles that makeCurlHandle builds, using local HTTP servers. A proxy taken
 * from the environment is used for remote hosts but never for loopback, whichever CurlTarget is
 * given, and only HTTP is spoken, including after a redirect. perform builds a handle, discards
 * the body, bounds the transfer at ten seconds and returns libcurl's result code.
 */
#include "net/CurlHandle.hpp"

#include "support/LocalHTTPServer.hpp"
#include "support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>
#include <string>

namespace meterly::net {
namespace {

using meterly::testing::LocalHTTPServer;
using meterly::testing::ScopedEnvironment;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    // Returning size * count tells libcurl that every byte was consumed. A smaller value would end
    // the transfer with a write error.
    return size * count;
}

CURLcode perform(const std::string& url, CurlTarget target) {
    const auto handle = makeCurlHandle(url, target);
    EXPECT_NE(handle, nullptr);
    // EXPECT_NE records the failure but carries on, so the test returns an error code instead of
    // passing a null handle to libcurl.
    if (!handle) {
        return CURLE_FAILED_INIT;
    }
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 10000L);
    return curl_easy_perform(handle.get());
}

std::string ok() {
    return LocalHTTPServer::reply("HTTP/1.1 200 OK", "{}");
}

// A proxy named in the environment (here a local server that answers every request itself) comes
// between only for hosts on the network.
TEST(CurlHandleTest, AnEnvironmentProxyNeverStandsBeforeThisMachine) {
    LocalHTTPServer proxy([](const std::string&) { return ok(); });
    // Both servers answer every request with 200. Counting the requests on each server is
    // therefore the only way to tell which path a request took.
    LocalHTTPServer relay([](const std::string&) { return ok(); });
    const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnvironment httpProxy("http_proxy", proxyURL);
    ScopedEnvironment allProxy("ALL_PROXY", proxyURL);
    // An empty no_proxy means the environment exempts no host. Any bypass of the proxy for
    // loopback has to come from the handle itself.
    ScopedEnvironment noProxy("no_proxy", "");
    const std::string local = "http://127.0.0.1:" + std::to_string(relay.port()) + "/x";
    const std::string byName = "http://localhost:" + std::to_string(relay.port()) + "/x";

    struct Case {
        std::string url;
        CurlTarget target;
        bool throughProxy;
    };
    // The .invalid host never resolves, so a success in that case can only come from the proxy
    // answering.
    const Case cases[] = {
        {local, CurlTarget::thisMachine, false},
        {byName, CurlTarget::thisMachine, false},
        {local, CurlTarget::network, false},
        {byName, CurlTarget::network, false},
        {"http://meterly.invalid/version.json", CurlTarget::network, true},
    };
    for (const auto& c : cases) {
        // Counting before each case lets every case be checked on the one request it adds.
        const auto proxied = proxy.requests().size();
        const auto direct = relay.requests().size();
        EXPECT_EQ(perform(c.url, c.target), CURLE_OK) << c.url;
        EXPECT_EQ(proxy.requests().size() - proxied, c.throughProxy ? 1U : 0U) << c.url;
        EXPECT_EQ(relay.requests().size() - direct, c.throughProxy ? 0U : 1U) << c.url;
    }
}

TEST(CurlHandleTest, OnlyHTTPIsSpokenAlsoAfterARedirect) {
    LocalHTTPServer server([](const std::string&) {
        // A redirect from HTTP to a file URL.
        return std::string("HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                           "Content-Length: 0\r\n\r\n");
    });
    EXPECT_EQ(perform("file:///etc/passwd", CurlTarget::network), CURLE_UNSUPPORTED_PROTOCOL);
    const auto handle = makeCurlHandle(
        "http://127.0.0.1:" + std::to_string(server.port()) + "/moved", CurlTarget::network);
    ASSERT_NE(handle, nullptr);
    // Following redirects is switched on here, so the redirect is attempted. The refusal has to
    // come from the protocols the handle allows.
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, discard);
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_UNSUPPORTED_PROTOCOL);
}

} // namespace
} // namespace meterly::net
