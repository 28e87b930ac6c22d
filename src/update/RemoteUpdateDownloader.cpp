/*
 * Downloads an update archive under a fixed name in a folder. It writes first to a hidden, locked
 * temporary file beside the destination and renames it into place only once its SHA-256 matches
 * the expected digest. A file already at the destination with the right digest is returned without
 * any request; otherwise stale partial files are cleared first. Progress is thinned before it
 * reaches the caller. The transfer goes through URLTransfer with a cancellation that the
 * destructor triggers.
 */
#include "update/RemoteUpdateDownloader.hpp"

#include "core/FileDescriptor.hpp"
#include "core/RetryOnInterrupt.hpp"
#include "update/Leftovers.hpp"
#include "update/SHA256Digest.hpp"
#include "update/UpdateDownloadError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace meterly::update {

namespace {

// A partly written download beside its destination, removed unless it is kept.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& destination) {
        std::error_code ignored;
        // Errors are ignored here; if the folder is still missing, mkostemp below fails and
        // reports it.
        std::filesystem::create_directories(destination.parent_path(), ignored);
        // For Meterly-1.2.tar.gz this gives .Meterly-1.2.tar.gz.part-XXXXXX. mkostemp replaces the
        // six X's in place, which is exactly the shape isPartialName accepts.
        std::string pattern =
            (destination.parent_path() / ("." + destination.filename().string() + ".part-XXXXXX"))
                .string();
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a file in " +
                                        destination.parent_path().string());
        }
        fd_ = fd;
        path_ = pattern;
        // Held while this download writes it; a killed download's partial file is free.
        Leftovers::claim(fd_);
    }
    ~PartialFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // When anything throws before moveTo, kept_ stays false, so the partial file is deleted
        // during unwinding.
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }

    void write(const char* data, std::size_t size) {
        while (size > 0) {
            // write may store fewer bytes than asked, so the loop advances past what was written
            // until all of size is out.
            const ssize_t n = core::retryOnInterrupt([&] { return ::write(fd_, data, size); });
            if (n < 0) {
                throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Flushes the file and renames it over `destination` in one step.
    void moveTo(const std::filesystem::path& destination) {
        // Data reaches the disk before the name changes, so the destination never names a
        // half-written file. fd_ becomes -1 before close's result is checked, so the destructor
        // never closes it again.
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0 ||
            ::rename(path_.c_str(), destination.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot move the download to " + destination.string());
        }
        kept_ = true;
    }

private:
    int fd_ = -1;
    std::string path_;
    bool kept_ = false;
};

} // namespace

RemoteUpdateDownloader::RemoteUpdateDownloader(state::MainExecutor& main,
                                               std::filesystem::path directory,
                                               URLTransfer::Options options)
    : directory_(std::move(directory)), options_(std::move(options)), worker_(main) {
    // Zero, meaning no cap was given, and anything above maxImageSize both become maxImageSize.
    if (options_.maxBytes == 0 || options_.maxBytes > maxImageSize) {
        options_.maxBytes = maxImageSize;
    }
}

RemoteUpdateDownloader::~RemoteUpdateDownloader() {
    // Ends a running transfer first, so worker_, destroyed after this body, does not wait on the
    // network.
    cancellation_.cancel();
}

std::string RemoteUpdateDownloader::filename(std::string_view version) {
    std::string kept;
    for (char c : version) {
        // Only digits and full stops survive, at most 16 of them: "v1.2.3-beta" gives
        // Meterly-1.2.3.tar.gz. No path separator can survive, so the name stays one component of
        // the folder.
        if ((c >= '0' && c <= '9') || c == '.') {
            kept.push_back(c);
            if (kept.size() == 16) {
                break;
            }
        }
    }
    if (kept.empty()) {
        kept = "update";
    }
    return "Meterly-" + kept + ".tar.gz";
}

bool RemoteUpdateDownloader::isPartialName(std::string_view name) {
    static constexpr std::string_view marker = ".tar.gz.part-";
    // rfind takes the last marker, and the name must end exactly six characters after it. For
    // example, .Meterly-1.2.tar.gz.part-a1B2c3 matches, while Meterly-1.2.tar.gz does not.
    const auto at = name.rfind(marker);
    return name.starts_with(".Meterly-") && at != std::string_view::npos &&
           name.size() == at + marker.size() + 6;
}

void RemoteUpdateDownloader::removeLeftovers(const std::filesystem::path& directory) {
    Leftovers::remove(directory, isPartialName);
}

void RemoteUpdateDownloader::download(const UpdateInfo& info, Progress onProgress, Done done) {
    // The job captures `this`, so it relies on the destructor cancelling it and on worker_ being
    // destroyed first.
    worker_.run(
        [this, info, onProgress = std::move(onProgress)] { return downloadNow(info, onProgress); },
        std::move(done));
}

std::filesystem::path RemoteUpdateDownloader::downloadNow(const UpdateInfo& info,
                                                          const Progress& onProgress) const {
    // A missing or malformed digest normalises to empty and is refused before the folder or the
    // network is touched.
    const std::string expected = SHA256Digest::normalised(info.sha256.value_or(""));
    if (expected.empty()) {
        throw UpdateDownloadError(UpdateDownloadError::Kind::digestMissing);
    }
    const auto destination = directory_ / filename(info.latestVersion);
    // A transfer reports the same count many times over; only a fraction that moved on, by at
    // least half a per cent or to the end, is passed on.
    double last = -1;
    auto report = [&onProgress, &last](double fraction) {
        // last starts at -1, so the first report always passes. After 0.300, a report of 0.303 is
        // dropped and 0.305 passed on. 1.0 passes exactly once, even right after 0.998.
        if (onProgress && (fraction >= last + 0.005 || (fraction == 1.0 && last < 1.0))) {
            last = fraction;
            onProgress(fraction);
        }
    };

    try {
        // A matching earlier download is reused. One that differs is replaced later by the rename
        // over it.
        if (SHA256Digest::ofFile(destination) == expected) {
            report(1);
            return destination;
        }
    } catch (const std::system_error&) {
        // Missing or unreadable: downloaded afresh below, over it.
    }

    removeLeftovers(directory_);
    PartialFile partial(destination);
    const long status = URLTransfer::get(
        info.downloadURL, options_,
        [&partial](const char* data, std::size_t size) { partial.write(data, size); },
        [&report](std::uint64_t received, std::uint64_t expectedTotal) {
            // When the server gives no size, no fraction is reported until the final report(1).
            if (expectedTotal > 0) {
                // min holds the fraction at 1 when more arrives than the server announced.
                report(std::min(1.0, static_cast<double>(received) /
                                         static_cast<double>(expectedTotal)));
            }
        },
        &cancellation_);
    // Any final status other than 200, after redirects, counts as unreachable; the partial file is
    // then removed during unwinding.
    if (status != 200) {
        throw UpdateDownloadError(UpdateDownloadError::Kind::unreachable);
    }
    // The digest is read back from the written file itself; ofDescriptor rewinds the descriptor
    // first.
    if (SHA256Digest::ofDescriptor(partial.fd()) != expected) {
        throw UpdateDownloadError(UpdateDownloadError::Kind::digestMismatch);
    }
    partial.moveTo(destination);
    report(1);
    return destination;
}

} // namespace meterly::update
