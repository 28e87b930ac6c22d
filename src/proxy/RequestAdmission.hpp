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
    // The target as the upstream gets it, always in origin form ("/v1/messages?beta=true"): the
    // path and query of an absolute-form target that names the proxy, the target itself
    // otherwise. A view into the head's target.
    std::string_view upstreamTarget;

    // `port` is the port the proxy listens on.
    static RequestAdmission of(const HTTPRequestHead& head, std::uint16_t port);

    // The origin form of `target`, or the refusal it earns: an absolute-form target
    // ("http://127.0.0.1:8787/v1/messages") must name the proxy, by "http" and an authority
    // without user information; an authority-form target earns foreignHost unless it names the
    // proxy, and then, like "*", unusableTarget.
    static std::optional<RequestRefusal> originForm(std::string_view target, std::uint16_t port,
                                                    std::string_view& origin);

    // True for "127.0.0.1", "localhost" (in any letter case) and "[::1]", each followed by ":"
    // and `port` in plain decimal; without the port only when `port` is 80.
    static bool namesProxy(std::string_view host, std::uint16_t port);
};

} // namespace meterly::proxy
