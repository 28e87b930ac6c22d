#include "proxy/ProxyServer.hpp"

#include "proxy/ClientSession.hpp"
#include "proxy/LoopPlacement.hpp"
#include "proxy/NetworkStream.hpp"
#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/ProxyUsageSource.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <system_error>
#include <utility>

namespace meterly::proxy {

namespace {

// Connections a loop serves before the next loop takes any (see LoopPlacement). Each time a loop
// thread goes to sleep and is woken again costs more than the work of a small exchange, so a
// thread that carries several connections and finds one of them ready when it is done with
// another spends far less per request. Measured with the nginx comparison at four kept
// connections (8-core VM, 1 s runs taking turns): four to a loop, where one thread carries them
// all, served 30k requests/s at 33 us of CPU time each; two to a loop 25k at 50-52 us; nginx,
// whose first worker takes all four, 26-27k at 43-49 us. At eight connections four to a loop
// served 58k, two to a loop 49k. Sixteen connections still spread over every loop.
constexpr std::size_t connectionsPackedPerLoop = 4;

// How long the server, when it goes, lets its sessions finish (a reply that is still being
// written, the closing of both connections) before it stops their loops.
constexpr auto sessionsFinishLimit = std::chrono::seconds(5);

} // namespace

// One event loop and the thread that runs it. The concurrency hint 1 tells Asio that one thread
// runs the loop, so that work the loop posts to itself stays in that thread's own queue.
struct ProxyServer::Loop {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

// What the accept loop needs; shared with it so that it lives as long as the loop.
struct ProxyServer::Listener {
    asio::ip::tcp::acceptor acceptor;
    // The loops that sessions are handed to, and how many each serves.
    std::vector<asio::io_context::executor_type> sessionLoops;
    std::shared_ptr<LoopPlacement> placement;
    ProxyConfiguration configuration;
    std::shared_ptr<ProxyUsageSource> usageSource;
    std::shared_ptr<SessionRegistry> registry;
    std::shared_ptr<RunningSessions> running;
    std::shared_ptr<asio::ssl::context> tlsContext;

