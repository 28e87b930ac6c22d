/*
 * Builds the replies the proxy writes itself: a bodiless health check, the JSON status document,
 * and JSON error replies for malformed, refused and unforwardable requests. Every body passes
 * through jsonReply, which sets Content-Type and a Content-Length taken from the body, and either
 * asks the client to close or marks the reply no-store. The status and gateway bodies are built
 * with nlohmann's ordered JSON, so keys keep insertion order. A JSON failure while building them
 * falls back to a fixed text instead of escaping.
 */
#include "proxy/ProxyResponses.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace meterly::proxy {

namespace {

using Json = nlohmann::ordered_json;

// Used whenever the status document cannot be built; it states only that no usage data is
// available.
constexpr std::string_view statusFallback = R"({"available":false})";
constexpr std::string_view badRequestBody =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Meterly proxy: malformed HTTP request"}})";
constexpr std::string_view misdirectedBody =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Meterly proxy: the Host header does not name this proxy"}})";
constexpr std::string_view forbiddenBody =
    R"({"type":"error","error":{"type":"permission_error","message":"Meterly proxy: requests from web pages are refused"}})";
constexpr std::string_view notImplementedBody =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Meterly proxy: transfer codings other than chunked are not supported"}})";
constexpr std::string_view tunnelBody =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"Meterly proxy: CONNECT is not supported"}})";
constexpr std::string_view gatewayFallback =
    R"({"type":"error","error":{"type":"api_error","message":"Meterly proxy: upstream unreachable"}})";

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

CannedResponse jsonReply(std::int64_t code, std::string reason, std::string_view body,
                         bool closes) {
    HTTPHeaders headers;
    headers.append("Content-Type", "application/json");
    // The length is counted in bytes of the body, which bytesOf copies byte for byte, so it
    // matches what is sent.
    headers.append("Content-Length", std::to_string(body.size()));
    // Error replies close the connection; the status reply, the only caller here passing false,
    // keeps it open and is marked no-store instead.
    if (closes) {
        headers.append("Connection", "close");
    } else {
        headers.append("Cache-Control", "no-store");
    }
    return {HTTPResponseHead("HTTP/1.1", code, std::move(reason), std::move(headers)),
            bytesOf(body)};
}

// A number JSON can hold; the document is abandoned for the fallback otherwise.
struct Unrepresentable {};

// NaN or infinity is not a valid JSON number, so such a value abandons the whole document:
// Unrepresentable is caught in statusDocument, which then returns the fallback.
double finite(double value) {
    if (!std::isfinite(value)) {
        throw Unrepresentable{};
    }
    return value;
}

Json windowObject(const core::LimitWindow& window) {
    Json object = Json::object();
    object["status"] = window.status;
    object["utilization"] = finite(window.utilization);
    object["resetAt"] = finite(window.resetAt);
    return object;
}

} // namespace

// Content-Length 0 tells the client the reply has no body; the router sends only HEAD on the
// health path here.
HTTPResponseHead ProxyResponses::healthCheck() {
    HTTPHeaders headers;
    headers.append("Content-Length", "0");
    headers.append("Cache-Control", "no-store");
    return HTTPResponseHead("HTTP/1.1", 200, "OK", std::move(headers));
}

std::string ProxyResponses::statusDocument(const std::optional<core::UsageSnapshot>& snapshot,
                                           std::int64_t requestsSeen,
                                           std::optional<core::Date> lastRequestAt) {
    try {
        Json document = Json::object();
        // "available" comes first and mirrors whether a snapshot exists; the fields below appear
        // only when set, so an absent window is missing rather than null.
        document["available"] = snapshot.has_value();
        document["requestsSeen"] = requestsSeen;
        if (lastRequestAt) {
            document["lastRequestAt"] = finite(*lastRequestAt);
        }
        if (snapshot) {
            document["capturedAt"] = finite(snapshot->capturedAt);
            if (snapshot->representativeClaim) {
                document["representativeClaim"] = *snapshot->representativeClaim;
            }
            if (snapshot->overageStatus) {
                document["overageStatus"] = *snapshot->overageStatus;
            }
            if (snapshot->fiveHour) {
                document["fiveHour"] = windowObject(*snapshot->fiveHour);
            }
            if (snapshot->sevenDay) {
                document["sevenDay"] = windowObject(*snapshot->sevenDay);
            }
        }
        // Texts that are not valid UTF-8 make dump() throw.
        return document.dump();
    } catch (const Unrepresentable&) {
        // A number JSON cannot hold: the fixed document below says as much as can be said.
    } catch (const Json::exception&) {
        // Text that is not UTF-8: the same.
    }
    // Reached only through one of the two catches above.
    return std::string(statusFallback);
}

CannedResponse ProxyResponses::status(const std::optional<core::UsageSnapshot>& snapshot,
                                      std::int64_t requestsSeen,
                                      std::optional<core::Date> lastRequestAt) {
    return jsonReply(200, "OK", statusDocument(snapshot, requestsSeen, lastRequestAt), false);
}

CannedResponse ProxyResponses::badRequest(ProxyFailure) {
    return jsonReply(400, "Bad Request", badRequestBody, true);
}

CannedResponse ProxyResponses::refusal(RequestRefusal refusal) {
    switch (refusal) {
    // A missing Host and an unusable target share the generic 400 below with malformed requests.
    case RequestRefusal::missingHost:
        break;
    case RequestRefusal::foreignHost:
        return jsonReply(421, "Misdirected Request", misdirectedBody, true);
    case RequestRefusal::fromWebPage:
        return jsonReply(403, "Forbidden", forbiddenBody, true);
    case RequestRefusal::unsupportedCoding:
        return jsonReply(501, "Not Implemented", notImplementedBody, true);
    case RequestRefusal::tunnel:
        return jsonReply(501, "Not Implemented", tunnelBody, true);
    case RequestRefusal::unusableTarget:
        break;
    }
    return jsonReply(400, "Bad Request", badRequestBody, true);
}

CannedResponse ProxyResponses::gatewayError(ProxyFailure failure, std::string_view upstreamHost) {
    std::string body;
    try {
        std::string message = "Meterly proxy could not reach ";
        message += upstreamHost;
        message += " (";
        message += failure.explanation();
        message += "). ";
        // These texts and the failure explanations are fixed ASCII; only the upstream host name
        // could hold bytes that make dump() throw.
        message += "Claude Code traffic is not being forwarded. Check that you are online, ";
        message += "or run `scripts/uninstall.sh` to remove ANTHROPIC_BASE_URL and go direct.";
        Json error = Json::object();
        error["type"] = "api_error";
        error["message"] = std::move(message);
        Json document = Json::object();
        document["type"] = "error";
        document["error"] = std::move(error);
        body = document.dump();
    } catch (const Json::exception&) {
        // The fallback names no host, so it stays valid whatever the host string held.
        body = gatewayFallback;
    }
    // Only a timeout maps to 504; every other failure, including a refused connection or a DNS
    // failure, gives 502.
    bool timedOut = failure == ProxyFailure::timedOut;
    return jsonReply(timedOut ? 504 : 502, timedOut ? "Gateway Timeout" : "Bad Gateway", body,
                     true);
}

} // namespace meterly::proxy
