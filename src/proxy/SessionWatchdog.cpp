#include "proxy/SessionWatchdog.hpp"

#include "proxy/NetworkStream.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace meterly::proxy {

SessionWatchdog::SessionWatchdog(Now now) : now_(std::move(now)) {}

SessionWatchdog::~SessionWatchdog() = default;

SessionWatchdog::Instant SessionWatchdog::deadline() const {
    return std::min(stepBy_, headBy_);
}

void SessionWatchdog::deadlineMoved() {
    // A deadline that moved later is found when the timer runs out for the old one: moving it on
    // every receive would cost a timer update each time.
    if (timer_ != nullptr && deadline() < armedFor_) {
        timer_->cancel();
    }
}

void SessionWatchdog::setLimit(ProxyDuration limit) {
    stepBy_ = now_() + limit;
    deadlineMoved();
}

void SessionWatchdog::limitHead(Instant by) {
    headBy_ = by;
    deadlineMoved();
}

void SessionWatchdog::headComplete() {
    headBy_ = Instant::max();
}

void SessionWatchdog::end(SessionEnd why) {
    if (!ended_) {
        ended_ = why;
    }
    watchingClient_ = false;
    if (timer_ != nullptr) {
        timer_->cancel();
    }
}

asio::awaitable<void> SessionWatchdog::watch() {
    constexpr auto noThrow = asio::experimental::as_tuple(asio::use_awaitable);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer_ = &timer;
    struct Detach {
        SessionWatchdog& watchdog;
        ~Detach() { watchdog.timer_ = nullptr; }
    } detach{*this};
    while (!ended_) {
        armedFor_ = deadline();
        if (armedFor_ == Instant::max()) {
            timer.expires_at(std::chrono::steady_clock::time_point::max());
        } else {
            const auto left = armedFor_ - now_();
            if (left <= ProxyDuration::zero()) {
                ended_ = SessionEnd::timedOut;
                break;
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
        // it was woken (an end, an earlier deadline) or the deadline moved later: look again.
        if (!error && !ended_ && deadline() <= armedFor_) {
            ended_ = SessionEnd::timedOut;
        }
    }
    watchingClient_ = false;
}

void SessionWatchdog::watchClient(std::shared_ptr<NetworkStream> client) {
    watchingClient_ = true;
    client->awaitInput([weak = weak_from_this(), stream = std::weak_ptr(client)] {
        const auto self = weak.lock();
        const auto watched = stream.lock();
        if (!self || !watched || !self->watchingClient_) {
            return;
        }
        switch (watched->peekInput()) {
        case NetworkStream::Input::none:
            self->watchClient(watched);
            return;
        case NetworkStream::Input::bytes:
            // The client has more to say; nothing more can be learnt without reading it.
            self->watchingClient_ = false;
            return;
        case NetworkStream::Input::ended:
            self->end(SessionEnd::clientLeft);
            return;
        }
    });
}

} // namespace meterly::proxy
