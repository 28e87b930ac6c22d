/*
 * Maps each refusal to the short text its log line shows. The switch names every enumerator, so
 * the closing "refused" is reached only by a value outside them.
 */
#include "proxy/RequestRefusal.hpp"

namespace meterly::proxy {

std::string_view explanation(RequestRefusal refusal) {
    switch (refusal) {
    case RequestRefusal::missingHost:
        return "no single Host field";
    case RequestRefusal::foreignHost:
        return "Host names another server";
    case RequestRefusal::fromWebPage:
        return "request from a web page";
    case RequestRefusal::unsupportedCoding:
        return "transfer coding other than chunked";
    case RequestRefusal::tunnel:
        return "CONNECT is not supported";
    case RequestRefusal::unusableTarget:
        return "request target names no path";
    }
    return "refused";
}

} // namespace meterly::proxy
