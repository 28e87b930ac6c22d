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

// Passes sends to the upstream on and notes in the session when one failed, so that a relay's
// failure can be told apart from its source's.
class WatchedSink final : public ByteSink {
public:
    WatchedSink(ByteSink& sink, bool& failed) : sink_(sink), failed_(failed) {}

    asio::awaitable<void> send(ByteView bytes) override {
        try {
            co_await sink_.send(bytes);
        } catch (const ProxyError&) {
            failed_ = true;
            throw;
        }
    }

private:
    ByteSink& sink_;
    bool& failed_;
};

// Watches the client for its end while the session waits on the upstream, for as long as it lives.
class ClientWatch {
public:
    ClientWatch(SessionWatchdog& watchdog, std::shared_ptr<ClientConnection> client)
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

ClientSession::ClientSession(std::shared_ptr<ClientConnection> client,
                             std::shared_ptr<SessionWatchdog> watchdog,
                             std::shared_ptr<SessionStatus> status, std::uint64_t number,
                             ProxyConfiguration configuration,
                             std::shared_ptr<ProxyUsageSource> usageSource,
                             std::shared_ptr<asio::ssl::context> tlsContext, core::Clock clock)
    : client_(std::move(client)), watchdog_(std::move(watchdog)), status_(std::move(status)),
      number_(number), configuration_(std::move(configuration)),
      usageSource_(std::move(usageSource)), tlsContext_(std::move(tlsContext)),
      clock_(std::move(clock)) {}

ClientSession::~ClientSession() = default;

bool ClientSession::clientWantsKeepAlive(const HTTPRequestHead& request) {
    return wantsKeepAlive(request.headers(), request.version());
}

bool ClientSession::upstreamWantsKeepAlive(const HTTPResponseHead& response) {
    return wantsKeepAlive(response.headers(), response.version());
}

asio::awaitable<void> ClientSession::run(std::shared_ptr<ClientSession> session) {
    using namespace asio::experimental::awaitable_operators;
    session->startedAt_ = session->deadline_.now();
    session->peer_ = session->client_->peer();
    ProxyLog::emit(ProxyLogEvent::clientAccepted().ofSession(session->number_));
    SessionEnding ending;
    // The session's work races its deadline and its watchdog (the client leaving while the
    // session waits on the upstream, an eviction, the server's stop); what the work waits on is
    // cancelled when either ends first. The race's result says how the session ended; a reason
    // the watchdog holds comes before the work's own.
    auto raced = co_await (session->endingOfWork() || session->deadline_.expired() ||
                           session->watchdog_->watch());
    switch (raced.index()) {
    case 0:
        ending = std::get<0>(std::move(raced));
        break;
    case 1:
        ending = SessionEnding::endedBy(SessionEnding::Reason::timedOut);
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
    co_await session->finish(ending);
}

asio::awaitable<void> ClientSession::turnAway(std::shared_ptr<ClientSession> session,
                                              SessionEnding::Reason why) {
    session->startedAt_ = session->deadline_.now();
    session->peer_ = session->client_->peer();
    co_await session->finish(SessionEnding::endedBy(why));
}

asio::awaitable<SessionEnding> ClientSession::endingOfWork() {
    SessionEnding ending;
    try {
        ending = co_await serve();
    } catch (const ProxyError& error) {
        // The one place where a failure of the work becomes the session's ending.
        ending = SessionEnding::failedWith(error.failure(), failingSide());
    } catch (const std::exception& error) {
        // Anything else the work met (out of memory, a fault in a library) ends the session
        // like an unknown network error, logged and closed by finish like any other.
        ending = SessionEnding::failedWith(ProxyFailure::from(error), failingSide());
    }
    co_return ending;
}

bool ClientSession::enter(SessionState next) {
    return status_->enter(next, client_->bytesReceived());
}

SessionEnding::Side ClientSession::failingSide() const {
    if (clientSendFailed_) {
        return SessionEnding::Side::client;
    }
    return upstreamSendFailed_ ? SessionEnding::Side::upstream : SessionEnding::Side::unknown;
}

std::string ClientSession::causeOf(const SessionEnding& ending, const SessionFinish& decided,
                                   SessionState state) const {
    if (decided.log) {
        return decided.log->description();
    }
    switch (ending.reason) {
    case SessionEnding::Reason::evicted:
        return "evicted at the connection cap while " + std::string(describe(state));
    case SessionEnding::Reason::serverStopped:
        return "server stopped";
    default:
        // Served, or the client went away where nobody is left to tell.
        return "client disconnected";
    }
}

asio::awaitable<void> ClientSession::finish(const SessionEnding& ending) {
    using namespace asio::experimental::awaitable_operators;
    watchdog_->stopWatchingClient();
    const SessionState endedIn = status_->state();
    const auto decided = SessionFinish::of(ending, endedIn);
    std::string cause = causeOf(ending, decided, endedIn);
    bool staged = decided.close == SessionFinish::Close::staged;
    if (decided.reply != SessionFinish::Reply::none) {
        enter(SessionState::sendingReply);
        // The reply is limited like every send to the client, and a stop of the server ends it.
        deadline_.headComplete();
        deadline_.setLimit(configuration_.clientSendTimeout);
        const auto sent =
            co_await (sendReply(decided, ending) || deadline_.expired() || watchdog_->watch());
        if (sent.index() == 1) {
            cause += ", then " + ProxyLogEvent::clientFailedWhile(
                                     ProxyLogEvent::Phase::sendingReply, ProxyFailure::timedOut)
                                     .description();
        } else if (sent.index() == 2) {
            // Evicted while its reply waited on a client that took none of it, or the server
            // stopped.
            cause += ", then " + causeOf(SessionEnding::endedBy(*watchdog_->ended()), {},
                                         SessionState::sendingReply);
        }
        // A client that could not take the reply learns of the failure by the close.
        staged = staged && sent.index() == 0 && std::get<0>(sent);
    }
    responseSink_.reset();
    dropUpstream();
    // A stop of the server does not wait for clients that are still sending.
    if (staged && !watchdog_->ended() && enter(SessionState::closingInStages)) {
        if (co_await closeInStages()) {
            cause += ", then " + causeOf(SessionEnding::endedBy(*watchdog_->ended()), {},
                                         SessionState::closingInStages);
        }
    }
    client_->cancel();
    enter(SessionState::ended);
    SessionRecord record;
    record.number = number_;
    record.peer = peer_;
    record.requestLine = requestLine_;
    record.state = endedIn;
    record.cause = std::move(cause);
    record.bytesIn = client_->bytesReceived();
    record.bytesOut = client_->bytesSent();
    record.duration = deadline_.now() - startedAt_;
    ProxyLog::emit(ProxyLogEvent::sessionEnded(std::move(record)));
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
    } catch (const ProxyError&) {
        // The client could not take it: the close tells it the rest.
        co_return false;
    }
    co_return true;
}

asio::awaitable<bool> ClientSession::closeInStages() {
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
    const auto raced = co_await (discardClientInput() || deadline_.expired() || watchdog_->watch());
    co_return raced.index() == 2;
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
    } catch (const ProxyError& error) {
        // setLimit() finds the lingering time over (timedOut); discardInput() fails only when the
        // race in closeInStages() cancels it, which tells the deadline from the watchdog.
        if (error.failure() != ProxyFailure::timedOut &&
            error.failure() != ProxyFailure::cancelled) {
            throw;
        }
    }
}

