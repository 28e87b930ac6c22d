#pragma once

#include "proxy/ProxyError.hpp"
#include "proxy/RequestRefusal.hpp"
#include "proxy/SessionState.hpp"
#include "proxy/Syslog.hpp"
#include "proxy/SystemLog.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace meterly::proxy {

// What the log keeps of one client session, written in one line when the session ends.
struct SessionRecord {
    // Counted from 1 for each server, in the order connections are accepted.
    std::uint64_t number = 0;
    // The client's address and port.
    std::string peer;
    // The request line of the last request read, as the client sent it; empty when none was.
    std::string requestLine;
    // Where the session stood when it ended.
    SessionState state = SessionState::starting;
    // Why it ended, in the words of the log's other lines: "client disconnected", "client error:
    // timed out", "evicted at the connection cap while idle", "server stopped" and the like.
    std::string cause;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::chrono::steady_clock::duration duration{};

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// One line of the proxy's log. Its description is the line, exactly. A line about one session
// begins with "session <number>: ".
class ProxyLogEvent {
public:
    enum class Kind : std::uint8_t {
        listenerStarted,
        listenerFailed,
        upstreamFailed,
        responseObserved,
        clientError,
        listenerStopped,
        clientAccepted,
        clientFinished,
        healthCheckServed,
        upstreamConnected,
        snapshotPublished,
        clientRejectedAtCapacity,
        clientRefused,
        clientFailedWhile,
        upstreamFailedWhile,
        sessionEnded,
    };

    // What an exchange was doing when it failed after its request head was read, for the lines
    // that name it.
    enum class Phase : std::uint8_t {
        // The client's request body was being relayed upstream.
        sendingRequestBody,
        // The client waited for the response.
        waitingForResponse,
        // The response was going back to the client.
        relayingResponse,
        // A reply of the proxy's own was going to the client.
        sendingReply,
    };

    static ProxyLogEvent listenerStarted(std::uint16_t port);
    static ProxyLogEvent listenerFailed(ProxyFailure failure);
    static ProxyLogEvent upstreamFailed(ProxyFailure failure);
    static ProxyLogEvent responseObserved(int status);
    static ProxyLogEvent clientError(ProxyFailure failure);
    static ProxyLogEvent clientRefused(RequestRefusal refusal);
    // "client error while relaying the response: connection closed early" and the like.
    static ProxyLogEvent clientFailedWhile(Phase phase, ProxyFailure failure);
    // "upstream failed while relaying the response: connection closed early" and the like.
    static ProxyLogEvent upstreamFailedWhile(Phase phase, ProxyFailure failure);
    static ProxyLogEvent listenerStopped() { return ProxyLogEvent(Kind::listenerStopped); }
    static ProxyLogEvent clientAccepted() { return ProxyLogEvent(Kind::clientAccepted); }
    static ProxyLogEvent clientFinished() { return ProxyLogEvent(Kind::clientFinished); }
    static ProxyLogEvent healthCheckServed() { return ProxyLogEvent(Kind::healthCheckServed); }
    static ProxyLogEvent upstreamConnected() { return ProxyLogEvent(Kind::upstreamConnected); }
    static ProxyLogEvent snapshotPublished() { return ProxyLogEvent(Kind::snapshotPublished); }
    static ProxyLogEvent clientRejectedAtCapacity() {
        return ProxyLogEvent(Kind::clientRejectedAtCapacity);
    }
    // The one line that ends a session: "session 7: client disconnected; ended idle; peer
    // 127.0.0.1:50412; request "GET /v1/models HTTP/1.1"; 120 bytes in, 2048 bytes out; 0.042 s".
    static ProxyLogEvent sessionEnded(SessionRecord record);

    // The same event as a line of session `number`.
    ProxyLogEvent ofSession(std::uint64_t number) const {
        ProxyLogEvent event = *this;
        event.session_ = number;
        return event;
    }
    // The session the line is about; 0 for none.
    std::uint64_t session() const { return session_; }
    const SessionRecord* record() const { return record_.get(); }

    Kind kind() const { return kind_; }
    std::string description() const;
    // The same text appended to `out`.
    void appendDescription(std::string& out) const;

    friend bool operator==(const ProxyLogEvent& a, const ProxyLogEvent& b) {
        return a.kind_ == b.kind_ && a.number_ == b.number_ && a.failure_ == b.failure_ &&
               a.session_ == b.session_ &&
               (a.record_ == b.record_ || (a.record_ && b.record_ && *a.record_ == *b.record_));
    }

private:
    explicit ProxyLogEvent(Kind kind) : kind_(kind) {}

    Kind kind_;
    // The payload of the cases that carry one (a refusal as its number); zero and `other`
    // elsewhere.
    std::int64_t number_ = 0;
    ProxyFailure failure_ = ProxyFailure::other;
    std::uint64_t session_ = 0;
    std::shared_ptr<const SessionRecord> record_;
};

std::ostream& operator<<(std::ostream& out, const ProxyLogEvent& event);

// The process-wide log of the proxy. Every part of the proxy logs only through emit().
class ProxyLog {
public:
    using Sink = std::function<void(const ProxyLogEvent&)>;

    // Hands the event to the sink if one is installed, else writes its line to the system log.
    // Callable from any thread; takes no lock; never fails.
    static void emit(const ProxyLogEvent& event);

    // Puts `sink` in place of the current one; an empty function removes it. Meant for before a
    // server starts: an event emitted meanwhile may still reach the replaced sink.
    static void setSink(Sink sink);

    // Replaces the system log (tests capture lines this way); returns the previous one. A null
    // pointer restores syslog.
    static std::shared_ptr<SystemLog> setSystemLog(std::shared_ptr<SystemLog> log);

    ProxyLog() = delete;
};

} // namespace meterly::proxy
