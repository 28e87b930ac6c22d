/*
 * Checks the text of each ProxyLogEvent, the one-line summary written when a session ends, and how
 * ProxyLog::emit chooses between a set sink and the system log. CapturedSystemLog stands in for
 * the system log and records every line written to it. The routing test installs it, sets and then
 * clears a sink, and finally restores the system log that was there before.
 */
#include "proxy/ProxyLog.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace meterly::proxy {
namespace {

// Both write() and lines() take the same lock, so lines() returns a consistent copy of the lines
// written so far.
class CapturedSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override {
        std::lock_guard guard(lock_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(ProxyLogEventTest, LinesAreTheEventTexts) {
    struct Case {
        ProxyLogEvent event;
        std::string line;
    };
    // Each factory yields fixed text. Failures appear as phrases, for example addressInUse becomes
    // "address already in use" and headTooLarge becomes "HTTP head too large".
    const Case cases[] = {
        {ProxyLogEvent::listenerStarted(8787), "listening on 127.0.0.1:8787"},
        {ProxyLogEvent::listenerFailed(ProxyFailure::addressInUse),
         "listener failed: address already in use"},
        {ProxyLogEvent::upstreamFailed(ProxyFailure::timedOut), "upstream failed: timed out"},
        {ProxyLogEvent::responseObserved(429), "response status 429"},
        {ProxyLogEvent::clientError(ProxyFailure::headTooLarge),
         "client error: HTTP head too large"},
        {ProxyLogEvent::listenerStopped(), "listener stopped"},
        {ProxyLogEvent::clientAccepted(), "client connected"},
        {ProxyLogEvent::clientFinished(), "client disconnected"},
        {ProxyLogEvent::healthCheckServed(), "served health check"},
        {ProxyLogEvent::upstreamConnected(), "upstream connected"},
        {ProxyLogEvent::snapshotPublished(), "published usage snapshot"},
        {ProxyLogEvent::clientRejectedAtCapacity(), "client rejected: connection cap reached"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.description(), c.line);
    }
    // Equality looks at the payload as well, so two status events differ when their codes differ
    // (200 versus 201).
    EXPECT_EQ(ProxyLogEvent::responseObserved(200), ProxyLogEvent::responseObserved(200));
    EXPECT_FALSE(ProxyLogEvent::responseObserved(200) == ProxyLogEvent::responseObserved(201));
}

TEST(ProxyLogEventTest, ASessionEndsInOneLineWithItsNumberCauseAndFigures) {
    using namespace std::chrono_literals;
    // The summary's parts come in a fixed order: number, cause, "ended" with the state's phrase,
    // peer, quoted request line, byte counts, then the duration in seconds to three decimals (12 s
    // + 51 ms becomes "12.051 s").
    SessionRecord record;
    record.number = 7;
    record.peer = "127.0.0.1:50412";
    record.requestLine = "POST /v1/messages?beta=true HTTP/1.1";
    record.state = SessionState::relaying;
    record.cause = "client error while relaying the response: connection closed early";
    record.bytesIn = 532;
    record.bytesOut = 1210;
    record.duration = 12s + 51ms;
    EXPECT_EQ(ProxyLogEvent::sessionEnded(record).description(),
              "session 7: client error while relaying the response: connection closed early; "
              "ended relaying the response; peer 127.0.0.1:50412; request \"POST "
              "/v1/messages?beta=true HTTP/1.1\"; 532 bytes in, 1210 bytes out; 12.051 s");

    // No request line when none was read; a request line can neither break the line nor fake
    // its quotes, and a long one is cut.
    record.requestLine.clear();
    // With an empty request line the whole request part is left out. The starting state reads
    // "ended starting", and 3 ms reads "0.003 s".
    record.state = SessionState::starting;
    record.cause = "client rejected: connection cap reached";
    record.bytesIn = 0;
    record.bytesOut = 0;
    record.duration = 3ms;
    EXPECT_EQ(ProxyLogEvent::sessionEnded(record).description(),
              "session 7: client rejected: connection cap reached; ended starting; peer "
              "127.0.0.1:50412; 0 bytes in, 0 bytes out; 0.003 s");
    // The quote, backslash, newline and the non-UTF-8 byte are each written as \x with two
    // lower-case hex digits, so the quoted part stays on one line and closes only where intended.
    record.requestLine = "GET /\"a\\\n\xff HTTP/1.1";
    EXPECT_NE(ProxyLogEvent::sessionEnded(record).description().find(
                  "request \"GET /\\x22a\\x5c\\x0a\\xff HTTP/1.1\";"),
              std::string::npos)
        << ProxyLogEvent::sessionEnded(record).description();
    // This line is 314 characters long. It is cut to its first 200 characters ("GET /" plus 195
    // 'a'), followed by "...".
    record.requestLine = "GET /" + std::string(300, 'a') + " HTTP/1.1";
    EXPECT_NE(ProxyLogEvent::sessionEnded(record).description().find(
                  "request \"GET /" + std::string(195, 'a') + "...\";"),
              std::string::npos);

    // The other lines of a session carry its number before their own text.
    EXPECT_EQ(ProxyLogEvent::upstreamConnected().ofSession(7).description(),
              "session 7: upstream connected");
}

// setSystemLog returns the log it replaces; that log is put back at the end so later tests keep
// it.
TEST(ProxyLogTest, SinkReplacesTheSystemLogUntilRemoved) {
    auto captured = std::make_shared<CapturedSystemLog>();
    auto previous = ProxyLog::setSystemLog(captured);

    std::vector<ProxyLogEvent> sunk;
    ProxyLog::setSink([&](const ProxyLogEvent& event) { sunk.push_back(event); });
    ProxyLog::emit(ProxyLogEvent::clientAccepted());
    EXPECT_EQ(sunk, std::vector{ProxyLogEvent::clientAccepted()});
    // While a sink is set, the system log receives nothing.
    EXPECT_TRUE(captured->lines().empty());

    // An empty function removes the sink. Later events then reach the system log again, and the
    // sink's list stays at one event.
    ProxyLog::setSink({});
    ProxyLog::emit(ProxyLogEvent::listenerStarted(8787));
    EXPECT_EQ(captured->lines(), std::vector<std::string>{"listening on 127.0.0.1:8787"});
    EXPECT_EQ(sunk.size(), 1U);

    ProxyLog::setSystemLog(previous);
}

} // namespace
} // namespace meterly::proxy
