/*
 * Keeps the app's update status, download progress and install outcome as observables on the main
 * executor, and moves one offered release from feed check to download to bundle swap. A check
 * stores its date first, then asks the backend; the answer becomes an offer only when isNewer
 * finds it later than the running version and, for unattended checks, the rollout gate is open for
 * this installation's stored bucket. A download is numbered by downloadGeneration_, so that only
 * the newest one's progress and result land, and readyInfo_ records which release the ready image
 * belongs to. install hands the swap to the blocking worker, and every callback first checks the
 * alive_ token so that nothing runs against a destroyed state.
 */
#include "update/UpdateState.hpp"

#include "core/FailureMessage.hpp"
#include "update/RolloutGate.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace meterly::update {

namespace {

// Every early return goes through here, so callers may pass an empty Done.
void finish(const UpdateState::Done& done) {
    if (done) {
        done();
    }
}

// A piece of a version: an optional sign and one or more ASCII digits, fitting 64 bits.
std::optional<std::int64_t> versionNumber(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return std::nullopt;
    }
    // A negative piece may reach one more than the positive maximum, 9223372036854775808, so that
    // the lowest int64 value still parses.
    const std::uint64_t limit = negative
                                    ? std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1
                                    : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow check before multiplying: with the positive limit and "9223372036854775808",
        // value 922337203685477580 is above (limit - 8) / 10 = 922337203685477579, so the piece is
        // rejected; a last digit of 7 passes.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        // Negating value - 1 and then subtracting 1 reaches INT64_MIN without negating 2^63; "-0"
        // gives 0.
        return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
    }
    return static_cast<std::int64_t>(value);
}

std::vector<std::int64_t> versionNumbers(std::string_view text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The <= visits the piece after the last dot. Empty and non-numeric pieces are skipped, and
    // later ones move up: "1.x.3" gives [1, 3], and "1..2" gives [1, 2].
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        auto piece = text.substr(start, end - start);
        if (!piece.empty()) {
            if (auto number = versionNumber(piece)) {
                numbers.push_back(*number);
            }
        }
        start = end + 1;
    }
    return numbers;
}

} // namespace

// Without a supplied newBucket, RolloutGate::newBucket draws the bucket.
UpdateState::UpdateState(state::MainExecutor& main, state::UpdateCheckStore& defaults,
                         core::Clock now, Collaborators collaborators)
    : main_(main), defaults_(defaults), now_(std::move(now)),
      backend_(std::move(collaborators.backend)), downloader_(std::move(collaborators.downloader)),
      installer_(std::move(collaborators.installer)),
      currentVersion_(std::move(collaborators.currentVersion)),
      bundlePath_(std::move(collaborators.bundlePath)),
      bundleID_(std::move(collaborators.bundleID)),
      newBucket_(collaborators.newBucket ? std::move(collaborators.newBucket)
                                         : std::function<double()>(RolloutGate::newBucket)),
      installWorker_(main) {}

UpdateState::~UpdateState() = default;

std::optional<core::Date> UpdateState::lastCheckedAt() const {
    auto date = state::preferenceAs<state::PreferenceDate>(defaults_.object(lastCheckedKey));
    if (!date) {
        return std::nullopt;
    }
    return date->secondsSince1970;
}

// The first draw is stored, so every later unattended check uses the same bucket and the rollout
// decision stays stable across launches.
double UpdateState::rolloutBucket() {
    if (auto stored = state::preferenceAs<double>(defaults_.object(rolloutBucketKey))) {
        return *stored;
    }
    const double bucket = newBucket_();
    defaults_.set(state::PreferenceValue(bucket), rolloutBucketKey);
    return bucket;
}

void UpdateState::checkIfDue(Done done) {
    // With no stored date the check runs. With last at 1000 and now at 10000, the 9000 seconds are
    // under 14400, so it is skipped.
    if (auto last = lastCheckedAt(); last && now_() - *last < checkSpacing) {
        finish(done);
        return;
    }
    performCheck(false, std::move(done));
}

void UpdateState::checkNow(Done done) {
    // Only checkNow sets isChecking_; the wrapped done clears it before the caller's done runs.
    if (isChecking_.get()) {
        finish(done);
        return;
    }
    isChecking_.set(true);
    performCheck(true, [this, done = std::move(done)] {
        isChecking_.set(false);
        finish(done);
    });
}

void UpdateState::performCheck(bool userAsked, Done done) {
    // Stored before the feed is asked: a check that fails still counts for the spacing.
    defaults_.set(state::PreferenceValue(state::PreferenceDate{now_()}), lastCheckedKey);
    // If the state was destroyed, the result is dropped and done is not called.
    backend_->fetchLatest([this, alive = std::weak_ptr<bool>(alive_), userAsked,
                           done = std::move(done)](state::Outcome<UpdateInfo> outcome) {
        if (alive.expired()) {
            return;
        }
        // A failed check leaves the status as it was; only a check the user asked for says it
        // failed, so that the settings window does not call the app up to date.
        if (userAsked) {
            lastUserCheckFailed_.set(!outcome.ok());
        } else if (outcome.ok()) {
            lastUserCheckFailed_.set(false);
        }
        if (outcome.ok()) {
            const auto& info = outcome.get();
            // Without a known running version, every answer counts as up to date.
            if (!currentVersion_ || !isNewer(info.latestVersion, *currentVersion_)) {
                status_.set(UpdateStatus::upToDate());
            } else if (userAsked) {
                status_.set(UpdateStatus::updateAvailable(info));
            } else {
                const double bucket = rolloutBucket();
                status_.set(RolloutGate::isOpen(info, bucket, now_())
                                ? UpdateStatus::updateAvailable(info)
                                : UpdateStatus::upToDate());
            }
        }
        finish(done);
    });
}

