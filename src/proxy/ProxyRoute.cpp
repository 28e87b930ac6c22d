/*
 * Decides for each request whether the proxy answers it itself (health check, status) or forwards
 * it upstream.
 */
#include "proxy/ProxyRoute.hpp"

#include <string>

namespace meterly::proxy {

ProxyRoute route(const HTTPRequestHead& head) {
    // Methods are case-sensitive: "head" is not HEAD.
    const std::string_view method = head.method();
    std::string_view path = head.path();
    // Only HEAD on the health path and GET on the status path are answered locally; any other
    // method on those paths is forwarded.
    if (method == "HEAD" && path == healthCheckPath) {
        return ProxyRoute::healthCheck;
    }
    if (method == "GET" && path == statusPath) {
        return ProxyRoute::status;
    }
    return ProxyRoute::forward;
}

ProxyRoute route(std::string_view method, std::string_view target) {
    return route(HTTPRequestHead(std::string(method), std::string(target), "HTTP/1.1", {}));
}

} // namespace meterly::proxy
