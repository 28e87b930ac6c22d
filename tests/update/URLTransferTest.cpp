/*
 * Checks that a TransferCancellation ends URLTransfer::get promptly. BackgroundTransfer runs one
 * get on its own thread, throwing the body away and keeping the TransferError's kind and message.
 * The test cancels from the main thread while a local server holds its reply, then joins. A second
 * test shows that a cancellation made before the call stops it from sending anything, while an
 * unused one changes nothing.
 */
#include "update/URLTransfer.hpp"

#include "support/ExpectError.hpp"
#include "support/HeldReply.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LocalTLSServer.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace meterly::update {
namespace {

using namespace std::chrono_literals;
using testing::LocalHTTPServer;

// A long idle time-out, so only a cancellation can end a stalled transfer within the test.
URLTransfer::Options patient() {
    URLTransfer::Options options;
    options.idleTimeout = 120;
    options.maxBytes = 1024 * 1024;
    return options;
}

// Runs one transfer on a thread of its own; the error it ended with, if any.
class BackgroundTransfer {
public:
    // kind_ and message_ are declared before thread_, so they exist before the thread can write
    // them.
    BackgroundTransfer(std::string url, URLTransfer::Options options,
                       TransferCancellation& cancellation)
        : thread_([this, url = std::move(url), options = std::move(options), &cancellation] {
              try {
                  URLTransfer::get(
                      url, options, [](const char*, std::size_t) {}, {}, &cancellation);
              } catch (const TransferError& error) {
                  kind_ = error.kind();
                  message_ = error.what();
              }
          }) {}
    // Joining here keeps the thread from outliving the members and the cancellation it refers to.
    ~BackgroundTransfer() { join(); }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Read after join() in the test, so the thread's writes are complete.
    std::optional<TransferError::Kind> kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    std::optional<TransferError::Kind> kind_;
    std::string message_;
    std::thread thread_;
};

TEST(URLTransferTest, ACancellationEndsATransferWaitingOnAServerThatStalls) {
    // Plain HTTP, held before the answer; and TLS, held after the head and a first piece.
    testing::HeldReply plainStall(60s);
    testing::HeldReply secureStall(60s);
    LocalHTTPServer plain([&plainStall](const std::string&) {
        plainStall.hold();
        return LocalHTTPServer::reply("HTTP/1.1 200 OK", "late");
    });
    testing::LocalTLSServer secure(
        [&secureStall](testing::UpstreamConnection& connection, const testing::HTTPMessage&) {
            connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                             std::string(1000, 'x'));
            secureStall.hold();
            connection.close();
        });
    auto secureOptions = patient();
    secureOptions.certificateFile = secure.certificateFile().string();
    struct Case {
        std::string url;
        URLTransfer::Options options;
        testing::HeldReply& stall;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(plain.port()) + "/", patient(), plainStall},
        {"https://127.0.0.1:" + std::to_string(secure.port()) + "/", secureOptions, secureStall},
    };
    for (const auto& c : cases) {
        TransferCancellation cancellation;
        BackgroundTransfer transfer(c.url, c.options, cancellation);
        // Cancelling only once the server is holding ensures that the transfer is already waiting.
        ASSERT_TRUE(c.stall.waitUntilHolding(20s)) << c.url;
        cancellation.cancel();
        transfer.join();
        // The stall is still held, so join returned because of the cancellation and not because of
        // the server.
        EXPECT_FALSE(c.stall.ended()) << c.url << ": the transfer waited for the server";
        EXPECT_EQ(transfer.kind(), TransferError::Kind::cancelled) << c.url;
        EXPECT_EQ(transfer.message(), "The transfer was cancelled.") << c.url;
        // Released so the server's handler can finish before the next case.
        c.stall.release();
    }
}

TEST(URLTransferTest, ACancelledTransferNeverStarts) {
    LocalHTTPServer server(
        [](const std::string&) { return LocalHTTPServer::reply("HTTP/1.1 200 OK", "body"); });
    TransferCancellation cancellation;
    cancellation.cancel();
    const auto error = meterly::testing::thrown<TransferError>([&] {
        URLTransfer::get(
            "http://127.0.0.1:" + std::to_string(server.port()) + "/", patient(),
            [](const char*, std::size_t) {}, {}, &cancellation);
    });
    ASSERT_TRUE(error) << "a cancelled transfer ran";
    EXPECT_EQ(error->kind(), TransferError::Kind::cancelled);
    EXPECT_TRUE(server.requests().empty());

    // Without a cancellation, or with one never used, the transfer runs as before.
    TransferCancellation unused;
    std::string body;
    // get returns the HTTP status, 200 here, and the body reaches the sink in full.
    EXPECT_EQ(URLTransfer::get(
                  "http://127.0.0.1:" + std::to_string(server.port()) + "/", patient(),
                  [&body](const char* data, std::size_t size) { body.append(data, size); }, {},
                  &unused),
              200);
    EXPECT_EQ(body, "body");
}

} // namespace
} // namespace meterly::update
