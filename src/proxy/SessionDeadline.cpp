#include "proxy/SessionDeadline.hpp"

#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace meterly::proxy {

SessionDeadline::SessionDeadline(Now now) : now_(std::move(now)) {}

SessionDeadline::Instant SessionDeadline::deadline() const {
    return std::min(stepBy_, headBy_);
}

void SessionDeadline::movedEarlier() {
    // A deadline pushed later is found when the timer runs out for the old one: moving the timer
    // on every receive would cost a timer update each time.
    if (timer_ != nullptr && deadline() < armedFor_) {
        timer_->cancel();
    }
}

void SessionDeadline::setLimit(ProxyDuration limit) {
    const Instant now = now_();
    // Only the head's deadline can have passed: the step's is set anew here.
    if (headBy_ <= now) {
        throw ProxyError::timedOut();
    }
    stepBy_ = now + limit;
    movedEarlier();
}

void SessionDeadline::limitHead(Instant by) {
    headBy_ = by;
    movedEarlier();
}

void SessionDeadline::headComplete() {
    headBy_ = Instant::max();
}

asio::awaitable<void> SessionDeadline::expired() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer_ = &timer;
    struct Detach {
        SessionDeadline& deadline;
        ~Detach() { deadline.timer_ = nullptr; }
    } detach{*this};
    while (true) {
        armedFor_ = deadline();
        if (armedFor_ == Instant::max()) {
            timer.expires_at(std::chrono::steady_clock::time_point::max());
        } else {
            const auto left = armedFor_ - now_();
            if (left <= ProxyDuration::zero()) {
                co_return;
            }
            timer.expires_after(left);
        }
        const auto [error] = co_await timer.async_wait(noThrow);
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none) {
            // The work ended first.
            co_return;
        }
        // The timer ran out for a deadline that has not moved on since: it has passed. Otherwise
        // it was woken for an earlier deadline, or the deadline moved later: look again.
        if (!error && deadline() <= armedFor_) {
            co_return;
        }
    }
}

} // namespace meterly::proxy
