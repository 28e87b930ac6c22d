/*
 * Keeps the app's preferences in memory and persists them to one JSON file from a writer thread.
 * The constructor reads and decodes the file into `values_` and starts the writer. set() updates
 * `values_` at once and queues the key in `pending_`, so only the latest change per key is kept.
 * writerLoop() takes the whole queue as a batch and applies it to the file as it is on disk, under
 * the lock file. A failed batch goes back into the queue, behind any newer change to the same key.
 * flush() and the destructor wait on the shared flags under `mutex_`; the save watch has its own
 * mutex.
 */
#include "state/DefaultsFile.hpp"

#include "config/FileOps.hpp"
#include "core/FileDescriptor.hpp"
#include "core/RetryOnInterrupt.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace meterly::state {
namespace {

using nlohmann::json;

// EDQUOT (quota exceeded) counts as a full disk too: either one makes writerLoop retry on its
// timer and gives saveProblem its "disk is full" sentence.
bool isFullDisk(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Doubles that JSON has no number for are written as texts.
json encodeDouble(double value) {
    if (std::isfinite(value)) {
        return value;
    }
    // Finite values stay JSON numbers; NaN becomes "nan" and the infinities "inf" and "-inf", the
    // only texts decodeDouble accepts back.
    if (std::isnan(value)) {
        return "nan";
    }
    return value > 0 ? "inf" : "-inf";
}

std::optional<double> decodeDouble(const json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    // Any other text, or any other JSON type, gives none, so the enclosing wrapper is not decoded.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "inf" || text == "-inf") {
            const double infinity = std::numeric_limits<double>::infinity();
            return text == "inf" ? infinity : -infinity;
        }
    }
    return std::nullopt;
}

json encode(const PreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                // A non-finite double is wrapped, e.g. {"double": "inf"}, so that it is not read
                // back as a text; a finite one such as 3.0 is dumped as 3.0, parsed back as a
                // float and stays a double.
                return std::isfinite(v) ? json(v) : json{{"double", encodeDouble(v)}};
            } else if constexpr (std::is_same_v<T, PreferenceDate>) {
                // Dates are always wrapped, even finite ones, so they come back as PreferenceDate
                // rather than as doubles.
                return json{{"date", encodeDouble(v.secondsSince1970)}};
            } else {
                return v;
            }
        },
        value);
}

// The stored value, or none for a shape this store does not write (left alone in the file).
std::optional<PreferenceValue> decode(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    // The parser gives non-negative integers this type, so 3 lands here and comes back as the
    // integer 3; only values above 9223372036854775807 become doubles, rounded.
    case json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return static_cast<double>(number);
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return value.get<std::string>();
    case json::value_t::object:
        // Only a one-key object with a decodable value is taken: {"date": 1, "x": 2} or {"double":
        // "abc"} gives none, and the key stays in the file, since write() touches only the batch's
        // keys.
        if (value.size() == 1 && value.contains("date")) {
            if (const auto seconds = decodeDouble(value["date"])) {
                return PreferenceDate{*seconds};
            }
        } else if (value.size() == 1 && value.contains("double")) {
            if (const auto number = decodeDouble(value["double"])) {
                return *number;
            }
        }
        return std::nullopt;
    // Null and arrays are not shapes this store writes.
    default:
        return std::nullopt;
    }
}

// The file as found: its object (empty when the file is missing), or why it is not one.
struct FileContents {
    json object = json::object();
    std::optional<std::string> corruption;
};

// Throws std::system_error when the file exists but cannot be read.
FileContents readFile(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = config::fileops::readAll(path);
    } catch (const std::system_error& error) {
        // A missing file is an empty object with no corruption; any other read error goes to the
        // caller.
        if (error.code() == std::errc::no_such_file_or_directory) {
            return {};
        }
        throw;
    }
    FileContents contents;
    try {
        contents.object = json::parse(bytes);
        // Valid JSON that is not an object, e.g. [1, 2], is treated as corrupt, with the reason
        // naming its type ("array").
        if (!contents.object.is_object()) {
            contents.corruption =
                std::string("it holds a JSON ") + contents.object.type_name() + ", not an object";
            contents.object = json::object();
        }
    } catch (const json::exception& error) {
        contents.corruption = error.what();
        contents.object = json::object();
    }
    return contents;
}

// An exclusive flock on "<file>.lock", held for the life of the object.
class FileLock {
public:
    // The lock file is created with mode 0600 if absent; flock blocks until any other holder lets
    // go.
    explicit FileLock(const std::filesystem::path& file)
        : fd_(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_.get() < 0) {
            throw std::system_error(errno, std::generic_category(), "open the lock file");
        }
        if (core::retryOnInterrupt([this] { return ::flock(fd_.get(), LOCK_EX); }) != 0) {
            throw std::system_error(errno, std::generic_category(), "lock");
        }
    }

