#pragma once

#include "proxy/ProxyConfiguration.hpp"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace meterly::proxy {

class NetworkStream;

// Every way a client session is ended from outside its own work. The work's operations then fail
// with ProxyError::cancelled(); the session reads the reason here.
enum class SessionEnd : std::uint8_t {
    // The deadline passed: a receive waited too long, a request head was not complete in time,
    // or the upstream connection was not made in time.
    timedOut,
    // The client closed or reset its connection while the session waited on the upstream.
    clientLeft,
    // At the connection cap the session, idle longest, made room for a new connection.
    evicted,
    // The server stopped.
    serverStopped,
};

// The one watchdog of a client session. The session's work (reading, relaying, connecting
// upstream) pushes its deadline forward as it goes; watch() is the one coroutine that waits for
// the deadline, and the session races its work against it, so that the work is cancelled when the
// deadline passes or the session is ended for another reason (end()). It also watches the client
// for its end while the session waits on the upstream. Whether the session is idle is kept by the
// registry (IdleMark).
//
// Everything runs on the session's executor.
class SessionWatchdog : public std::enable_shared_from_this<SessionWatchdog> {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Now = std::function<Instant()>;

    // A new session has no deadline until its work sets one.
    explicit SessionWatchdog(Now now = std::chrono::steady_clock::now);
    ~SessionWatchdog();

    SessionWatchdog(const SessionWatchdog&) = delete;
    SessionWatchdog& operator=(const SessionWatchdog&) = delete;

    Instant now() const { return now_(); }

    // The step under way (a receive, a connect) must end within `limit` from now.
    void setLimit(ProxyDuration limit);
    // The request head under way must be complete by `by`, whatever the limit of its receives.
    void limitHead(Instant by);
    // The head is complete: only the limit of the step under way applies again.
    void headComplete();

    // Ends the session for `why`; the first reason counts. watch() returns, and the work racing
    // it is cancelled.
    void end(SessionEnd why);
    std::optional<SessionEnd> ended() const { return ended_; }

    // Waits until the deadline has passed (ended() is then timedOut) or end() was called. Race the
    // session's work against it; when the work ends first the watch is cancelled and returns.
    asio::awaitable<void> watch();

    // Watches `client` for its end (closed or reset) while the session waits on something else,
    // and then ends the session with clientLeft. Bytes that arrive instead end the watch quietly:
    // they are the next request, read in its turn. stopWatchingClient() ends the watch.
    void watchClient(std::shared_ptr<NetworkStream> client);
    void stopWatchingClient() { watchingClient_ = false; }

private:
    Instant deadline() const;
    // Wakes the watch when the deadline has come earlier than the time its timer is set for.
    void deadlineMoved();

    Now now_;
    // The limit of the step under way and of the head under way; Instant::max() for none.
    Instant stepBy_ = Instant::max();
    Instant headBy_ = Instant::max();
    // The watch's timer while it waits, and the deadline it waits for.
    asio::steady_timer* timer_ = nullptr;
    Instant armedFor_ = Instant::max();
    std::optional<SessionEnd> ended_;
    bool watchingClient_ = false;
};

} // namespace meterly::proxy
