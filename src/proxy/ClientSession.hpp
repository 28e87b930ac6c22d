#pragma once

#include "core/Time.hpp"
#include "proxy/BodyFraming.hpp"
#include "proxy/ClientConnection.hpp"
#include "proxy/HTTPRequestHead.hpp"
#include "proxy/HTTPResponseHead.hpp"
#include "proxy/HTTPStreamReader.hpp"
#include "proxy/ProxyConfiguration.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/ProxyResponses.hpp"
#include "proxy/SessionDeadline.hpp"
#include "proxy/SessionFinish.hpp"
#include "proxy/SessionStatus.hpp"
#include "proxy/SessionWatchdog.hpp"
#include "proxy/UpstreamLink.hpp"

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
    // `status` is the one the registry keeps for the session; `number` names the session in the
    // log.
    ClientSession(std::shared_ptr<ClientConnection> client,
                  std::shared_ptr<SessionWatchdog> watchdog, std::shared_ptr<SessionStatus> status,
                  std::uint64_t number, ProxyConfiguration configuration,
                  std::shared_ptr<ProxyUsageSource> usageSource,
                  std::shared_ptr<asio::ssl::context> tlsContext,
                  core::Clock clock = core::systemNow);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Returns when the client connection has been closed; never throws.
    static asio::awaitable<void> run(std::shared_ptr<ClientSession> session);
    // Ends a connection that the server does not take (at its cap: `rejected`; while it stops:
    // `serverStopped`), without a reply, through the same finish as every session; never throws.
    static asio::awaitable<void> turnAway(std::shared_ptr<ClientSession> session,
                                          SessionEnding::Reason why);

    static bool clientWantsKeepAlive(const HTTPRequestHead& request);
    static bool upstreamWantsKeepAlive(const HTTPResponseHead& response);

private:
    // A response head that leaves together with the first piece of its body, in one write. While
    // it holds the head of a final response the session stands at responseHeld; once the head is
    // out, at relaying. An interim response moves nothing: the session still awaits the final
    // one. Kept in the session, not on the heap: one per relayed response.
    class HeadFirstSink final : public ByteSink {
    public:
        HeadFirstSink(Bytes head, bool interim, ClientSession& session)
            : head_(std::move(head)), interim_(interim), session_(session) {
            if (!interim_) {
                session_.enter(SessionState::responseHeld);
            }
        }

        asio::awaitable<void> send(ByteView bytes) override {
            if (head_.empty()) {
                co_await session_.sendToClient(bytes);
                co_return;
            }
            Bytes message = std::exchange(head_, {});
            message.insert(message.end(), bytes.begin(), bytes.end());
            headLeaving();
            co_await session_.sendToClient(message);
        }

        // Sends the head alone unless it has gone out already.
        asio::awaitable<void> flush() {
            if (!head_.empty()) {
                const Bytes head = std::exchange(head_, {});
                headLeaving();
                co_await session_.sendToClient(head);
            }
        }

    private:
        void headLeaving() {
            if (!interim_) {
                session_.enter(SessionState::relaying);
            }
        }

        Bytes head_;
        bool interim_;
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

    // The session's work, to its end; a failure is thrown.
    asio::awaitable<SessionEnding> serve();
    // serve()'s ending, its failure made one; never throws, so that it can end a race.
    asio::awaitable<SessionEnding> endingOfWork();
    // Writes what the table says for how the session ended and where it stood, closes both
    // connections and writes the session's one closing log line. Every session ends here, once.
    asio::awaitable<void> finish(const SessionEnding& ending);
    // After a reply that ends the connection: stops sending, reads and drops what the client
    // still sends (bounded by the configuration's lingering limits), then returns. True when the
    // watchdog cut it short (an eviction, the server's stop).
    asio::awaitable<bool> closeInStages();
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
    // Forwards the request with `target` (its origin form) in its request line; whether the
    // upstream connection stays open for the next request. Throws what ended the exchange.
    asio::awaitable<bool> forward(const HTTPRequestHead& request, std::string_view target,
                                  const BodyFraming& requestFraming,
                                  HTTPStreamReader& clientReader);
    asio::awaitable<void> sendHeadUpstream(ByteView head);
    asio::awaitable<void> connectUpstream();
    void dropUpstream();
    // Moves the session's state (see SessionStatus::enter).
    bool enter(SessionState next);
    // Which connection a failure thrown now belongs to, as far as the session can tell.
    SessionEnding::Side failingSide() const;
    // The cause the closing log line gives for `ending`, decided as `decided`.
    std::string causeOf(const SessionEnding& ending, const SessionFinish& decided,
                        SessionState state) const;

    std::shared_ptr<ClientConnection> client_;
    std::shared_ptr<SessionWatchdog> watchdog_;
    SessionDeadline deadline_;
    std::shared_ptr<SessionStatus> status_;
    std::uint64_t number_;
    ProxyConfiguration configuration_;
    std::shared_ptr<ProxyUsageSource> usageSource_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    core::Clock clock_;
    std::shared_ptr<UpstreamLink> upstream_;
    std::unique_ptr<HTTPStreamReader> upstreamReader_;
    // A send to the client is under way: a deadline that passes now is the client's.
    bool sendingToClient_ = false;
    // A send failed, to the client or (relaying a request body) to the upstream: the failure
    // that ends the session is that side's.
    bool clientSendFailed_ = false;
    bool upstreamSendFailed_ = false;
    // For the closing log line: the client's address, the last request line read, the start.
    std::string peer_;
    std::string requestLine_;
    SessionDeadline::Instant startedAt_{};
    // The request under way is a HEAD: a reply to it carries no body.
    bool requestIsHead_ = false;
    // The response going to the client, while its head may still be held.
    std::optional<HeadFirstSink> responseSink_;
};

} // namespace meterly::proxy