    static asio::awaitable<void> acceptLoop(std::shared_ptr<Listener> listener);
    // Admits the connection or refuses it at the cap; at the cap the next accept waits for the
    // answer of the session asked to make room.
    asio::awaitable<void> admit(asio::ip::tcp::socket socket, std::size_t loop);
};

asio::awaitable<void> ProxyServer::Listener::acceptLoop(std::shared_ptr<Listener> listener) {
    while (true) {
        // The connection is accepted straight onto the loop that will serve it.
        const std::size_t loop = listener->placement->place();
        auto [error, socket] =
            co_await listener->acceptor.async_accept(listener->sessionLoops[loop], noThrow);
        if (error) {
            listener->placement->release(loop);
            if (error == asio::error::operation_aborted || !listener->acceptor.is_open()) {
                co_return;
            }
            // A failed accept (out of descriptors, an aborted handshake) does not stop the
            // server; a short pause keeps a persistent failure from spinning.
            asio::steady_timer pause(listener->acceptor.get_executor(),
                                     std::chrono::milliseconds(50));
            co_await pause.async_wait(noThrow);
            continue;
        }
        co_await listener->admit(std::move(socket), loop);
    }
}

asio::awaitable<void> ProxyServer::Listener::admit(asio::ip::tcp::socket socket, std::size_t loop) {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto stream = NetworkStream::accepted(std::move(socket), configuration.receiveChunkSize);
    auto watchdog = std::make_shared<SessionWatchdog>();
    auto mark =
        co_await registry->admit(stream, watchdog, configuration.maximumConcurrentConnections);
    const bool admitted = mark != nullptr;
    if (!admitted) {
        mark = std::make_shared<IdleMark>();
    }
    auto session = std::make_shared<ClientSession>(stream, std::move(watchdog), std::move(mark),
                                                   configuration, usageSource, tlsContext);
    running->begin();
    // Both end in the session's finish, the one place that closes a client connection and
    // logs how it ended; neither lets anything escape.
    asio::co_spawn(stream->executor(),
                   admitted ? ClientSession::run(std::move(session))
                            : ClientSession::turnAway(std::move(session)),
                   [registry = registry, placement = placement, running = running, loop,
                    stream](std::exception_ptr) {
                       registry->remove(stream.get());
                       placement->release(loop);
                       running->end();
                   });
}

ProxyServer::ProxyServer(ProxyConfiguration configuration,
                         std::shared_ptr<ProxyUsageSource> usageSource, std::size_t threads)
    : configuration_(std::move(configuration)), usageSource_(std::move(usageSource)) {
    const std::size_t count = threads == 0 ? 1 : threads;
    for (std::size_t i = 0; i < count; ++i) {
        loops_.push_back(std::make_unique<Loop>());
    }
    for (auto& loop : loops_) {
        loop->thread = std::thread([&io = loop->io] { io.run(); });
    }
}

ProxyServer::~ProxyServer() {
    if (isRunning()) {
        stop();
    }
    // Every session ends through its finish, which closes its connections; only one that cannot
    // finish in time (a reply stuck on a client that reads nothing) is cut off with its loop.
    running_->waitUntilNone(sessionsFinishLimit);
    for (auto& loop : loops_) {
        loop->work.reset();
        loop->io.stop();
    }
    for (auto& loop : loops_) {
        loop->thread.join();
    }
}

std::uint16_t ProxyServer::start() {
    std::optional<ProxyFailure> failure;
    std::uint16_t port = 0;
    {
        std::lock_guard guard(lock_);
        if (boundPort_) {
            return *boundPort_;
        }
        registry_->reopen();
        try {
            asio::ip::tcp::acceptor acceptor(loops_.front()->io);
            const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                                   configuration_.port);
            acceptor.open(endpoint.protocol());
            acceptor.set_option(asio::socket_base::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen(asio::socket_base::max_listen_connections);
            port = acceptor.local_endpoint().port();
            std::shared_ptr<asio::ssl::context> tlsContext;
            if (configuration_.upstreamUsesTLS) {
                tlsContext = makeUpstreamTLSContext();
            }
            std::vector<asio::io_context::executor_type> sessionLoops;
            for (const auto& loop : loops_) {
                sessionLoops.push_back(loop->io.get_executor());
            }
            // Sessions see the port actually bound: requests must name it in their Host.
            auto sessionConfiguration = configuration_;
            sessionConfiguration.port = port;
            listener_ = std::shared_ptr<Listener>(new Listener{
                std::move(acceptor), std::move(sessionLoops),
                std::make_shared<LoopPlacement>(loops_.size(), connectionsPackedPerLoop),
                std::move(sessionConfiguration), usageSource_, registry_, running_,
                std::move(tlsContext)});
            boundPort_ = port;
            const auto acceptorLoop = listener_->acceptor.get_executor();
            asio::co_spawn(
                acceptorLoop, Listener::acceptLoop(listener_), [](std::exception_ptr escaped) {
                    if (escaped) {
                        ProxyLog::emit(ProxyLogEvent::listenerFailed(ProxyFailure::from(escaped)));
                    }
                });
        } catch (...) {
            failure = ProxyFailure::from(std::current_exception());
        }
    }
    if (failure) {
        ProxyLog::emit(ProxyLogEvent::listenerFailed(*failure));
        throw ProxyError::network(*failure);
    }
    ProxyLog::emit(ProxyLogEvent::listenerStarted(port));
    return port;
}

void ProxyServer::stop() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard guard(lock_);
        listener = std::move(listener_);
        boundPort_.reset();
    }
    if (listener) {
        std::promise<void> closed;
        asio::dispatch(listener->acceptor.get_executor(), [&] {
            std::error_code ignored;
            listener->acceptor.close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
    }
    registry_->cancelAll();
    if (usageSource_) {
        usageSource_->finish();
    }
    ProxyLog::emit(ProxyLogEvent::listenerStopped());
}

std::optional<std::uint16_t> ProxyServer::port() const {
    std::lock_guard guard(lock_);
    return boundPort_;
}

bool ProxyServer::isRunning() const {
    std::lock_guard guard(lock_);
    return listener_ != nullptr;
}

} // namespace meterly::proxy
