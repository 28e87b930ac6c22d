#pragma once

#include "core/Time.hpp"
#include "proxy/BodyFraming.hpp"
#include "proxy/CapturedOutcome.hpp"
#include "proxy/HTTPRequestHead.hpp"
#include "proxy/HTTPResponseHead.hpp"
#include "proxy/HTTPStreamReader.hpp"
#include "proxy/IdleMark.hpp"
#include "proxy/NetworkStream.hpp"
#include "proxy/ProxyConfiguration.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/ProxyResponses.hpp"
#include "proxy/SessionDeadline.hpp"
#include "proxy/SessionFinish.hpp"
#include "proxy/SessionWatchdog.hpp"

#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace meterly::proxy {

class ProxyUsageSource;

// Serves one accepted client connection from its first byte to its close: reads request heads,
// answers the health check and the status endpoint itself, and forwards everything else over
// one upstream connection that it opens on demand and keeps for the following requests. Used by
// the one coroutine that runs it, on the event loop of the client stream.
class ClientSession {
public:
    // `idleMark` is the one the registry keeps for the session.
    ClientSession(std::shared_ptr<NetworkStream> client, std::shared_ptr<SessionWatchdog> watchdog,
                  std::shared_ptr<IdleMark> idleMark, ProxyConfiguration configuration,
                  std::shared_ptr<ProxyUsageSource> usageSource,
                  std::shared_ptr<asio::ssl::context> tlsContext,
                  core::Clock clock = core::systemNow);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Returns when the client connection has been closed; never throws.
    static asio::awaitable<void> run(std::shared_ptr<ClientSession> session);
    // Ends a connection that the server cannot take at its cap, without a reply, through the
    // same finish as every session; never throws.
    static asio::awaitable<void> turnAway(std::shared_ptr<ClientSession> session);

    static bool clientWantsKeepAlive(const HTTPRequestHead& request);
    static bool upstreamWantsKeepAlive(const HTTPResponseHead& response);

private:
    struct ForwardOutcome {
        // Set when the exchange ended early: the session ends so.
        std::optional<SessionEnding> ending;
        // The upstream connection stays open for the next request.
        bool keepAlive = false;
    };
    // A response head that leaves together with the first piece of its body, in one write. While
    // it holds the head the exchange stands at responseHeld; once the head is out, at response.
    // Kept in the session, not on the heap: one per relayed response.
    class HeadFirstSink final : public ByteSink {
    public:
        HeadFirstSink(Bytes head, ClientSession& session)
            : head_(std::move(head)), session_(session) {
            session_.stage_ = ExchangeStage::responseHeld;
        }

        asio::awaitable<void> send(ByteView bytes) override {
            if (head_.empty()) {
                co_await sendOn(bytes);
                co_return;
            }
            Bytes message = std::exchange(head_, {});
            message.insert(message.end(), bytes.begin(), bytes.end());
            session_.stage_ = ExchangeStage::response;
            co_await sendOn(message);
        }

        bool holdsHead() const { return !head_.empty(); }
        // A send to the client failed: the client's side broke, not the upstream's.
        bool failed() const { return failed_; }

        // Sends the head alone unless it has gone out already.
        asio::awaitable<void> flush() {
            if (!head_.empty()) {
                const Bytes head = std::exchange(head_, {});
                session_.stage_ = ExchangeStage::response;
                co_await sendOn(head);
            }
        }

    private:
        asio::awaitable<void> sendOn(ByteView bytes) {
            try {
                co_await session_.sendToClient(bytes);
            } catch (...) {
                failed_ = true;
                throw;
            }
        }

        bool failed_ = false;
        Bytes head_;
        ClientSession& session_;
    };

    struct ClientRequest {
        HTTPRequestHead head;
        // How the request's body ends; a body whose end is in doubt is refused before it is read.
        BodyFraming framing;
    };

    struct UpstreamResponse {
        HTTPResponseHead head;
        // How its body ends; a response whose end is in doubt is refused before it is relayed.
        BodyFraming framing;
    };

    // The session's work, to its end or its first failure.
    asio::awaitable<SessionEnding> serve();
    // Writes what the table says for how the session ended and how far its exchange got, logs,
    // and closes both connections. Every session ends here, once.
    asio::awaitable<void> finish(const SessionEnding& ending);
    // After a reply that ends the connection: stops sending, reads and drops what the client
    // still sends (bounded by the configuration's lingering limits), then returns.
    asio::awaitable<void> closeInStages();
    // Sends the reply that `decided` names; false when it could not go out.
    asio::awaitable<bool> sendReply(const SessionFinish& decided, const SessionEnding& ending);
    asio::awaitable<void> discardClientInput();
    asio::awaitable<ClientRequest> readRequest(HTTPStreamReader& clientReader);
    // The next response head from upstream to a request with `requestMethod`; `interimCount`
    // counts the 1xx heads seen so far.
    asio::awaitable<UpstreamResponse> readResponseHead(std::string_view requestMethod,
                                                       int& interimCount);
    asio::awaitable<void> write(const HTTPResponseHead& head, ByteView body);
    // Every send to the client goes here: each must be taken within the configuration's
    // clientSendTimeout.
    asio::awaitable<void> sendToClient(ByteView bytes);
    // A reply of the proxy's own, without its body when it answers a HEAD.
    asio::awaitable<void> writeOwn(const CannedResponse& reply);
    // Forwards the request with `target` (its origin form) in its request line.
    asio::awaitable<ForwardOutcome> forward(const HTTPRequestHead& request, std::string_view target,
                                            const BodyFraming& requestFraming,
                                            HTTPStreamReader& clientReader);
    asio::awaitable<void> sendHeadUpstream(ByteView head);
    asio::awaitable<void> connectUpstream();
    void dropUpstream();

    std::shared_ptr<NetworkStream> client_;
    std::shared_ptr<SessionWatchdog> watchdog_;
    SessionDeadline deadline_;
    std::shared_ptr<IdleMark> idleMark_;
    ProxyConfiguration configuration_;
    std::shared_ptr<ProxyUsageSource> usageSource_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    core::Clock clock_;
    std::shared_ptr<NetworkStream> upstream_;
    std::unique_ptr<HTTPStreamReader> upstreamReader_;
    // How far the exchange under way got.
    ExchangeStage stage_ = ExchangeStage::starting;
    // A send to the client is under way: a deadline that passes now is the client's.
    bool sendingToClient_ = false;
    // The request under way is a HEAD: a reply to it carries no body.
    bool requestIsHead_ = false;
    // The response going to the client, while its head may still be held.
    std::optional<HeadFirstSink> responseSink_;
};

} // namespace meterly::proxy
