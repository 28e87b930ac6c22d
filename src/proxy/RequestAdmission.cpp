/*
 * Decides, from one pass over a parsed head, whether the request is served, and derives the
 * origin-form target the upstream gets. of() runs its refusal checks in a fixed order and keeps
 * only the first that fails; originForm() and of() both rely on namesProxy() to tell the proxy's
 * own loopback authority from any other.
 */
#include "proxy/RequestAdmission.hpp"

#include "proxy/BodyFraming.hpp"
#include "proxy/HeaderText.hpp"

#include <charconv>

namespace meterly::proxy {

namespace {

// Either field marks the request as one a browser sent; its value is never looked at.
bool isBrowserField(std::string_view name) {
    return text::namesMatch(name, "origin") || text::namesMatch(name, "sec-fetch-site");
}

} // namespace

bool RequestAdmission::namesProxy(std::string_view host, std::uint16_t port) {
    std::string_view name = host;
    std::string_view portText;
    // An IPv6 literal holds colons of its own, so the port's colon is sought only after the
    // closing bracket: "[::1]:8787" splits into "[::1]" and "8787".
    const auto colon = host.starts_with('[') ? host.find(':', host.find(']')) : host.find(':');
    if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
    }
    if (name != "127.0.0.1" && name != "[::1]" && !text::equalsLowerASCII(name, "localhost")) {
        return false;
    }
    // No port means the default HTTP port, so a bare "localhost" names the proxy only when it
    // listens on 80.
    if (colon == std::string_view::npos) {
        return port == 80;
    }
    // The port is written out and compared as text, so port 8787 matches "8787" but not "08787";
    // eight bytes hold any 16-bit value.
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, port);
    return error == std::errc{} &&
           portText == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

std::optional<RequestRefusal> RequestAdmission::originForm(std::string_view target,
                                                           std::uint16_t port,
                                                           std::string_view& origin) {
    // Set before any return, so a refused target still leaves the whole target here.
    origin = target;
    if (target.starts_with('/')) {
        return std::nullopt;
    }
    // An upstream takes the authority of an absolute-form target over its Host field, so that
    // such a target passed on would reach a host the proxy never admitted.
    const auto schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos) {
        if (target == "*") {
            return RequestRefusal::unusableTarget;
        }
        return namesProxy(target, port) ? RequestRefusal::unusableTarget
                                        : RequestRefusal::foreignHost;
    }
    const std::string_view rest = target.substr(schemeEnd + 3);
    const auto pathStart = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, pathStart);
    if (!text::equalsLowerASCII(target.substr(0, schemeEnd), "http") ||
        authority.find('@') != std::string_view::npos || !namesProxy(authority, port)) {
        return RequestRefusal::foreignHost;
    }
    if (pathStart == std::string_view::npos) {
        origin = "/";
        return std::nullopt;
    }
    if (rest[pathStart] == '?') {
        // A query without a path: rare enough to refuse rather than to write a target afresh.
        return RequestRefusal::unusableTarget;
    }
    origin = rest.substr(pathStart);
    return std::nullopt;
}

RequestAdmission RequestAdmission::of(const HTTPRequestHead& head, std::uint16_t port) {
    RequestAdmission admission;
    std::optional<std::string_view> host;
    bool repeatedHost = false;
    bool fromWebPage = false;
    bool hasLength = false;
    bool hasCoding = false;
    for (const auto& field : head.headers().fields()) {
        switch (field.known().kind()) {
        case KnownHeaderName::Kind::host:
            repeatedHost = repeatedHost || host.has_value();
            host = field.value();
            break;
        case KnownHeaderName::Kind::contentLength:
            hasLength = true;
            break;
        case KnownHeaderName::Kind::transferEncoding:
            hasCoding = true;
            break;
        case KnownHeaderName::Kind::other:
            fromWebPage = fromWebPage || isBrowserField(field.name());
            break;
        default:
            break;
        }
    }
    // Called before the checks, so upstreamTarget is set even on a refused request.
    const auto targetRefusal = originForm(head.target(), port, admission.upstreamTarget);
    // Only the first failing check counts: a CONNECT without Host is refused as tunnel, not
    // missingHost.
    if (head.method() == "CONNECT") {
        admission.refusal = RequestRefusal::tunnel;
    } else if (!host || repeatedHost) {
        admission.refusal = RequestRefusal::missingHost;
    } else if (targetRefusal) {
        admission.refusal = targetRefusal;
    } else if (!namesProxy(*host, port)) {
        admission.refusal = RequestRefusal::foreignHost;
    } else if (fromWebPage) {
        admission.refusal = RequestRefusal::fromWebPage;
    } else if (hasCoding && BodyFraming::transferCodings(head.headers()) ==
                                BodyFraming::Codings::chunkedAfterOthers) {
        admission.refusal = RequestRefusal::unsupportedCoding;
    }
    admission.closeAfterResponse = hasLength && hasCoding;
    return admission;
}

} // namespace meterly::proxy