asio::awaitable<SessionEnding> ClientSession::serve() {
    co_await client_->start();
    HTTPStreamReader clientReader(client_, deadline_, configuration_.clientReceiveTimeout);

    while (true) {
        // Idle until the first byte of the next head comes (at the connection cap the registry
        // may end the session meanwhile to make room for a new connection).
        enter(SessionState::idle);
        const auto [request, framing] = co_await readRequest(clientReader);
        requestLine_ = request.method();
        requestLine_ += ' ';
        requestLine_ += request.target();
        requestLine_ += ' ';
        requestLine_ += request.version();
        const auto admission = RequestAdmission::of(request, configuration_.port);
        if (admission.refusal) {
            co_return SessionEnding::refusedFor(*admission.refusal);
        }

        const bool clientKeepsAlive =
            clientWantsKeepAlive(request) && !admission.closeAfterResponse;
        bool upstreamKept = true;
        switch (route(request)) {
        case ProxyRoute::healthCheck:
            enter(SessionState::sendingReply);
            ProxyLog::emit(ProxyLogEvent::healthCheckServed().ofSession(number_));
            co_await write(ProxyResponses::healthCheck(), {});
            break;
        case ProxyRoute::status: {
            enter(SessionState::sendingReply);
            // The three values under one lock, so that the document never pairs a count with
            // the time of another request.
            const auto state = usageSource_->state();
            const auto reply =
                ProxyResponses::status(state.latest, state.requestsSeen, state.lastRequestAt);
            co_await write(reply.head, reply.body);
            break;
        }
        case ProxyRoute::forward:
            upstreamKept =
                co_await forward(request, admission.upstreamTarget, framing, clientReader);
            break;
        }
        if (!clientKeepsAlive || !upstreamKept) {
            co_return SessionEnding{};
        }
    }
}

