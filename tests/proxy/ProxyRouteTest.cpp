/*
 * Checks that route() sends HEAD on /api/hello to the health check and GET on /__meterly/status to
 * the status reply. In both, a query or fragment may follow the path, but the method and path must
 * match exactly; case changes, a trailing slash, another method or an empty target all forward.
 */
#include "proxy/ProxyRoute.hpp"

#include <gtest/gtest.h>

using namespace meterly::proxy;

TEST(ProxyRouteTest, RoutesByMethodAndExactPath) {
    struct Case {
        const char* method;
        const char* target;
        ProxyRoute route;
    };
    const Case cases[] = {
        {"HEAD", "/api/hello", ProxyRoute::healthCheck},
        {"HEAD", "/api/hello?probe=1", ProxyRoute::healthCheck},
        {"HEAD", "/api/hello#x", ProxyRoute::healthCheck},
        // Methods are case-sensitive.
        {"head", "/api/hello", ProxyRoute::forward},
        {"HeAd", "/api/hello", ProxyRoute::forward},
        {"get", "/__meterly/status", ProxyRoute::forward},
        {"GET", "/api/hello", ProxyRoute::forward},
        {"HEAD", "/api/hello/", ProxyRoute::forward},
        {"HEAD", "/API/hello", ProxyRoute::forward},
        {"GET", "/__meterly/status", ProxyRoute::status},
        {"GET", "/__meterly/status?x=1", ProxyRoute::status},
        {"POST", "/__meterly/status", ProxyRoute::forward},
        {"HEAD", "/__meterly/status", ProxyRoute::forward},
        {"GET", "/__meterly/status/", ProxyRoute::forward},
        {"POST", "/v1/messages", ProxyRoute::forward},
        {"GET", "", ProxyRoute::forward},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route(c.method, c.target), c.route) << c.method << ' ' << c.target;
    }
    // The request-head overload decides from method and target alone, so the HTTP/1.0 version and
    // the Host field here make no difference.
    HTTPRequestHead withHeaders("HEAD", "/api/hello", "HTTP/1.0", {{"Host", "elsewhere"}});
    EXPECT_EQ(route(withHeaders), ProxyRoute::healthCheck) << "headers and version play no part";
}
