/*
 * Tests resolveOnWorker, which runs an UpstreamResolver's blocking lookup away from the event loop
 * and returns its addresses and error together as one awaited value. They also check that a lookup
 * that hangs neither keeps a session past its deadline nor delivers anything once its waiter is
 * gone. HangingResolver blocks every calling thread on one shared future until answer() is called,
 * and fulfils a promise when it is destroyed. The tests wait on that promise, so they end only
 * after every holder, the worker included, has let go. FixedResolver returns a set answer and
 * records the host and port it was asked for.
 */
#include "proxy/UpstreamResolver.hpp"

#include "FakeByteStreams.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/SessionDeadline.hpp"
#include "proxy/UpstreamLink.hpp"
#include "support/ExpectError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <gtest/gtest.h>

namespace meterly::proxy {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A lookup that hangs until the test lets it go (or gives up after a while, so that a wait that
// is not bounded shows as a failed lookup instead of a hung test). Tells when the last worker
// has let go of it.
class HangingResolver final : public UpstreamResolver {
public:
    explicit HangingResolver(std::promise<void> released) : released_(std::move(released)) {}
    // Fulfilling the promise here is how a test learns that the resolver is gone, which happens
    // only after its last owner has dropped it.
    ~HangingResolver() override { released_.set_value(); }

    std::vector<tcp::endpoint> resolve(const std::string&, std::uint16_t,
                                       std::error_code& error) const override {
        const auto answer = answer_; // a copy of its own for each waiting thread
        // Without answer(), the lookup gives up after ten seconds with host_not_found, so a worker
        // that is never released still returns instead of hanging the run.
        if (answer.wait_for(10s) != std::future_status::ready) {
            error = asio::error::host_not_found;
            return {};
        }
        return {tcp::endpoint(asio::ip::address_v4::loopback(), 9)};
    }

    void answer() { answerNow_.set_value(); }

private:
    std::promise<void> released_;
    std::promise<void> answerNow_;
    // One shared future lets any number of threads wait on the same answer. It is built from
    // answerNow_, which is declared first and so already exists here.
    std::shared_future<void> answer_{answerNow_.get_future().share()};
};

class FixedResolver final : public UpstreamResolver {
public:
    FixedResolver(std::vector<tcp::endpoint> addresses, std::error_code error)
        : addresses_(std::move(addresses)), error_(error) {}
    std::vector<tcp::endpoint> resolve(const std::string& host, std::uint16_t port,
                                       std::error_code& error) const override {
        // Records exactly what reached the worker. The member is mutable because resolve is const.
        asked_ = host + ":" + std::to_string(port);
        error = error_;
        return addresses_;
    }
    mutable std::string asked_;

private:
    std::vector<tcp::endpoint> addresses_;
    std::error_code error_;
};

// A success and a failure must both come back unchanged, with the error and the addresses paired
// in one UpstreamAddresses.
TEST(UpstreamResolverTest, TheWorkersAnswerComesBack) {
    const tcp::endpoint address(asio::ip::make_address("2001:db8::1"), 443);
    const struct {
        std::vector<tcp::endpoint> addresses;
        std::error_code error;
    } cases[] = {
        {{address}, {}},
        {{}, asio::error::host_not_found},
    };
    for (const auto& c : cases) {
        auto resolver = std::make_shared<FixedResolver>(c.addresses, c.error);
        asio::io_context io;
        auto answer =
            asio::co_spawn(io, resolveOnWorker(resolver, "api.example", 443), asio::use_future);
        // run() returns only once the spawned coroutine, and so the lookup, has finished.
        io.run();
        EXPECT_EQ(answer.get(), UpstreamAddresses(c.error, c.addresses));
        EXPECT_EQ(resolver->asked_, "api.example:443");
    }
}

// The session's 100 ms limit, not the resolver's own ten-second fallback, has to end start() with
// timedOut.
TEST(UpstreamResolverTest, ALookupThatNeverAnswersEndsAtTheSessionsLimit) {
    std::promise<void> released;
    auto releasedNow = released.get_future();
    auto resolver = std::make_shared<HangingResolver>(std::move(released));
    {
        asio::io_context io;
        UpstreamEndpoint endpoint;
        endpoint.host = "api.example";
        endpoint.port = 443;
        endpoint.resolver = resolver;
        auto stream = UpstreamLink::outgoing(io.get_executor(), endpoint, 1024);
        // Limited as a session limits it.
        SessionDeadline deadline;
        deadline.setLimit(100ms);
        auto done = asio::co_spawn(io, proxy::testing::watched(deadline, stream->start()),
                                   asio::use_future);
        // The loop runs out as soon as start() has thrown, while the worker thread is still
        // blocked inside resolve.
        io.run();
        EXPECT_THROW_EQ(done.get(), ProxyError::timedOut());
    }
    // The answer arrives after the stream and its event loop are gone, and is dropped.
    resolver->answer();
    // Once the test drops its reference, the resolver is destroyed only after every other holder
    // has let go. Waiting on releasedNow therefore ends the test only once the worker has finished
    // with it.
    resolver.reset();
    releasedNow.wait();
}

TEST(UpstreamResolverTest, AnAnswerAfterTheWaitWasCancelledIsDropped) {
    std::promise<void> released;
    auto releasedNow = released.get_future();
    auto resolver = std::make_shared<HangingResolver>(std::move(released));
    asio::io_context io;
    using namespace asio::experimental::awaitable_operators;
    // Races the lookup against a 20 ms timer. The || operator cancels whichever side loses, so
    // index 1 means the timer won and the wait for the lookup was cancelled.
    auto race = [](std::shared_ptr<HangingResolver> r) -> asio::awaitable<bool> {
        asio::steady_timer limit(co_await asio::this_coro::executor, 20ms);
        auto winner = co_await (resolveOnWorker(std::move(r), "api.example", 443) ||
                                limit.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    auto timedOut = asio::co_spawn(io, race(resolver), asio::use_future);
    io.run();
    EXPECT_TRUE(timedOut.get());
    resolver->answer();
    resolver.reset();
    releasedNow.wait();
    // The worker has finished without handing anything to the loop.
    io.restart();
    // poll() runs only handlers that are already ready and returns how many ran, so zero shows
    // that nothing was queued.
    EXPECT_EQ(io.poll(), 0U);
}

} // namespace
} // namespace meterly::proxy