asio::awaitable<ClientSession::ClientRequest>
ClientSession::readRequest(HTTPStreamReader& clientReader) {
    requestIsHead_ = false;
    if (clientReader.bufferedCount() == 0 && !co_await clientReader.awaitBytes()) {
        throw ProxyError::peerClosed();
    }
    if (!enter(SessionState::readingHead)) {
        // Taken for eviction an instant before the bytes came; its stream is being closed.
        watchdog_->end(SessionEnding::Reason::evicted);
        throw ProxyError::cancelled();
    }
    // The head in the reader's buffer: parsed before the reader reads again.
    ByteView head;
    try {
        head = co_await clientReader.readHead(configuration_.maximumHeadSize,
                                              configuration_.clientHeadCompletionTimeout);
    } catch (const ProxyError&) {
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
    try {
        co_await client_->send(bytes);
    } catch (const ProxyError&) {
        clientSendFailed_ = true;
        throw;
    }
    sendingToClient_ = false;
}

asio::awaitable<bool> ClientSession::forward(const HTTPRequestHead& request,
                                             std::string_view target,
                                             const BodyFraming& requestFraming,
                                             HTTPStreamReader& clientReader) {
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
    enter(SessionState::checkingBody);
    const bool awaitsContinue = request.headers().contains("expect");
    co_await BodyRelay::checkStart(requestFraming, clientReader, !awaitsContinue);

    enter(SessionState::connecting);
    co_await sendHeadUpstream(head);

    enter(SessionState::sendingBody);
    WatchedSink toUpstream(*upstream_, upstreamSendFailed_);
    co_await BodyRelay::relay(requestFraming, clientReader, toUpstream,
                              configuration_.receiveChunkSize);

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
    enter(SessionState::awaitingResponse);
    while (true) {
        const auto [response, responseFraming] =
            co_await readResponseHead(request.method(), interimCount);

        const auto status = response.statusCode();
        ProxyLog::emit(
            ProxyLogEvent::responseObserved(static_cast<int>(status)).ofSession(number_));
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
                              isInterim(status), *this);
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
        co_await relayBody();
        responseSink_.reset();
        if (isInterim(status)) {
            continue;
        }
        if (!keep) {
            dropUpstream();
        }
        co_return keep;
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
            // The kept connection broke: the one retry, on a fresh connection.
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
    auto stream = UpstreamLink::outgoing(co_await asio::this_coro::executor, std::move(endpoint),
                                         configuration_.receiveChunkSize);
    deadline_.setLimit(upstreamConnectLimit);
    co_await stream->start();
    ProxyLog::emit(ProxyLogEvent::upstreamConnected().ofSession(number_));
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
