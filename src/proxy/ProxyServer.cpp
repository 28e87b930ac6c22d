#include "proxy/ProxyServer.hpp"

#include "proxy/ClientConnection.hpp"
#include "proxy/ClientSession.hpp"
#include "proxy/LoopPlacement.hpp"
#include "proxy/NoThrow.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/ProxyUsageSource.hpp"
#include "proxy/UpstreamLink.hpp"

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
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

// A connection that arrives at the cap while no session may be evicted waits for room (for the
// configuration's capacityWaitTime at most, looking again this often) instead of being closed at
// once: a session that may be evicted comes soon under any load (a head that takes seconds, a
// send that the client does not take), and a client that was closed at once would only try
// again, over and over, and take each place the moment it frees.
constexpr auto roomWaitStep = std::chrono::milliseconds(50);
// At most this many connections wait for room at a time; any more are turned away at once.
constexpr std::size_t maximumWaitingForRoom = 128;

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
    // The number of the last session; the log names each session by its number.
    std::uint64_t sessionsAccepted = 0;
    std::shared_ptr<std::atomic<std::size_t>> waitingForRoom =
        std::make_shared<std::atomic<std::size_t>>(0);

    static asio::awaitable<void> acceptLoop(std::shared_ptr<Listener> listener);
    // Hands the connection to its session on its loop.
    static void admit(const std::shared_ptr<Listener>& listener, asio::ip::tcp::socket socket,
                      std::size_t loop);
    // On the connection's loop: admits it (waiting for room at the cap) and serves it, or turns
    // it away.
    static asio::awaitable<void> serve(std::shared_ptr<Listener> listener,
                                       std::shared_ptr<ClientConnection> stream,
                                       std::uint64_t number);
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
        admit(listener, std::move(socket), loop);
    }
}

void ProxyServer::Listener::admit(const std::shared_ptr<Listener>& listener,
                                  asio::ip::tcp::socket socket, std::size_t loop) {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto stream =
        ClientConnection::accepted(std::move(socket), listener->configuration.receiveChunkSize);
    listener->running->begin();
    // The session's finish is the one place that closes a client connection and logs how it
    // ended; nothing escapes it.
    asio::co_spawn(stream->executor(), serve(listener, stream, ++listener->sessionsAccepted),
                   [registry = listener->registry, placement = listener->placement,
                    running = listener->running, loop, stream](std::exception_ptr) {
                       registry->remove(stream.get());
                       placement->release(loop);
                       running->end();
                   });
}

asio::awaitable<void> ProxyServer::Listener::serve(std::shared_ptr<Listener> listener,
                                                   std::shared_ptr<ClientConnection> stream,
                                                   std::uint64_t number) {
    using Outcome = SessionRegistry::Admission::Outcome;
    auto watchdog = std::make_shared<SessionWatchdog>();
    const auto limit = listener->configuration.maximumConcurrentConnections;
    auto admission = co_await listener->registry->admit(stream, watchdog, limit);
    if (admission.outcome == Outcome::full &&
        listener->waitingForRoom->fetch_add(1) < maximumWaitingForRoom) {
        asio::steady_timer step(stream->executor());
        const auto waitLimit = listener->configuration.capacityWaitTime;
        for (ProxyDuration waited{}; admission.outcome == Outcome::full && waited < waitLimit;
             waited += roomWaitStep) {
            step.expires_after(roomWaitStep);
            co_await step.async_wait(noThrow);
            admission = co_await listener->registry->admit(stream, watchdog, limit);
        }
        listener->waitingForRoom->fetch_sub(1);
    } else if (admission.outcome == Outcome::full) {
        listener->waitingForRoom->fetch_sub(1);
    }
    auto status = admission.status ? admission.status : std::make_shared<SessionStatus>();
    auto session = std::make_shared<ClientSession>(stream, std::move(watchdog), std::move(status),
                                                   number, listener->configuration,
                                                   listener->usageSource, listener->tlsContext);
    switch (admission.outcome) {
    case Outcome::admitted:
        co_await ClientSession::run(std::move(session));
        break;
    case Outcome::full:
        co_await ClientSession::turnAway(std::move(session), SessionEnding::Reason::rejected);
        break;
    case Outcome::closed:
        co_await ClientSession::turnAway(std::move(session), SessionEnding::Reason::serverStopped);
        break;
    }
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
            // Whatever stops the listener from starting (asio's system errors, the TLS context,
            // memory) is reported as the listener's failure and thrown as the proxy's error.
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
