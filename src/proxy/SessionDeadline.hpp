#pragma once

#include "proxy/ProxyConfiguration.hpp"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>

namespace meterly::proxy {

// The deadline of a client session's work: one timer that the work pushes forward as it goes
// (every receive, every connect) and that the session races its work against, so that the work
// is cancelled when the deadline passes. A request head under way has a deadline of its own, which
// the deadline holds beside the step's; whichever comes first counts. Runs on the session's
// executor.
class SessionDeadline {
public:
    using Instant = std::chrono::steady_clock::time_point;
    using Now = std::function<Instant()>;

    // No deadline until the work sets one.
    explicit SessionDeadline(Now now = std::chrono::steady_clock::now);
    SessionDeadline(const SessionDeadline&) = delete;
    SessionDeadline& operator=(const SessionDeadline&) = delete;

    Instant now() const { return now_(); }

    // The step about to begin (a receive, a connect) must end within `limit` from now. Throws
    // ProxyError::timedOut() instead when the deadline has passed already: the step is not begun.
    void setLimit(ProxyDuration limit);
    // The request head under way must be complete by `by`, whatever the limit of its steps.
    void limitHead(Instant by);
    // The head is complete: only the limit of the step under way applies again.
    void headComplete();

    // Returns once the deadline has passed. When the work racing it ends first, this is
    // cancelled and returns too.
    asio::awaitable<void> expired();

private:
    Instant deadline() const;
    // Wakes the waiting timer when the deadline has come earlier than the time it is set for.
    void movedEarlier();

    Now now_;
    // The limit of the step under way and of the head under way; Instant::max() for none.
    Instant stepBy_ = Instant::max();
    Instant headBy_ = Instant::max();
    // The timer while expired() waits, and the deadline it waits for.
    asio::steady_timer* timer_ = nullptr;
    Instant armedFor_ = Instant::max();
};

} // namespace meterly::proxy
