/*
 * Performs one HTTP GET with libcurl, streaming the body to the caller's sink while enforcing a
 * byte cap, an idle time-out and cancellation. The write and progress callbacks share a Context
 * that lives on get's stack. Neither lets an exception or an oversized body through: each records
 * the problem and returns a value that makes libcurl abort. Multi drives the easy handle on a
 * multi handle of its own, so that a cancellation can cut the network wait short. get then maps
 * the outcome, checked in a fixed order, to a status or a TransferError.
 */
#include "update/URLTransfer.hpp"

#include "net/CurlHandle.hpp"

#include <cmath>
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <optional>

namespace meterly::update {

namespace {

// Its references point at get's arguments, so it is only valid during that call.
struct Context {
    const URLTransfer::Options& options;
    const URLTransfer::Sink& sink;
    const URLTransfer::Progress& progress;
    const TransferCancellation* cancellation;
    std::uint64_t received = 0;
    bool tooLarge = false;
    std::exception_ptr error;
};

bool cancelled(const Context& context) {
    return context.cancellation != nullptr && context.cancellation->isCancelled();
}

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto& context = *static_cast<Context*>(user);
    const std::size_t bytes = size * count;
    // Checked before the sink is called, so the sink never gets bytes past maxBytes. With a
    // 10-byte cap, 8 bytes received and a 4-byte piece, the piece is refused. A return value other
    // than `bytes` makes libcurl stop with a write error.
    if (context.received + bytes > context.options.maxBytes) {
        context.tooLarge = true;
        return 0;
    }
    context.received += bytes;
    try {
        context.sink(data, bytes);
    } catch (...) {
        // No exception may cross libcurl's C frames: kept, and rethrown once the transfer ends.
        context.error = std::current_exception();
        return 0;
    }
    return bytes;
}

// Also the transfer's way out: returning nonzero aborts it, which a cancellation does.
int reportProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
    auto& context = *static_cast<Context*>(user);
    if (cancelled(context)) {
        return 1;
    }
    // received > 0 skips the reports that come before any body arrives.
    if (context.progress && received > 0) {
        try {
            context.progress(static_cast<std::uint64_t>(received),
                             expected > 0 ? static_cast<std::uint64_t>(expected) : 0);
        } catch (...) {
            // As in receive(): kept for after the transfer, never thrown through libcurl.
            context.error = std::current_exception();
            return 1;
        }
    }
    return 0;
}

std::string megabytes(std::uint64_t bytes) {
    // Whole MiB, rounded down; the 512 MiB cap reads "512 MiB".
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// The easy handle run on a multi handle of its own, so that the wait for the network can be woken
// by a cancellation instead of lasting until the next progress report.
class Multi {
public:
    Multi(CURL* easy, TransferCancellation* cancellation)
        : multi_(curl_multi_init()), easy_(easy), cancellation_(cancellation) {
        if (multi_ == nullptr) {
            throw TransferError(TransferError::Kind::transport, "cannot start a transfer");
        }
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            curl_multi_cleanup(multi_);
            throw TransferError(TransferError::Kind::transport, "cannot start a transfer");
        }
        // When attach returns false, perform reports a cancellation without running the transfer.
        // With no cancellation given, the transfer runs.
        attached_ = cancellation_ == nullptr || cancellation_->attach(multi_);
    }
    ~Multi() {
        // Detaches only what was attached, and does so before curl_multi_cleanup frees multi_.
        if (cancellation_ != nullptr && attached_) {
            cancellation_->detach();
        }
        curl_multi_remove_handle(multi_, easy_);
        curl_multi_cleanup(multi_);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    // Runs the transfer to its end; its result, or none when it was cancelled first.
    std::optional<CURLcode> perform() {
        if (!attached_) {
            return std::nullopt;
        }
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi_, &running) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (running == 0) {
                break;
            }
            // Checked between perform and poll, so a cancellation ends the loop without waiting
            // for a callback.
            if (cancellation_ != nullptr && cancellation_->isCancelled()) {
                return std::nullopt;
            }
            // Waits up to 1000 ms for activity. That bound means a cancellation is seen within
            // about a second even if nothing wakes the poll.
            if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
        }
        int left = 0;
        // The result comes from the multi handle's done message for this easy handle; with no such
        // message, the transfer counts as a failure.
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                return message->data.result;
            }
        }
        return CURLE_FAILED_INIT;
    }

private:
    CURLM* multi_;
    CURL* easy_;
    TransferCancellation* cancellation_;
    bool attached_ = false;
};

} // namespace

long URLTransfer::get(const std::string& url, const Options& options, const Sink& sink,
                      const Progress& progress, TransferCancellation* cancellation) {
    const auto curl = net::makeCurlHandle(url, net::CurlTarget::network);
    if (!curl) {
        throw TransferError(TransferError::Kind::transport, "cannot start a transfer");
    }
    Context context{options, sink, progress, cancellation, 0, false, nullptr};
    char message[CURL_ERROR_SIZE] = {};
    const long idleSeconds =
        std::max(1L, static_cast<long>(std::ceil(std::max(0.0, options.idleTimeout))));

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Fewer than one byte a second over the whole idle span ends the transfer.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // A body whose declared size is above the cap fails before it arrives; receive() still
    // enforces the cap when no size is declared.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    // Must be 0, or the transfer-info callback, which also carries the cancellation, never runs.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    if (options.certificateFile) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.certificateFile->c_str());
    }

    // Multi is a temporary, destroyed at the end of this statement, which detaches the easy
    // handle; `curl` still owns the handle for getinfo below.
    const auto result = Multi(handle, cancellation).perform();
    // A callback abort with no stored exception comes from reportProgress seeing the cancellation.
    // An abort with a stored exception is rethrown below instead.
    if (!result || (*result == CURLE_ABORTED_BY_CALLBACK && !context.error)) {
        throw TransferError(TransferError::Kind::cancelled, cancelledMessage);
    }
    if (context.error) {
        std::rethrow_exception(context.error);
    }
    // Checked before the generic failure, because receive's refusal also surfaces as a curl error.
    if (context.tooLarge || *result == CURLE_FILESIZE_EXCEEDED) {
        throw TransferError(TransferError::Kind::tooLarge, "The response is larger than the " +
                                                               megabytes(options.maxBytes) +
                                                               " allowed.");
    }
    if (*result != CURLE_OK) {
        // The error buffer is used when it has text; curl_easy_strerror is the fallback when it is
        // empty.
        std::string text = message[0] != '\0' ? message : curl_easy_strerror(*result);
        throw TransferError(TransferError::Kind::transport, text);
    }
    long status = 0;
    // The status of the last response, after redirects have been followed.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

URLTransfer::Options URLTransfer::options(core::Seconds idleTimeout, std::uint64_t maxBytes,
                                          const core::EnvironmentLookup& environment) {
    Options options;
    options.idleTimeout = idleTimeout;
    options.maxBytes = maxBytes;
    if (environment) {
        // An empty SSL_CERT_FILE counts as unset, leaving libcurl's default certificates.
        if (auto file = environment("SSL_CERT_FILE"); file && !file->empty()) {
            options.certificateFile = *file;
        }
    }
    return options;
}

} // namespace meterly::update