private:
    core::FileDescriptor fd_; // closing it releases the lock
};

// Renames the corrupt file to a name of its own, never over an earlier one. Call under the lock.
bool moveAside(const std::filesystem::path& path, const std::string& reason,
               const DefaultsFile::Log& log) {
    // For two corrupt files in one second the names are base, then base-2, base-3 and so on up to
    // base-98; RENAME_NOREPLACE fails with EEXIST instead of replacing an earlier file.
    const std::string base = path.string() + ".corrupt-" + std::to_string(std::time(nullptr));
    std::string aside = base;
    for (int attempt = 2; attempt < 100; ++attempt) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            log("meterly: the preferences file " + path.string() + " is not valid (" + reason +
                "); moved it aside to " + aside + " and started afresh");
            return true;
        }
        // Any error other than an existing name ends the tries; so does running out of names,
        // which leaves errno at EEXIST for the log.
        if (errno != EEXIST) {
            break;
        }
        aside = base + "-" + std::to_string(attempt);
    }
    log("meterly: the preferences file " + path.string() + " is not valid (" + reason +
        ") and could not be moved aside: " + std::strerror(errno) + "; it is left as it is");
    return false;
}

void createFolder(const std::filesystem::path& folder) {
    if (folder.empty() || config::fileops::exists(folder)) {
        return;
    }
    // Parents get the default mode, the preferences folder itself 0700; EEXIST is accepted because
    // another process may create it between the check and the mkdir.
    std::filesystem::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "create " + folder.string());
    }
}

} // namespace

std::filesystem::path DefaultsFile::standardPath(const core::EnvironmentLookup& environment,
                                                 const std::filesystem::path& home) {
    // A relative or empty XDG_CONFIG_HOME is ignored, e.g. "conf" gives
    // <home>/.config/meterly/defaults.json.
    const auto configHome = environment("XDG_CONFIG_HOME");
    const std::filesystem::path base =
        configHome && !configHome->empty() && std::filesystem::path(*configHome).is_absolute()
            ? std::filesystem::path(*configHome)
            : home / ".config";
    return base / "meterly" / "defaults.json";
}

DefaultsFile::DefaultsFile(std::filesystem::path path, Log log,
                           std::chrono::milliseconds fullDiskRetry)
    : path_(std::move(path)), log_(std::move(log)), fullDiskRetry_(fullDiskRetry) {
    if (!log_) {
        // The line and its newline go out in one insertion, so lines from different threads are
        // less likely to interleave.
        log_ = [](const std::string& line) { std::cerr << (line + "\n") << std::flush; };
    }
    try {
        auto contents = readFile(path_);
        // The first read takes no lock, so a healthy file is read without waiting on another
        // process.
        if (contents.corruption) {
            // Look again under the lock: another process may have just replaced it.
            FileLock lock(path_);
            contents = readFile(path_);
            if (contents.corruption) {
                moveAside(path_, *contents.corruption, log_);
            }
        }
        // Keys whose values do not decode are skipped here but never removed from the file.
        for (const auto& [key, value] : contents.object.items()) {
            if (auto decoded = decode(value)) {
                values_.emplace(key, std::move(*decoded));
            }
        }
    } catch (const std::system_error& error) {
        // Unreadable or unlockable: the app starts with the defaults; the file is left as it is.
        log_("meterly: could not read the preferences file " + path_.string() + ": " +
             error.what());
    }
    // Started last, so the writer never sees `values_` or the log half set up.
    writer_ = std::thread([this] { writerLoop(); });
}

DefaultsFile::~DefaultsFile() {
    {
        std::lock_guard lock(mutex_);
        // Both flags are set under the lock so the writer cannot check its predicate between them
        // and miss the wake-up; join() then waits for the final write of what is pending.
        stopping_ = true;
        wake_ = true;
    }
    wakeWriter_.notify_one();
    writer_.join();
}

std::optional<PreferenceValue> DefaultsFile::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void DefaultsFile::set(std::optional<PreferenceValue> value, std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        if (value) {
            // Removal is queued as none, so the writer erases the key from the file too.
            values_.insert_or_assign(std::string(key), *value);
        } else if (const auto it = values_.find(key); it != values_.end()) {
            values_.erase(it);
        }
        pending_.insert_or_assign(std::string(key), std::move(value));
        wake_ = true;
    }
    wakeWriter_.notify_one();
}

