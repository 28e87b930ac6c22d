#include "proxy/ClientSession.hpp"

#include "proxy/BodyFraming.hpp"
#include "proxy/BodyRelay.hpp"
#include "proxy/HTTPHeadParser.hpp"
#include "proxy/HeaderPolicy.hpp"
#include "proxy/HeaderText.hpp"
#include "proxy/ProxyError.hpp"
#include "proxy/ProxyLog.hpp"
#include "proxy/ProxyResponses.hpp"
#include "proxy/ProxyRoute.hpp"
#include "proxy/ProxyUsageSource.hpp"
#include "proxy/RequestAdmission.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace meterly::proxy {

namespace {

bool wantsKeepAlive(const HTTPHeaders& headers, const std::string& version) {
    // Every Connection field counts, read as one list of options: a "close" in any of them
    // closes, as every reader of the message takes it.
    bool close = false;
    bool keepAlive = false;
    for (const auto& field : headers.fields()) {
        if (field.known().kind() != KnownHeaderName::Kind::connection) {
            continue;
        }
        text::forEachListMember(field.value(), [&](std::string_view option) {
            close = close || text::equalsLowerASCII(option, "close");
            keepAlive = keepAlive || text::equalsLowerASCII(option, "keep-alive");
        });
    }
    if (close) {
        return false;
    }
    return !text::equalsLowerASCII(version, "http/1.0") || keepAlive;
}

bool isInterim(std::int64_t status) {
    return status >= 100 && status <= 199;
}

// Whether a request's bytes begin with the method HEAD, so that a reply to a request that could
// not be read in full still carries no body when it was one. Methods are case-sensitive: "head"
// is not HEAD.
bool beginsAsHead(ByteView bytes) {
    return asText(bytes).starts_with("HEAD ");
}

// Interim responses relayed in one exchange before the upstream is taken to be misbehaving.
constexpr int maximumInterimResponses = 100;

// Limit for looking up, connecting and the TLS handshake of an upstream connection together.
constexpr auto upstreamConnectLimit = std::chrono::seconds(30);

} // namespace

namespace {

// Passes sends on and remembers whether one failed, so that a relay's failure can be told apart
// from its source's.
class WatchedSink final : public ByteSink {
public:
    explicit WatchedSink(ByteSink& sink) : sink_(sink) {}

