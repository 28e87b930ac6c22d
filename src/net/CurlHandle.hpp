#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

namespace meterly::net {

// Where a transfer goes, which decides whether a proxy named in the environment (http_proxy,
// https_proxy, ALL_PROXY) may stand between.
enum class CurlTarget {
    // The relay on this machine: never through a proxy.
    thisMachine,
    // A host on the network: through the environment's proxy, if any, unless the host is a
    // loopback name or address.
    network,
};

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// An easy handle for `url` with the rules every transfer of this program keeps: libcurl set up
// first (CurlGlobal); http and https only, redirects included; no signals, since transfers run on
// worker threads; a proxy from the environment never for a loopback host, and not at all for
// `thisMachine`; a cancelled transfer does not wait for a host name lookup to end. The caller
// adds what belongs to its own transfer (redirects followed, time limits, callbacks). Null when
// libcurl cannot make a handle. `url` is copied by libcurl.
CurlHandle makeCurlHandle(const std::string& url, CurlTarget target);

} // namespace meterly::net
