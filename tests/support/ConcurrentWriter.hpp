#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace meterly::testing {

// Another program that rewrites a settings file in a loop, as Claude Code and editors do: it
// reads the file, adds one top-level key of its own ("w0", "w1", ...) and writes the result
// back, either in place (truncate, then write in two steps) or by renaming a new file over it,
// a few milliseconds apart. It never coordinates with anyone, so any key it wrote that is missing
// later was lost by another writer.
class ConcurrentWriter {
public:
    enum class Mode { inPlace, byRename };

    ConcurrentWriter(std::filesystem::path path, Mode mode);
    ~ConcurrentWriter();
    ConcurrentWriter(const ConcurrentWriter&) = delete;
    ConcurrentWriter& operator=(const ConcurrentWriter&) = delete;

    void stop();
    // How many keys it has written.
    int written() const { return written_; }
    // Whether it ever found the file broken (nobody else may leave it half written).
    bool foundBrokenFile() const { return broken_; }
    // How many of its keys the file lacks now.
    int lostKeys() const;

private:
    void run();
    void write(const std::string& text) const;

    std::filesystem::path path_;
    Mode mode_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> broken_{false};
    std::atomic<int> written_{0};
    std::thread thread_;
};

} // namespace meterly::testing
