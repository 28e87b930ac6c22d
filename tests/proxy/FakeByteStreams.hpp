#pragma once

// Scripted stand-ins for a connection, and a way to run a coroutine to its end, for the tests of
// the reader, the relay and whatever sits on top of them.
#include "proxy/ByteStream.hpp"
#include "proxy/CapturedOutcome.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/SessionDeadline.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace meterly::proxy::testing {

inline Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string text(ByteView data) {
    return std::string(asText(data));
}

// Keeps what `operation` returns in `result`, so that the value never travels through asio's
// completion handler (g++ 14 takes a moved std::optional there for uninitialised).
template <typename T, typename Result>
asio::awaitable<void> keepResult(asio::awaitable<T> operation, Result* result) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
    } else {
        result->emplace(co_await std::move(operation));
    }
}

// Runs the coroutine on a fresh io_context until it ends; returns its result or throws its error.
// A coroutine still running after a generous bound fails the test instead of hanging it.
template <typename T>
T runToEnd(asio::awaitable<T> operation) {
    asio::io_context context;
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    asio::co_spawn(context, keepResult(std::move(operation), &result),
                   [&](std::exception_ptr failure) {
                       finished = true;
                       error = failure;
                   });
    context.run_for(std::chrono::seconds(60));
    if (!finished) {
        throw std::runtime_error("the coroutine did not finish");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// Runs `work` against `deadline` and `watchdog`, as a client session runs its work. When either
// ends first, the work has been cancelled and has ended before this returns, and the end is
// thrown: ProxyError::timedOut() for the deadline, ProxyError::cancelled() for the watchdog's end.
template <typename T>
asio::awaitable<T> watched(SessionDeadline& deadline, SessionWatchdog& watchdog,
                           asio::awaitable<T> work) {
    using namespace asio::experimental::awaitable_operators;
    auto winner =
        co_await (captureOutcome(std::move(work)) || deadline.expired() || watchdog.watch());
    if (winner.index() == 0) {
        auto& outcome = std::get<0>(winner);
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*outcome.value);
        } else {
            co_return;
        }
    }
    throw winner.index() == 1 ? ProxyError::timedOut() : ProxyError::cancelled();
}

// `work` against `deadline` alone.
template <typename T>
asio::awaitable<T> watched(SessionDeadline& deadline, asio::awaitable<T> work) {
    SessionWatchdog noEnd;
    co_return co_await watched(deadline, noEnd, std::move(work));
}

// Hands out one scripted step per receive: bytes (possibly empty), the end of the stream, an
// error, or no answer at all until the receive is cancelled. An action step runs when it is
// reached and the same receive goes on with the next step. After the script it reports the end.
class FakeSource final : public ByteSource {
public:
    struct End {};
    struct Silence {};
    using Action = std::function<void()>;
    using Step = std::variant<Bytes, End, ProxyError, Silence, Action>;

    FakeSource() = default;
    explicit FakeSource(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

    FakeSource& then(std::string_view data) { return then(Step{bytes(data)}); }
    FakeSource& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }

    asio::awaitable<std::optional<Bytes>> receive() override {
        ++receives_;
        while (!steps_.empty() && std::holds_alternative<Action>(steps_.front())) {
            Action action = std::get<Action>(std::move(steps_.front()));
            steps_.pop_front();
            action();
        }
        if (steps_.empty()) {
            co_return std::nullopt;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        if (auto* data = std::get_if<Bytes>(&step)) {
            co_return std::move(*data);
        }
        if (auto* error = std::get_if<ProxyError>(&step)) {
            throw *error;
        }
        if (std::holds_alternative<Silence>(step)) {
            asio::steady_timer never(co_await asio::this_coro::executor,
                                     std::chrono::steady_clock::time_point::max());
            co_await never.async_wait(asio::use_awaitable);
            ++answeredSilences_;
        }
        co_return std::nullopt;
    }

    // Makes the source receive in place, into room of `size` bytes that the reader keeps; each
    // scripted piece must fit.
    FakeSource& receivingInPlace(std::size_t size) {
        room_ = size;
        return *this;
    }
    std::size_t receiveRoom() const override { return room_; }
    asio::awaitable<std::optional<std::size_t>> receiveInto(std::span<std::uint8_t> room) override {
        auto piece = co_await receive();
        if (!piece) {
            co_return std::nullopt;
        }
        if (piece->size() > room.size()) {
            throw std::logic_error("a scripted piece larger than the room");
        }
        std::copy(piece->begin(), piece->end(), room.begin());
        co_return piece->size();
    }

    int receives() const { return receives_; }
    // Silent receives that ended without being cancelled (there should be none).
    int answeredSilences() const { return answeredSilences_; }

private:
    std::deque<Step> steps_;
    std::size_t room_ = 0;
    int receives_ = 0;
    int answeredSilences_ = 0;
};

// Records every send; optionally fails the send with the given index.
class FakeSink final : public ByteSink {
public:
    asio::awaitable<void> send(ByteView data) override {
        if (failAt_ && *failAt_ == sends_.size()) {
            throw ProxyError::network(ProxyFailure::connectionClosed);
        }
        sends_.emplace_back(data.begin(), data.end());
        co_return;
    }

    void failAt(std::size_t index) { failAt_ = index; }
    const std::vector<Bytes>& sends() const { return sends_; }
    std::string all() const {
        std::string joined;
        for (const auto& piece : sends_) {
            joined += text(piece);
        }
        return joined;
    }
    std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> result;
        for (const auto& piece : sends_) {
            result.push_back(piece.size());
        }
        return result;
    }

private:
    std::vector<Bytes> sends_;
    std::optional<std::size_t> failAt_;
};

} // namespace meterly::proxy::testing
