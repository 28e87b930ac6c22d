/*
 * Finds the entries in one folder whose names a predicate accepts, then removes each one only
 * after taking its advisory lock, so an entry that a live process holds is skipped. A listing
 * error ends the scan early, keeping what was found so far.
 */
#include "update/Leftovers.hpp"

#include "core/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <vector>

namespace meterly::update {

bool Leftovers::claim(int fd) {
    // LOCK_NB makes this fail at once instead of waiting while another open file holds the lock.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

std::size_t Leftovers::remove(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view)>& matches) {
    // Collected before anything is removed, so removals never happen while the directory is being
    // iterated.
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (matches(it->path().filename().string())) {
            found.push_back(it->path());
        }
    }
    std::size_t removed = 0;
    for (const auto& path : found) {
        // Held while it is removed, so that it cannot be taken up meanwhile.
        core::FileDescriptor fd(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd.get() < 0 || !claim(fd.get())) {
            continue;
        }
        std::error_code ignored;
        if (std::filesystem::remove_all(path, ignored) > 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace meterly::update