bool DefaultsFile::flush() {
    std::unique_lock lock(mutex_);
    // Nothing queued and nothing under way: everything is already on disk.
    if (pending_.empty() && !writing_) {
        return true;
    }
    // A write already under way may not hold every change; only attempts from the next one on
    // count as failures of this flush.
    const std::uint64_t firstCounted = attempts_ + 1;
    wake_ = true;
    wakeWriter_.notify_one();
    // E.g. with attempt 4 under way, firstCounted is 5: a failure of 4 does not end the wait,
    // because `wake_` makes the writer retry the returned changes as attempt 5.
    written_.wait(lock, [&] {
        return (pending_.empty() && !writing_) || lastFailedAttempt_ >= firstCounted;
    });
    // False leaves the unwritten changes queued.
    return pending_.empty() && !writing_;
}

void DefaultsFile::writerLoop() {
    std::unique_lock lock(mutex_);
    bool retryWhenSpaceIsFree = false;
    while (true) {
        const auto woken = [this] { return wake_ || stopping_; };
        if (retryWhenSpaceIsFree && !pending_.empty()) {
            // The user need not change anything again for space freed meanwhile to be used.
            if (!wakeWriter_.wait_for(lock, fullDiskRetry_, woken)) {
                wake_ = true;
            }
        } else {
            wakeWriter_.wait(lock, woken);
        }
        retryWhenSpaceIsFree = false;
        wake_ = false;
        // Woken with nothing queued: stop on destruction, else wait again.
        if (pending_.empty()) {
            if (stopping_) {
                return;
            }
            continue;
        }
        Changes batch = std::exchange(pending_, {});
        writing_ = true;
        const std::uint64_t attempt = ++attempts_;
        // The lock is released for the file work, so set() and object() do not wait on the disk.
        lock.unlock();
        const auto problem = write(batch);
        const bool ok = !problem;
        // Only a full disk schedules a timed retry; other failures wait for the next change,
        // flush() or destruction.
        retryWhenSpaceIsFree = problem && isFullDisk(problem->error);
        reportSave(problem);
        lock.lock();
        writing_ = false;
        if (!ok) {
            // Kept for the next attempt, unless a newer change to the same key came meanwhile.
            for (auto& [key, value] : batch) {
                pending_.try_emplace(key, std::move(value));
            }
            lastFailedAttempt_ = attempt;
        }
        written_.notify_all();
        // On destruction one failed attempt ends the loop, and its changes are not written.
        if (!ok && stopping_) {
            return;
        }
    }
}

void DefaultsFile::watchSaving(SaveWatch watch) {
    std::lock_guard lock(watchMutex_);
    watch_ = std::move(watch);
}

void DefaultsFile::reportSave(const std::optional<Failure>& problem) {
    std::lock_guard lock(watchMutex_);
    // Called on the writer thread while `watchMutex_` is held, so watchSaving() waits for a
    // running call to finish.
    if (watch_) {
        watch_(problem ? std::optional(saveProblem(path_, problem->reason, problem->error))
                       : std::nullopt);
    }
}

std::string DefaultsFile::saveProblem(const std::filesystem::path& path, const std::string& reason,
                                      int error) {
    if (isFullDisk(error)) {
        return "Meterly could not save this change to " + path.string() +
               " because the disk is full (" + reason + "); it will be saved when space is free.";
    }
    return "Meterly could not save this change to " + path.string() + " (" + reason +
           "), so it will be lost when Meterly quits; make that path a file you can write, then "
           "make the change again.";
}

std::optional<DefaultsFile::Failure> DefaultsFile::write(const Changes& changes) {
    try {
        createFolder(path_.parent_path());
        FileLock lock(path_);
        auto contents = readFile(path_);
        // After a move aside the object is empty, so the new file holds only this batch's keys.
        if (contents.corruption && !moveAside(path_, *contents.corruption, log_)) {
            return Failure{"the file there is not valid and could not be moved aside"};
        }
        for (const auto& [key, value] : changes) {
            if (value) {
                contents.object[key] = encode(*value);
            } else {
                contents.object.erase(key);
            }
        }
        // The replace handler writes invalid UTF-8 in texts as U+FFFD instead of throwing; the
        // file is written with mode 0600.
        config::fileops::writeAtomically(
            path_, contents.object.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
            0600);
        return std::nullopt;
    } catch (const std::system_error& error) {
        log_("meterly: could not save the preferences to " + path_.string() + ": " + error.what());
        // Only errno-based categories pass their value on; other codes give 0, so saveProblem
        // never mistakes one for a full disk.
        const bool generic = error.code().category() == std::generic_category() ||
                             error.code().category() == std::system_category();
        return Failure{error.code().message(), generic ? error.code().value() : 0};
    } catch (const json::exception& error) {
        // A value the JSON library refuses to write.
        log_("meterly: could not save the preferences to " + path_.string() + ": " + error.what());
        return Failure{"the preferences could not be written as JSON"};
    }
}

} // namespace meterly::state
