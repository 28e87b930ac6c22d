#pragma once

#include "proxy/SessionEnding.hpp"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <optional>

namespace meterly::proxy {

class ClientConnection;

// Ends a client session from outside its work: the registry (an eviction, the server's stop) and
// the client leaving while the session waits on the upstream. watch() is the coroutine that waits
// for such an end; the session races its work and its deadline against it, so that the work is
// cancelled when it comes; the work's operations then fail with ProxyError::cancelled(), and the
// session reads the reason here. Where the session stands is kept in its SessionStatus.
//
// Everything runs on the session's executor.
class SessionWatchdog : public std::enable_shared_from_this<SessionWatchdog> {
public:
    SessionWatchdog() = default;
    ~SessionWatchdog();

    SessionWatchdog(const SessionWatchdog&) = delete;
    SessionWatchdog& operator=(const SessionWatchdog&) = delete;

    // Ends the session for `why`; the first reason counts. watch() returns, and the work racing
    // it is cancelled.
    void end(SessionEnding::Reason why);
    std::optional<SessionEnding::Reason> ended() const { return ended_; }

    // Waits until end() was called. When the work racing it ends first, the watch is cancelled
    // and returns.
    asio::awaitable<void> watch();

    // Watches `client` for its end (closed or reset) while the session waits on something else,
    // and then ends the session with clientLeft. Bytes that arrive instead end the watch quietly:
    // they are the next request, read in its turn. stopWatchingClient() ends the watch.
    void watchClient(std::shared_ptr<ClientConnection> client);
    void stopWatchingClient() { watchingClient_ = false; }

private:
    // The watch's timer while it waits.
    asio::steady_timer* timer_ = nullptr;
    std::optional<SessionEnding::Reason> ended_;
    bool watchingClient_ = false;
};

} // namespace meterly::proxy
