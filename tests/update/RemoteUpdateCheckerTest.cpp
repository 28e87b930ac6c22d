/*
 * Runs RemoteUpdateChecker against local HTTP and TLS servers to pin down how the update feed is
 * fetched and judged. Every checker comes from the fixture, which shares one virtual-time executor
 * and an optional certificate file for TLS. fetchLatest delivers its outcome through that
 * executor, while fetchLatestNow returns or throws on the calling thread. The tests cover
 * decoding, which replies are accepted, which redirects are followed, how transport failures
 * surface, and whether destroying a checker abandons a stalled request.
 */
#include "update/RemoteUpdateChecker.hpp"

#include "support/ExpectError.hpp"
#include "support/HeldReply.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LocalTLSServer.hpp"
#include "support/VirtualTimeExecutor.hpp"
#include "update/UpdateCheckError.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace meterly::update {
namespace {

using testing::LocalHTTPServer;

// sha256 is null and critical is the string "true" rather than a boolean; both are expected to
// decode to nullopt.
const std::string feed =
    R"({"latest_version": "1.2.0", "download_url": "https://meterly.app/Meterly-1.2.0.tar.gz",
        "sha256": null, "critical": "true"})";

// A bodiless 302 that closes the connection, so each redirect is one complete reply.
std::string redirectTo(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

class RemoteUpdateCheckerTest : public ::testing::Test {
protected:
    // certificateFile is read on each call, so a test that sets it first gets checkers that trust
    // its local TLS server.
    RemoteUpdateChecker checker(const std::string& url, core::Seconds idle = 10) {
        URLTransfer::Options options;
        options.idleTimeout = idle;
        options.certificateFile = certificateFile;
        return RemoteUpdateChecker(executor, url, options);
    }
    std::string local(std::uint16_t port, const std::string& path = "/version.json") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    state::VirtualTimeExecutor executor;
    std::optional<std::string> certificateFile;
};

TEST_F(RemoteUpdateCheckerTest, TheBuiltInFeedIsTheMakersAndCannotBeOverridden) {
    // Nothing from outside changes the feed address: the resolved URL equals the built-in one,
    // which uses HTTPS.
    EXPECT_EQ(RemoteUpdateChecker::resolvedURL(), RemoteUpdateChecker::defaultURL());
    EXPECT_TRUE(RemoteUpdateChecker::defaultURL().starts_with("https://"));
    EXPECT_TRUE(RemoteUpdateChecker::defaultURL().ends_with("/version.json"));
}

TEST_F(RemoteUpdateCheckerTest, FetchesAndDecodesTheFeedOnAWorker) {
    LocalHTTPServer server(
        [](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", feed); });
    auto remote = checker(local(server.port()));
    std::optional<state::Outcome<UpdateInfo>> result;
    remote.fetchLatest([&result](state::Outcome<UpdateInfo> outcome) { result = outcome; });
    // runUntil drives the executor until the callback has stored an outcome, and fails if that
    // never happens.
    ASSERT_TRUE(executor.runUntil([&result] { return result.has_value(); }));
    const auto& info = result->get();
    EXPECT_EQ(info.latestVersion, "1.2.0");
    EXPECT_EQ(info.sha256, std::nullopt);
    EXPECT_EQ(info.critical, std::nullopt);
    // The blocking fetch returns the same decoded info, which is why the server sees two requests.
    EXPECT_EQ(remote.fetchLatestNow(), info);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("GET /version.json HTTP/1.1\r\n"));
}

TEST_F(RemoteUpdateCheckerTest, AnythingButAFeedWithStatus200IsAnUnexpectedResponse) {
    // Each reply here ends in UpdateCheckError rather than a TransferError: a wrong status, a
    // bodiless 304, fields of the wrong type, an HTML body, or a feed padded with spaces to
    // maxDocumentSize + 1 bytes.
    const std::string replies[] = {
        LocalHTTPServer::reply("HTTP/1.1 404 Not Found", feed),
        LocalHTTPServer::reply("HTTP/1.1 500 Internal Server Error", feed),
        "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n",
        LocalHTTPServer::reply("HTTP/1.1 200 OK", R"({"latest_version": "1", "download_url": 4})"),
        LocalHTTPServer::reply("HTTP/1.1 200 OK", "<html></html>", "text/html"),
        // One byte over the feed's limit.
        LocalHTTPServer::reply("HTTP/1.1 200 OK",
                               feed +
                                   std::string(UpdateInfo::maxDocumentSize + 1 - feed.size(), ' ')),
    };
    for (const auto& reply : replies) {
        LocalHTTPServer server([&reply](const std::string&) { return reply; });
        EXPECT_THROW(checker(local(server.port())).fetchLatestNow(), UpdateCheckError)
            << reply.substr(0, 40);
    }
    // A feed of exactly the limit is read.
    LocalHTTPServer server([](const std::string&) {
        return LocalHTTPServer::reply(
            "HTTP/1.1 200 OK", feed + std::string(UpdateInfo::maxDocumentSize - feed.size(), ' '));
    });
    // Padded to exactly maxDocumentSize the same feed decodes, so the limit is inclusive.
    EXPECT_EQ(checker(local(server.port())).fetchLatestNow().latestVersion, "1.2.0");
}

TEST_F(RemoteUpdateCheckerTest, FollowsRedirectsToHTTPAndHTTPSOnly) {
    testing::LocalTLSServer secure(
        [](testing::UpstreamConnection& connection, const testing::HTTPMessage&) {
            connection.write(LocalHTTPServer::reply("HTTP/1.1 200 OK", feed));
            connection.close();
        });
    // Set before any checker is built, so every checker in this test trusts the TLS server's
    // certificate.
    certificateFile = secure.certificateFile().string();
    LocalHTTPServer server([&secure](const std::string& head) -> std::optional<std::string> {
        if (head.starts_with("GET /moved ")) {
            return redirectTo("/version.json");
        }
        if (head.starts_with("GET /secure ")) {
            return redirectTo("https://127.0.0.1:" + std::to_string(secure.port()) + "/v.json");
        }
        if (head.starts_with("GET /ftp ")) {
            return redirectTo("ftp://127.0.0.1/version.json");
        }
        if (head.starts_with("GET /file ")) {
            return redirectTo("file:///etc/hostname");
        }
        return LocalHTTPServer::reply("HTTP/1.1 200 OK", feed);
    });
    // A relative Location is resolved against the first server.
    EXPECT_EQ(checker(local(server.port(), "/moved")).fetchLatestNow().latestVersion, "1.2.0");
    EXPECT_EQ(checker(local(server.port(), "/secure")).fetchLatestNow().latestVersion, "1.2.0");
    // The HTTPS hop reached the TLS server exactly once.
    EXPECT_EQ(secure.requests().size(), 1u);
    // Redirects to ftp and file, and a file URL given directly, all fail as TransferError.
    EXPECT_THROW(checker(local(server.port(), "/ftp")).fetchLatestNow(), TransferError);
    EXPECT_THROW(checker(local(server.port(), "/file")).fetchLatestNow(), TransferError);
    EXPECT_THROW(checker("file:///etc/hostname").fetchLatestNow(), TransferError);
}

TEST_F(RemoteUpdateCheckerTest, TransportFailuresPassUnchanged) {
    testing::ReservedPort closed;
    // Nothing listens on the reserved port, so the connection fails at once.
    EXPECT_THROW(checker(local(closed.port())).fetchLatestNow(), TransferError);

    // A server that accepts and then says nothing is given up after the idle time-out.
    LocalHTTPServer silent([](const std::string&) { return std::nullopt; });
    const auto began = std::chrono::steady_clock::now();
    const auto error = meterly::testing::thrown<TransferError>(
        [&] { checker(local(silent.port()), 1).fetchLatestNow(); });
    ASSERT_TRUE(error) << "a silent server answered";
    EXPECT_EQ(error->kind(), TransferError::Kind::transport);
    // The eight-second bound leaves slack for slow machines and still shows that the one-second
    // idle time-out ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
}

TEST_F(RemoteUpdateCheckerTest, DestroyingTheCheckerStopsARequestThatStalls) {
    using namespace std::chrono_literals;
    // The server takes the request and holds it for up to a minute before it answers; the
    // request's own time-out is longer still.
    testing::HeldReply stall(60s);
    LocalHTTPServer server([&stall](const std::string&) {
        stall.hold();
        return LocalHTTPServer::reply("HTTP/1.1 200 OK", feed);
    });
    URLTransfer::Options options;
    options.idleTimeout = 120;
    // Held on the heap so the test can destroy it while the server still holds the request.
    auto remote = std::make_unique<RemoteUpdateChecker>(executor, local(server.port()), options);
    bool finished = false;
    remote->fetchLatest([&finished](const state::Outcome<UpdateInfo>&) { finished = true; });
    ASSERT_TRUE(stall.waitUntilHolding(20s));

    // Destruction must return while the reply is still held; stall.ended() shows it did not wait
    // the minute out.
    remote.reset();
    EXPECT_FALSE(stall.ended()) << "destruction waited for the server's answer";
    stall.release();
    // Running what the executor has queued after the release shows that no callback was left
    // behind to report a result.
    executor.runReady();
    EXPECT_FALSE(finished) << "a result arrived after destruction";
}

} // namespace
} // namespace meterly::update
