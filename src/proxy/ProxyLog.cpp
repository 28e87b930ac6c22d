/*
 * Turns proxy events into single log lines and routes them to an installed sink or to the system
 * log. Each factory stores its payload in the event's shared fields: a port, status, refusal or
 * phase in number_, a failure in failure_, a session record behind a shared pointer.
 * appendDescription then switches on the kind to write the line, prefixed by the session number
 * when one is set. emit() reads the current outlet without a lock, while setSink and setSystemLog
 * replace the outlet under a mutex and keep every earlier one alive.
 */
#include "proxy/ProxyLog.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace meterly::proxy {

ProxyLogEvent ProxyLogEvent::listenerStarted(std::uint16_t port) {
    ProxyLogEvent event(Kind::listenerStarted);
    event.number_ = port;
    return event;
}

ProxyLogEvent ProxyLogEvent::listenerFailed(ProxyFailure failure) {
    ProxyLogEvent event(Kind::listenerFailed);
    event.failure_ = failure;
    return event;
}

ProxyLogEvent ProxyLogEvent::upstreamFailed(ProxyFailure failure) {
    ProxyLogEvent event(Kind::upstreamFailed);
    event.failure_ = failure;
    return event;
}

ProxyLogEvent ProxyLogEvent::responseObserved(int status) {
    ProxyLogEvent event(Kind::responseObserved);
    event.number_ = status;
    return event;
}

ProxyLogEvent ProxyLogEvent::clientError(ProxyFailure failure) {
    ProxyLogEvent event(Kind::clientError);
    event.failure_ = failure;
    return event;
}

ProxyLogEvent ProxyLogEvent::clientRefused(RequestRefusal refusal) {
    ProxyLogEvent event(Kind::clientRefused);
    // The refusal is stored as its enumerator value and cast back when the line is written.
    event.number_ = static_cast<std::int64_t>(refusal);
    return event;
}

ProxyLogEvent ProxyLogEvent::clientFailedWhile(Phase phase, ProxyFailure failure) {
    ProxyLogEvent event(Kind::clientFailedWhile);
    event.number_ = static_cast<std::int64_t>(phase);
    event.failure_ = failure;
    return event;
}

ProxyLogEvent ProxyLogEvent::upstreamFailedWhile(Phase phase, ProxyFailure failure) {
    ProxyLogEvent event(Kind::upstreamFailedWhile);
    event.number_ = static_cast<std::int64_t>(phase);
    event.failure_ = failure;
    return event;
}

ProxyLogEvent ProxyLogEvent::sessionEnded(SessionRecord record) {
    ProxyLogEvent event(Kind::sessionEnded);
    // Copying the number into session_ gives this line the same "session N: " prefix as other
    // session events; the record is shared, so copies of the event stay cheap.
    event.session_ = record.number;
    event.record_ = std::make_shared<const SessionRecord>(std::move(record));
    return event;
}

namespace {

// A request line as the log shows it: quoted, at most 200 characters, with any quote, backslash
// or byte outside printable ASCII written as \xNN so that a line can neither be broken nor faked.
void appendQuoted(std::string& out, std::string_view text) {
    constexpr std::size_t longest = 200;
    static constexpr char digits[] = "0123456789abcdef";
    out += '"';
    // The cap counts input bytes, not output characters: an escaped byte becomes four characters,
    // so the quoted text may run past 200 characters while covering at most 200 bytes of the
    // request line.
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A newline (0x0a) is written as \x0a and a quote as \x22, so the request line can neither
        // end the log line nor close the quotes early.
        if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += static_cast<char>(byte);
        }
    }
    // The ellipsis marks only bytes actually dropped; a request line of exactly 200 bytes gets
    // none.
    if (text.size() > longest) {
        out += "...";
    }
    out += '"';
}

void appendRecord(std::string& out, const SessionRecord& record) {
    out += record.cause;
    out += "; ended ";
    out += describe(record.state);
    // Peer and request are left out when empty, so a session that read no request has no request
    // clause.
    if (!record.peer.empty()) {
        out += "; peer ";
        out += record.peer;
    }
    if (!record.requestLine.empty()) {
        out += "; request ";
        appendQuoted(out, record.requestLine);
    }
    out += "; ";
    out += std::to_string(record.bytesIn);
    out += " bytes in, ";
    out += std::to_string(record.bytesOut);
    out += " bytes out; ";
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.duration).count();
    out += std::to_string(millis / 1000);
    out += '.';
    // This pads the milliseconds to three digits: 42 ms gives 1042, whose last three characters
    // make "0.042 s"; 1500 ms gives "1" and "500", so "1.500 s".
    const auto fraction = std::to_string(1000 + millis % 1000);
    out += fraction.substr(1);
    out += " s";
}

std::string_view phaseText(ProxyLogEvent::Phase phase) {
    switch (phase) {
    case ProxyLogEvent::Phase::sendingRequestBody:
        return "sending the request body";
    case ProxyLogEvent::Phase::waitingForResponse:
        return "waiting for the response";
    case ProxyLogEvent::Phase::relayingResponse:
        return "relaying the response";
    case ProxyLogEvent::Phase::sendingReply:
        return "sending the reply";
    }
    // Reached only for a number_ outside the Phase enumerators, since every listed case returns.
    return "relaying";
}

} // namespace