    asio::awaitable<void> send(ByteView bytes) override {
        try {
            co_await sink_.send(bytes);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    bool failed() const { return failed_; }

private:
    ByteSink& sink_;
    bool failed_ = false;
};

// Watches the client for its end while the session waits on the upstream, for as long as it lives.
class ClientWatch {
public:
    ClientWatch(SessionWatchdog& watchdog, std::shared_ptr<NetworkStream> client)
        : watchdog_(watchdog) {
        watchdog_.watchClient(std::move(client));
    }
    ~ClientWatch() { watchdog_.stopWatchingClient(); }
    ClientWatch(const ClientWatch&) = delete;
    ClientWatch& operator=(const ClientWatch&) = delete;

private:
    SessionWatchdog& watchdog_;
};

// The head relayed to the client: "HTTP/1.1", the upstream's status and reason, the fields as the
// header policy passes them on. Room is left behind it for the body bytes already at hand, which
// leave with it.
Bytes downstreamHead(const HTTPResponseHead& response, const BodyFraming& framing,
                     bool closeAfterResponse, std::size_t bodyAtHand) {
    Bytes head;
    head.reserve(response.reasonPhrase().size() + response.headers().serializedSize() + 160 +
                 bodyAtHand);
    HTTPResponseHead::appendStatusLine(head, "HTTP/1.1", response.statusCode(),
                                       response.reasonPhrase());
    HeaderPolicy::appendDownstreamHeaders(head, response.headers(), framing, closeAfterResponse);
    head.push_back('\r');
    head.push_back('\n');
    return head;
}

} // namespace

ClientSession::ClientSession(std::shared_ptr<NetworkStream> client,
                             std::shared_ptr<SessionWatchdog> watchdog,
                             std::shared_ptr<IdleMark> idleMark, ProxyConfiguration configuration,
                             std::shared_ptr<ProxyUsageSource> usageSource,
                             std::shared_ptr<asio::ssl::context> tlsContext, core::Clock clock)
    : client_(std::move(client)), watchdog_(std::move(watchdog)), idleMark_(std::move(idleMark)),
      configuration_(std::move(configuration)), usageSource_(std::move(usageSource)),
      tlsContext_(std::move(tlsContext)), clock_(std::move(clock)) {}

ClientSession::~ClientSession() = default;

bool ClientSession::clientWantsKeepAlive(const HTTPRequestHead& request) {
    return wantsKeepAlive(request.headers(), request.version());
}

bool ClientSession::upstreamWantsKeepAlive(const HTTPResponseHead& response) {
    return wantsKeepAlive(response.headers(), response.version());
}

asio::awaitable<void> ClientSession::run(std::shared_ptr<ClientSession> session) {
    using namespace asio::experimental::awaitable_operators;
    ProxyLog::emit(ProxyLogEvent::clientAccepted());
    SessionEnding ending;
    try {
        // The session's work races its deadline and its watchdog (the client leaving while the
        // session waits on the upstream, an eviction, the server's stop); what the work waits on
        // is cancelled when either ends first. The race's result says how the session ended; a
        // reason the watchdog holds comes before the work's own.
        auto raced = co_await (session->serve() || session->deadline_.expired() ||
                               session->watchdog_->watch());
        switch (raced.index()) {
        case 0:
            ending = std::get<0>(std::move(raced));
            break;
        case 1:
            ending = SessionEnding::endedBy(SessionEnd::timedOut);
            if (session->sendingToClient_) {
                // The client took nothing of a send for as long as a send may wait.
                ending.side = SessionEnding::Side::client;
            }
            break;
        default:
            break;
        }
        if (const auto why = session->watchdog_->ended()) {
            ending = SessionEnding::endedBy(*why);
        }
    } catch (...) {
        // serve() folds every failure into its ending; anything that still escapes ends the
        // session as a failure of the stage it reached, logged by finish like any other.
        ending = SessionEnding::failedWith(ProxyFailure::from(std::current_exception()));
    }
    co_await session->finish(ending);
}

asio::awaitable<void> ClientSession::turnAway(std::shared_ptr<ClientSession> session) {
    co_await session->finish(SessionEnding::turnedAway());
}

asio::awaitable<void> ClientSession::finish(const SessionEnding& ending) {
    using namespace asio::experimental::awaitable_operators;
    watchdog_->stopWatchingClient();
    const auto decided = SessionFinish::of(ending, stage_);
    if (decided.log) {
        ProxyLog::emit(*decided.log);
    }
    bool staged = decided.close == SessionFinish::Close::staged;
    if (decided.reply != SessionFinish::Reply::none) {
        // The reply is limited like every send to the client, and a stop of the server ends it.
        deadline_.headComplete();
        deadline_.setLimit(configuration_.clientSendTimeout);
        const auto sent =
            co_await (sendReply(decided, ending) || deadline_.expired() || watchdog_->watch());
        if (sent.index() == 1) {
            ProxyLog::emit(ProxyLogEvent::clientFailedWhile(ProxyLogEvent::Phase::sendingReply,
                                                            ProxyFailure::timedOut));
        }
        // A client that could not take the reply learns of the failure by the close.
        staged = staged && sent.index() == 0 && std::get<0>(sent);
    }
    responseSink_.reset();
    dropUpstream();
    // A stop of the server does not wait for clients that are still sending.
    if (staged && !watchdog_->ended()) {
        co_await closeInStages();
    }
    client_->cancel();
    if (ending.reason != SessionEnding::Reason::rejected) {
        ProxyLog::emit(ProxyLogEvent::clientFinished());
    }
}

asio::awaitable<bool> ClientSession::sendReply(const SessionFinish& decided,
                                               const SessionEnding& ending) {
    try {
        switch (decided.reply) {
        case SessionFinish::Reply::none:
            break;
        case SessionFinish::Reply::badRequest:
            co_await writeOwn(ProxyResponses::badRequest(decided.failure));
            break;
        case SessionFinish::Reply::refusal:
            co_await writeOwn(ProxyResponses::refusal(*ending.refusal));
            break;
        case SessionFinish::Reply::gatewayError:
            co_await writeOwn(
                ProxyResponses::gatewayError(decided.failure, configuration_.upstreamHost));
            break;
        case SessionFinish::Reply::heldHead:
            if (responseSink_) {
                co_await responseSink_->flush();
            }
            break;
        }
    } catch (...) {
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> ClientSession::closeInStages() {
    using namespace asio::experimental::awaitable_operators;
    // The reply is out; the proxy sends nothing more. A client that is still sending (the rest
    // of a body it was refused) would have its connection reset by a close with its bytes
    // unread, and a reset may destroy the reply before the client has read it: so what it still
    // sends is read and dropped, for a bounded time and amount, until it closes its side or
    // stops sending.
    client_->shutdownSend();
    deadline_.headComplete();
    // The whole staged close has one deadline, like a request head; each read has its own.
    deadline_.limitHead(deadline_.now() + configuration_.lingeringTime);
    co_await (discardClientInput() || deadline_.expired() || watchdog_->watch());
}

asio::awaitable<void> ClientSession::discardClientInput() {
    try {
        std::size_t discarded = 0;
        while (discarded < configuration_.lingeringSize) {
            deadline_.setLimit(configuration_.lingeringTimeout);
            const std::size_t count = co_await client_->discardInput();
            if (count == 0) {
                co_return;
            }
            discarded += count;
        }
    } catch (const ProxyError&) {
        // The lingering time is over.
    }
}

asio::awaitable<SessionEnding> ClientSession::serve() {
    stage_ = ExchangeStage::starting;
    if (const auto failure = (co_await captureOutcome(client_->start())).failure()) {
        co_return SessionEnding::failedWith(*failure);
    }
    HTTPStreamReader clientReader(client_, deadline_, configuration_.upstreamTimeout);

    while (true) {
        stage_ = ExchangeStage::requestHead;
        auto read = co_await captureOutcome(readRequest(clientReader));
        if (const auto failure = read.failure()) {
            co_return SessionEnding::failedWith(*failure);
        }
        const auto& [request, framing] = *read.value;
        const auto admission = RequestAdmission::of(request, configuration_.port);
        if (admission.refusal) {
            stage_ = ExchangeStage::ownReply;
            co_return SessionEnding::refusedFor(*admission.refusal);
        }

        const bool clientKeepsAlive =
            clientWantsKeepAlive(request) && !admission.closeAfterResponse;
        bool upstreamKept = true;
        switch (route(request)) {
        case ProxyRoute::healthCheck: {
            stage_ = ExchangeStage::ownReply;
            ProxyLog::emit(ProxyLogEvent::healthCheckServed());
            if (const auto failure =
                    (co_await captureOutcome(write(ProxyResponses::healthCheck(), {}))).failure()) {
                co_return SessionEnding::failedWith(*failure);
            }
            break;
        }
        case ProxyRoute::status: {
            stage_ = ExchangeStage::ownReply;
            // The three values under one lock, so that the document never pairs a count with
            // the time of another request.
            const auto state = usageSource_->state();
            const auto reply =
                ProxyResponses::status(state.latest, state.requestsSeen, state.lastRequestAt);
            if (const auto failure =
                    (co_await captureOutcome(write(reply.head, reply.body))).failure()) {
                co_return SessionEnding::failedWith(*failure);
            }
            break;
        }
        case ProxyRoute::forward: {
            auto outcome =
                co_await forward(request, admission.upstreamTarget, framing, clientReader);
            if (outcome.ending) {
                co_return *outcome.ending;
            }
            upstreamKept = outcome.keepAlive;
            break;
        }
        }
        if (!clientKeepsAlive || !upstreamKept) {
            co_return SessionEnding{};
        }
    }
}

asio::awaitable<ClientSession::ClientRequest>
ClientSession::readRequest(HTTPStreamReader& clientReader) {
    requestIsHead_ = false;
    if (clientReader.bufferedCount() == 0) {
        // Idle until the first byte of the next head comes: at the connection cap the registry
        // may end the session meanwhile to make room for a new connection.
        idleMark_->awaitingRequest();
        if (!co_await clientReader.awaitBytes()) {
            throw ProxyError::peerClosed();
        }
        if (!idleMark_->requestBegan()) {
            // Taken for eviction an instant before the bytes came; its stream is being closed.
            watchdog_->end(SessionEnd::evicted);
            throw ProxyError::cancelled();
        }
    }
    // The head in the reader's buffer: parsed before the reader reads again.
    ByteView head;
    try {
        head = co_await clientReader.readHead(configuration_.maximumHeadSize,
                                              configuration_.clientHeadCompletionTimeout);
    } catch (...) {
        requestIsHead_ = beginsAsHead(clientReader.buffered());
        throw;
    }
    requestIsHead_ = beginsAsHead(head);
    auto request = HTTPHeadParser::parseRequest(head);
    auto framing = BodyFraming::forRequest(request);
    co_return ClientRequest{std::move(request), framing};
}

asio::awaitable<ClientSession::UpstreamResponse>
ClientSession::readResponseHead(std::string_view requestMethod, int& interimCount) {
    // The head in the reader's buffer: parsed before the reader reads again.
    const ByteView head =
        co_await upstreamReader_->readHead(configuration_.maximumHeadSize, std::nullopt);
    auto response = HTTPHeadParser::parseResponse(head);
    // The proxy never passes an Upgrade on, so a switch of protocols is nothing it asked for.
    if (response.statusCode() == 101 ||
        (isInterim(response.statusCode()) && ++interimCount > maximumInterimResponses)) {
        throw ProxyError::malformedHead();
    }
    auto framing = BodyFraming::forResponse(response, requestMethod);
    co_return UpstreamResponse{std::move(response), framing};
}

asio::awaitable<void> ClientSession::writeOwn(const CannedResponse& reply) {
    // An answer to HEAD has no body, whoever makes it; its Content-Length still tells the size.
    co_await write(reply.head, requestIsHead_ ? ByteView() : ByteView(reply.body));
}

asio::awaitable<void> ClientSession::write(const HTTPResponseHead& head, ByteView body) {
    // Head and body leave in one write.
    Bytes message = head.serialized();
    message.insert(message.end(), body.begin(), body.end());
    co_await sendToClient(message);
}

asio::awaitable<void> ClientSession::sendToClient(ByteView bytes) {
    // A send waits for the client to take the bytes; one that reads nothing meets the deadline.
    deadline_.setLimit(configuration_.clientSendTimeout);
    sendingToClient_ = true;
    co_await client_->send(bytes);
    sendingToClient_ = false;
}

asio::awaitable<ClientSession::ForwardOutcome>
ClientSession::forward(const HTTPRequestHead& request, std::string_view target,
                       const BodyFraming& requestFraming, HTTPStreamReader& clientReader) {
    Bytes head;
    head.reserve(request.method().size() + target.size() + request.headers().serializedSize() +
                 configuration_.upstreamHost.size() + 160);
    const auto append = [&head](std::string_view text) {
        head.insert(head.end(), text.begin(), text.end());
    };
    append(request.method());
    append(" ");
    append(target);
    append(" HTTP/1.1\r\n");
    HeaderPolicy::appendUpstreamHeaders(head, request.headers(), configuration_.upstreamHost,
                                        requestFraming);
    append("\r\n");

    // A chunked body that breaks its coding at once is refused before the upstream hears of the
    // request. A client that waits for "100 Continue" before its body is not waited for.
    stage_ = ExchangeStage::requestBody;
    const bool awaitsContinue = request.headers().contains("expect");
    if (const auto failure = (co_await captureOutcome(BodyRelay::checkStart(
                                  requestFraming, clientReader, !awaitsContinue)))
                                 .failure()) {
        co_return ForwardOutcome{SessionEnding::failedWith(*failure)};
    }

    stage_ = ExchangeStage::upstream;
    if (const auto failure = (co_await captureOutcome(sendHeadUpstream(head))).failure()) {
        co_return ForwardOutcome{SessionEnding::failedWith(*failure)};
    }

    stage_ = ExchangeStage::requestBody;
    WatchedSink toUpstream(*upstream_);
    if (const auto failure =
            (co_await captureOutcome(BodyRelay::relay(requestFraming, clientReader, toUpstream,
                                                      configuration_.receiveChunkSize)))
                .failure()) {
        co_return ForwardOutcome{
            SessionEnding::failedWith(*failure, toUpstream.failed() ? SessionEnding::Side::upstream
                                                                    : SessionEnding::Side::client)};
    }

    // From here on the client only waits for the answer. When it goes away meanwhile, the
    // upstream exchange ends with it instead of running on for nobody. Bytes the client has sent
    // early (a pipelined request) end the watch: they are read in their turn.
    std::optional<ClientWatch> watch;
    if (clientReader.bufferedCount() == 0) {
        watch.emplace(*watchdog_, client_);
    }

    int interimCount = 0;
    // An interim response that asks to close (or comes as HTTP/1.0) closes the upstream
    // connection after the final response; the interim response itself goes on without it, since
    // the final response still follows on the client's connection.
    bool interimSaidClose = false;
    // HTTP/1.0 knows no interim responses: its clients get the final response only.
    const bool clientTakesInterim = !text::equalsLowerASCII(request.version(), "http/1.0");
    while (true) {
        stage_ = ExchangeStage::responseHead;
        auto read = co_await captureOutcome(readResponseHead(request.method(), interimCount));
        if (const auto failure = read.failure()) {
            co_return ForwardOutcome{SessionEnding::failedWith(*failure)};
        }
        const auto& [response, responseFraming] = *read.value;

        const auto status = response.statusCode();
        ProxyLog::emit(ProxyLogEvent::responseObserved(static_cast<int>(status)));
        if (isInterim(status)) {
            interimSaidClose = interimSaidClose || !upstreamWantsKeepAlive(response);
            if (!clientTakesInterim) {
                continue;
            }
        } else {
            usageSource_->ingest(response.headers(), clock_());
        }
        const bool keep = !interimSaidClose && upstreamWantsKeepAlive(response) &&
                          responseFraming.kind() != BodyFraming::Kind::untilClose;
        responseSink_.emplace(downstreamHead(response, responseFraming, !keep && !isInterim(status),
                                             upstreamReader_->bufferedCount()),
                              *this);
        auto& clientSink = *responseSink_;
        // Clang 14 captures no structured binding: the framing goes in by a reference of its own.
        const auto relayBody = [&, &framing = responseFraming]() -> asio::awaitable<void> {
            if (framing.kind() == BodyFraming::Kind::chunked) {
                // The head waits for the body's first bytes and leaves with them once they
                // keep to the chunked coding: a body that breaks it at once becomes the 502.
                co_await BodyRelay::checkStart(framing, *upstreamReader_);
            } else if (upstreamReader_->bufferedCount() == 0) {
                // No body bytes at hand: the head goes on alone, at once.
                co_await clientSink.flush();
            }
            co_await BodyRelay::relay(framing, *upstreamReader_, clientSink,
                                      configuration_.receiveChunkSize);
            // No body bytes went out with the head: it goes alone.
            co_await clientSink.flush();
        };
        const auto relayed = co_await captureOutcome(relayBody());
        if (const auto failure = relayed.failure()) {
            co_return ForwardOutcome{SessionEnding::failedWith(
                *failure,
                clientSink.failed() ? SessionEnding::Side::client : SessionEnding::Side::upstream)};
        }
        responseSink_.reset();
        if (isInterim(status)) {
            continue;
        }
        if (!keep) {
            dropUpstream();
        }
        co_return ForwardOutcome{std::nullopt, keep};
    }
}

asio::awaitable<void> ClientSession::sendHeadUpstream(ByteView head) {
    // An idle kept connection that the upstream has closed (or that holds bytes nobody asked
    // for) is replaced before the request goes out, so that the request is not lost on it.
    if (upstream_ && (upstreamReader_->bufferedCount() > 0 || upstream_->hasPendingInput())) {
        dropUpstream();
    }
    if (upstream_) {
        bool sent = true;
        try {
            co_await upstream_->send(head);
        } catch (const ProxyError&) {
            sent = false;
        }
        if (sent) {
            co_return;
        }
        dropUpstream();
    }
    co_await connectUpstream();
    co_await upstream_->send(head);
}

asio::awaitable<void> ClientSession::connectUpstream() {
    UpstreamEndpoint endpoint;
    endpoint.host = configuration_.upstreamHost;
    endpoint.port = configuration_.upstreamPort;
    endpoint.tlsContext = configuration_.upstreamUsesTLS ? tlsContext_ : nullptr;
    endpoint.keepAliveIdle = std::chrono::seconds(60);
    if (configuration_.upstreamUsesTLS && !endpoint.tlsContext) {
        throw ProxyError::network(ProxyFailure::tlsFailure);
    }
    auto stream = NetworkStream::outgoing(co_await asio::this_coro::executor, std::move(endpoint),
                                          configuration_.receiveChunkSize);
    deadline_.setLimit(upstreamConnectLimit);
    co_await stream->start();
    ProxyLog::emit(ProxyLogEvent::upstreamConnected());
    upstream_ = stream;
    upstreamReader_ =
        std::make_unique<HTTPStreamReader>(stream, deadline_, configuration_.upstreamTimeout);
}

void ClientSession::dropUpstream() {
    if (upstream_) {
        upstream_->cancel();
    }
    upstream_.reset();
    upstreamReader_.reset();
}

} // namespace meterly::proxy
