#pragma once

#include <cstdint>
#include <string_view>

namespace meterly::proxy {

// Why a request that reads well is still not served. Every refusal ends its connection.
enum class RequestRefusal : std::uint8_t {
    // No Host field, or more than one.
    missingHost,
    // A Host, or the authority of a target in absolute or authority form, that is not the
    // proxy's own loopback address and port: a web page whose own name was pointed at 127.0.0.1
    // sends its name here.
    foreignHost,
    // An Origin or a Sec-Fetch-Site field: a browser sent the request for a web page.
    fromWebPage,
    // Transfer codings besides chunked, which the proxy could only pass on by dropping them.
    unsupportedCoding,
    // CONNECT: the proxy opens no tunnels, and nothing after such a request is read as one.
    tunnel,
    // A request target that names no path on this server: an authority alone ("h:443") that
    // names the proxy, or "*".
    unusableTarget,
};

// The text that the log line shows ("request from a web page").
std::string_view explanation(RequestRefusal refusal);

} // namespace meterly::proxy