void UpdateState::startDownload(Done done) {
    const auto kind = download_->kind();
    if (!status_->isUpdateAvailable() || kind == DownloadState::Kind::downloading ||
        kind == DownloadState::Kind::installing) {
        finish(done);
        return;
    }
    const UpdateInfo info = *status_->offered();
    // A new number makes results of earlier downloads stale. Clearing readyInfo_ keeps install
    // from pairing a new image with the old release.
    const auto generation = ++downloadGeneration_;
    readyInfo_.reset();
    download_.set(DownloadState::downloading(0));

    std::weak_ptr<bool> alive = alive_;
    auto progress = [this, &main = main_, alive, generation](double fraction) {
        // Called on the downloader's thread: the value moves to the main executor first.
        main.post([this, alive, generation, fraction] {
            // A progress post that arrives after the result, or after a newer download began, is
            // dropped.
            if (alive.expired() || generation != downloadGeneration_ ||
                download_->kind() != DownloadState::Kind::downloading) {
                return;
            }
            download_.set(DownloadState::downloading(fraction));
        });
    };
    downloader_->download(info, std::move(progress),
                          [this, alive, generation, info,
                           done = std::move(done)](state::Outcome<std::filesystem::path> outcome) {
                              if (alive.expired()) {
                                  return;
                              }
                              // A stale result changes nothing, but its done still runs.
                              if (generation == downloadGeneration_) {
                                  if (outcome.ok()) {
                                      readyInfo_ = info;
                                      download_.set(DownloadState::ready(outcome.get()));
                                  } else {
                                      download_.set(
                                          DownloadState::failed(describe(outcome.error())));
                                  }
                              }
                              finish(done);
                          });
}

void UpdateState::updateNow(Done done) {
    startDownload([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
        if (alive.expired()) {
            return;
        }
        // Installs only when this download ended ready; a failure stays shown.
        if (download_->kind() == DownloadState::Kind::ready) {
            install(done);
        } else {
            finish(done);
        }
    });
}

void UpdateState::retryDownload(Done done) {
    if (download_->kind() == DownloadState::Kind::installing) {
        finish(done);
        return;
    }
    // Going to idle lifts startDownload's refusal of a running download; the new generation then
    // makes that download's result stale.
    download_.set(DownloadState::idle());
    startDownload(std::move(done));
}

void UpdateState::install(Done done) {
    // A check since the download may have found the app up to date, or another release.
    if (download_->kind() != DownloadState::Kind::ready || !readyInfo_ ||
        status_->offered() != readyInfo_) {
        finish(done);
        return;
    }
    // Without a bundle path or identifier there is nothing to replace, so this ends as a failure
    // with a fixed message.
    if (!bundlePath_ || !bundleID_) {
        download_.set(DownloadState::failed(std::string(notInBundleMessage)));
        finish(done);
        return;
    }
    const auto image = download_->image();
    // Set before the worker starts, because the running bundle may be moved at any moment from
    // here on.
    bundleReplaced_ = true;
    download_.set(DownloadState::installing());
    // The work captures a copy of the installer pointer and plain values only, so it touches no
    // member of this state off the main executor.
    installWorker_.run(
        [installer = installer_, image, bundle = *bundlePath_, bundleID = *bundleID_,
         info = *readyInfo_] { return installer->install(image, bundle, bundleID, info); },
        [this, alive = std::weak_ptr<bool>(alive_),
         done = std::move(done)](state::Outcome<std::filesystem::path> outcome) {
            if (alive.expired()) {
                return;
            }
            // Once an install has succeeded, a later failure keeps bundleReplaced_ true, since the
            // bundle was already replaced.
            installedOnce_ = installedOnce_ || outcome.ok();
            bundleReplaced_ = installedOnce_;
            download_.set(outcome.ok() ? DownloadState::installed()
                                       : DownloadState::failed(describe(outcome.error())));
            finish(done);
        });
}

std::string UpdateState::describe(std::exception_ptr error) {
    return core::FailureMessage::of(error, "update itself");
}

bool UpdateState::isNewer(std::string_view candidate, std::string_view current) {
    const auto a = versionNumbers(candidate);
    const auto b = versionNumbers(current);
    // The shorter list is padded with zeros: "1.2" against "1.2.0" is not newer, and "1.10"
    // against "1.9" is, since 10 > 9.
    const auto places = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < places; ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace meterly::update
