/*
 * Lets an end from outside reach a session's coroutine. end() records the first reason and cancels
 * the timer that watch() waits on, so watch() wakes, sees ended_ and returns. watchClient() chains
 * one-shot input waits on the client through weak pointers and ends the session once the stream
 * has ended. timer_ points at watch()'s own stack timer only while watch() runs.
 */
#include "proxy/SessionWatchdog.hpp"

#include "proxy/ClientConnection.hpp"
#include "proxy/NoThrow.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace meterly::proxy {

SessionWatchdog::~SessionWatchdog() = default;

// Later calls keep the first reason but still stop the client watch and wake watch().
void SessionWatchdog::end(SessionEnding::Reason why) {
    if (!ended_) {
        ended_ = why;
    }
    watchingClient_ = false;
    if (timer_ != nullptr) {
        timer_->cancel();
    }
}

asio::awaitable<void> SessionWatchdog::watch() {
    // The timer never expires by itself; only a cancel from end() or from the racing work wakes
    // it.
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::steady_clock::time_point::max());
    timer_ = &timer;
    struct Detach {
        SessionWatchdog& watchdog;
        ~Detach() { watchdog.timer_ = nullptr; }
    } detach{*this};
    // A wake with no cancellation of the coroutine itself came from end(), and the loop then finds
    // ended_ set.
    while (!ended_) {
        co_await timer.async_wait(noThrow);
        if ((co_await asio::this_coro::cancellation_state).cancelled() !=
            asio::cancellation_type::none) {
            // The work ended first.
            co_return;
        }
    }
    watchingClient_ = false;
}

void SessionWatchdog::watchClient(std::shared_ptr<ClientConnection> client) {
    watchingClient_ = true;
    client->awaitInput([weak = weak_from_this(), stream = std::weak_ptr(client)] {
        const auto self = weak.lock();
        const auto watched = stream.lock();
        if (!self || !watched || !self->watchingClient_) {
            return;
        }
        switch (watched->peekInput()) {
        // Nothing to tell yet: the wait is armed again.
        case ClientConnection::Input::none:
            self->watchClient(watched);
            return;
        case ClientConnection::Input::bytes:
            // The client has more to say; nothing more can be learnt without reading it.
            self->watchingClient_ = false;
            return;
        case ClientConnection::Input::ended:
            self->end(SessionEnding::Reason::clientLeft);
            return;
        }
    });
}

} // namespace meterly::proxy
