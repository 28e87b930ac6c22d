/*
 * Flushes through the virtual flush, which calls fsync. one opens the path read-only without
 * following a final link. tree walks depth-first and flushes each child before its folder.
 * Failures throw std::system_error carrying the path.
 */
#include "update/DiskFlush.hpp"

#include "core/FileDescriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace meterly::update {

bool DiskFlush::flush(int fd, const std::filesystem::path&) {
    return ::fsync(fd) == 0;
}

void DiskFlush::one(const std::filesystem::path& path) {
    // With O_NOFOLLOW, opening a symbolic link fails instead of reaching its target.
    core::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || !flush(fd.get(), path)) {
        // errno is read here, before fd's destructor runs.
        throw std::system_error(errno, std::generic_category(), path.string());
    }
}

void DiskFlush::tree(const std::filesystem::path& root) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), root.string());
    }
    // Links are skipped; flushing their folder records them.
    if (S_ISLNK(info.st_mode)) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        std::error_code error;
        // The error_code form lets a listing failure throw with the folder's name.
        for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            tree(it->path());
        }
        if (error) {
            throw std::system_error(error, root.string());
        }
    }
    one(root);
}

} // namespace meterly::update
