#include "net/CurlHandle.hpp"

#include "net/CurlGlobal.hpp"

namespace meterly::net {

CurlHandle makeCurlHandle(const std::string& url, CurlTarget target) {
    CurlGlobal::initialise();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        return curl;
    }
    CURL* handle = curl.get();
    if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        return nullptr;
    }
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    if (target == CurlTarget::thisMachine) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    }
#if LIBCURL_VERSION_NUM >= 0x075700
    // A transfer cancelled while a name is still being looked up leaves the lookup's thread to end
    // on its own instead of waiting for the name server.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
    return curl;
}

} // namespace meterly::net
