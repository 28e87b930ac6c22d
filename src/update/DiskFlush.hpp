#pragma once

#include <filesystem>

namespace meterly::update {

// Puts files and folders on disk (fsync). The installer flushes through one, so that what it
// flushes, and when, can be watched.
class DiskFlush {
public:
    virtual ~DiskFlush() = default;

    // Flushes the file or folder open in `fd`, found at `path`; false with errno set when the disk
    // refuses.
    virtual bool flush(int fd, const std::filesystem::path& path);

    // Flushes every file below `root`, then each folder after everything in it, `root` last.
    // Symbolic links are written with their folder. Throws std::system_error naming the path.
    void tree(const std::filesystem::path& root);

    // Flushes one file or folder. Throws std::system_error naming the path.
    void one(const std::filesystem::path& path);
};

} // namespace meterly::update
