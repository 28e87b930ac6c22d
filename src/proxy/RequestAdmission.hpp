#pragma once

#include "proxy/HTTPRequestHead.hpp"
#include "proxy/RequestRefusal.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace meterly::proxy {

// What the proxy makes of a parsed request before it routes it, the same on every route: only a
// request that names the proxy by its own loopback address and port, and that no browser sent for
// a web page, is served. Claude Code, the tray's status poll and the health probe send no Origin
// and no Sec-Fetch-Site, and always a loopback Host.
struct RequestAdmission {
    // Set when the request gets a refusal instead of an answer.
    std::optional<RequestRefusal> refusal;
    // The request carries both Content-Length and Transfer-Encoding: it is read by its
    // Transfer-Encoding, and its connection closes after the response, so that nothing a reader
    // of the other field would take for a next request is ever read as one.
    bool closeAfterResponse = false;

    // `port` is the port the proxy listens on.
    static RequestAdmission of(const HTTPRequestHead& head, std::uint16_t port);

    // True for "127.0.0.1", "localhost" (in any letter case) and "[::1]", each followed by ":"
    // and `port` in plain decimal; without the port only when `port` is 80.
    static bool namesProxy(std::string_view host, std::uint16_t port);
};

} // namespace meterly::proxy