std::string ProxyLogEvent::description() const {
    std::string text;
    appendDescription(text);
    return text;
}

void ProxyLogEvent::appendDescription(std::string& out) const {
    // Zero means no session, so events not tied to one carry no prefix.
    if (session_ != 0) {
        out += "session ";
        out += std::to_string(session_);
        out += ": ";
    }
    switch (kind_) {
    case Kind::sessionEnded:
        // Without a record, only the prefix is written.
        if (record_) {
            appendRecord(out, *record_);
        }
        return;
    case Kind::listenerStarted:
        out += "listening on 127.0.0.1:";
        out += std::to_string(number_);
        return;
    case Kind::listenerFailed:
        out += "listener failed: ";
        out += failure_.explanation();
        return;
    case Kind::upstreamFailed:
        out += "upstream failed: ";
        out += failure_.explanation();
        return;
    case Kind::responseObserved:
        out += "response status ";
        out += std::to_string(number_);
        return;
    case Kind::clientError:
        out += "client error: ";
        out += failure_.explanation();
        return;
    case Kind::listenerStopped:
        out += "listener stopped";
        return;
    case Kind::clientAccepted:
        out += "client connected";
        return;
    case Kind::clientFinished:
        out += "client disconnected";
        return;
    case Kind::healthCheckServed:
        out += "served health check";
        return;
    case Kind::upstreamConnected:
        out += "upstream connected";
        return;
    case Kind::snapshotPublished:
        out += "published usage snapshot";
        return;
    case Kind::clientRejectedAtCapacity:
        out += "client rejected: connection cap reached";
        return;
    case Kind::clientRefused:
        out += "client refused: ";
        out += explanation(static_cast<RequestRefusal>(number_));
        return;
    case Kind::clientFailedWhile:
    case Kind::upstreamFailedWhile:
        out += kind_ == Kind::clientFailedWhile ? "client error while " : "upstream failed while ";
        out += phaseText(static_cast<Phase>(number_));
        out += ": ";
        out += failure_.explanation();
        return;
    }
}

std::ostream& operator<<(std::ostream& out, const ProxyLogEvent& event) {
    return out << event.description();
}

namespace {

// Where the events go, fixed once made. emit() reads the current outlet with one atomic load and
// takes no lock; a replacement is a new outlet, and the replaced ones are kept for the life of
// the process so that an emit that read one an instant before still finds it whole. Outlets are
// replaced only before a server starts (and between tests), so the few kept cost nothing.
struct Outlet {
    ProxyLog::Sink sink;
    std::shared_ptr<SystemLog> systemLog;
};

class Outlets {
public:
    // The first outlet has no sink and writes to syslog, so emit() works before anything is
    // installed.
    Outlets() { current_.store(keep({{}, std::make_shared<Syslog>()}), std::memory_order_release); }

    // The acquire load pairs with the release store in replace(), so a reader sees the new outlet
    // fully built.
    const Outlet& current() const { return *current_.load(std::memory_order_acquire); }

    // Puts an outlet made from the current one by `change` in its place; returns the replaced one.
    template <typename Change>
    const Outlet& replace(Change change) {
        std::lock_guard guard(lock_);
        // A relaxed load is enough here because every store to current_ after construction happens
        // under this same lock.
        const Outlet* old = current_.load(std::memory_order_relaxed);
        Outlet next = *old;
        change(next);
        current_.store(keep(std::move(next)), std::memory_order_release);
        // The old outlet stays owned by made_, so the reference returned is still valid after the
        // swap.
        return *old;
    }

private:
    const Outlet* keep(Outlet outlet) {
        // Outlets are never freed before the process ends, which is what lets emit() hold a
        // reference without a lock.
        made_.push_back(std::make_unique<const Outlet>(std::move(outlet)));
        return made_.back().get();
    }

    // Guards `made_` for the replacements only.
    std::mutex lock_;
    std::vector<std::unique_ptr<const Outlet>> made_;
    std::atomic<const Outlet*> current_{nullptr};
};

Outlets& outlets() {
    static Outlets instance;
    return instance;
}

} // namespace

void ProxyLog::emit(const ProxyLogEvent& event) {
    const Outlet& outlet = outlets().current();
    // An installed sink receives the event object itself, and nothing then reaches the system log.
    if (outlet.sink) {
        outlet.sink(event);
        return;
    }
    // Each thread composes its lines in one buffer that it keeps, so that a line costs no
    // allocation of its own here.
    thread_local std::string line;
    // The buffer is cleared, not freed, so its capacity carries over to the thread's next line.
    line.clear();
    event.appendDescription(line);
    outlet.systemLog->write(line);
}

void ProxyLog::setSink(Sink sink) {
    outlets().replace([&](Outlet& next) { next.sink = std::move(sink); });
}

std::shared_ptr<SystemLog> ProxyLog::setSystemLog(std::shared_ptr<SystemLog> log) {
    // A null argument restores the default, so the outlet never holds a null system log for emit()
    // to dereference.
    if (!log) {
        log = std::make_shared<Syslog>();
    }
    // Returns the system log of the replaced outlet, so a caller can put it back later.
    return outlets().replace([&](Outlet& next) { next.systemLog = std::move(log); }).systemLog;
}

} // namespace meterly::proxy
