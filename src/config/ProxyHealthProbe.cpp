/*
 * Checks whether the proxy answers over HTTP on the given host and port. answersOnce makes one
 * HEAD request for the health path with a two-second limit and counts only a 2xx reply. isHealthy
 * repeats that up to attempts_ times, with the injected sleeper between tries.
 */
#include "config/ProxyHealthProbe.hpp"

#include "net/CurlHandle.hpp"

#include <chrono>
#include <cmath>
#include <curl/curl.h>
#include <memory>
#include <thread>

namespace meterly::config {

namespace {

constexpr long requestTimeoutMilliseconds = 2000;

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

void sleepOnMonotonicClock(core::Seconds seconds) {
    if (seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

} // namespace

// Fewer than one attempt is raised to one, and a null sleeper is replaced by a real sleep.
ProxyHealthProbe::ProxyHealthProbe(std::uint16_t port, std::string host, int attempts,
                                   core::Seconds interval, Sleeper sleep)
    : port_(port), host_(std::move(host)), attempts_(attempts < 1 ? 1 : attempts),
      interval_(interval), sleep_(sleep ? std::move(sleep) : Sleeper(sleepOnMonotonicClock)) {}

std::string ProxyHealthProbe::url() const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(healthCheckPath);
}

int ProxyHealthProbe::budgetSeconds() const {
    // For example, 20 attempts of 0.5 s give 10. 3 × 0.2 rounds to 1, and any total below 1 is
    // reported as 1.
    double total = std::round(interval_ * attempts_);
    return total < 1 ? 1 : static_cast<int>(total);
}

bool ProxyHealthProbe::answersOnce() const {
    const auto curl = net::makeCurlHandle(url(), net::CurlTarget::thisMachine);
    if (!curl) {
        return false;
    }
    CURL* handle = curl.get();
    // NOBODY sends a HEAD request. Any body that arrives is swallowed by discardBody, which
    // accepts every byte so curl does not abort the transfer.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, requestTimeoutMilliseconds);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardBody);
    if (curl_easy_perform(handle) != CURLE_OK) {
        return false;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

bool ProxyHealthProbe::isHealthy() const {
    // The sleeper runs only between tries, so 20 attempts wait through 19 intervals.
    for (int attempt = 1; attempt <= attempts_; ++attempt) {
        if (answersOnce()) {
            return true;
        }
        if (attempt < attempts_) {
            sleep_(interval_);
        }
    }
    return false;
}

} // namespace meterly::config
