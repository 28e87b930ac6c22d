#include "config/FileOps.hpp"

#include "core/FileDescriptor.hpp"
#include "core/RetryOnInterrupt.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace meterly::config::fileops {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

using core::FileDescriptor;

void writeAll(int fd, std::string_view bytes, const std::string& what) {
    while (!bytes.empty()) {
        const ssize_t written =
            core::retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) {
            throwErrno(errno, what);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncDirectory(const std::filesystem::path& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes `bytes` with `mode` to a fresh temporary file beside `target`, flushed to disk, and
// returns its path. The caller moves it into place or removes it.
std::filesystem::path writeTemporary(const std::filesystem::path& target, std::string_view bytes,
                                     mode_t mode) {
    auto directory = target.parent_path();
    std::string pattern =
        (directory / (target.filename().string() + ".meterly-tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file 0600 and exclusively; the final mode is set before any byte.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throwErrno(errno, "create temporary file");
    }
    std::filesystem::path temporary(name.data());
    try {
        if (::fchmod(fd.get(), mode & 07777) != 0) {
            throwErrno(errno, "set permissions");
        }
        writeAll(fd.get(), bytes, "write");
        if (::fsync(fd.get()) != 0) {
            throwErrno(errno, "fsync");
        }
        if (fd.close() != 0) {
            throwErrno(errno, "close");
        }
    } catch (...) {
        // No failure may leave the temporary file behind; the failure itself goes on unchanged.
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    return identity;
}

std::optional<FileIdentity> identityOfOpen(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return identityOf(status);
}

// Refuses what is open in `fd` unless it is a regular file.
void checkRegular(FileDescriptor& fd) {
    if (fd.get() < 0) {
        throwErrno(errno, "open");
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throwErrno(errno, "stat");
    }
    if (S_ISDIR(status.st_mode)) {
        throwErrno(EISDIR, "read");
    }
    if (!S_ISREG(status.st_mode)) {
        throw std::system_error(notARegularFile(status.st_mode), "read");
    }
}

// Non-blocking, so that a named pipe put where a file belongs cannot hang the reader.
int openForReading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::string readOpen(int fd) {
    std::string contents;
    // Read in one allocation of the file's size rather than one that doubles as it goes.
    if (auto found = identityOfOpen(fd); found && found->size > 0) {
        contents.reserve(static_cast<std::size_t>(found->size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t got =
            core::retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            throwErrno(errno, "read");
        }
        if (got == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

// Whether the open file is `image`: same identity, same bytes. Compared piece by piece, so
// that a large file is never held twice.
bool openFileHolds(int fd, const FileImage& image) {
    if (identityOfOpen(fd) != image.identity) {
        return false;
    }
    std::string_view expected = image.bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got =
            core::retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return expected.empty() && identityOfOpen(fd) == image.identity;
        }
        const auto length = static_cast<std::size_t>(got);
        if (length > expected.size() ||
            expected.substr(0, length) != std::string_view(buffer, length)) {
            return false;
        }
        expected.remove_prefix(length);
    }
}

bool pathHolds(const std::filesystem::path& path, const FileImage& image) {
    FileDescriptor fd(openForReading(path));
    return fd.get() >= 0 && openFileHolds(fd.get(), image);
}

std::optional<ino_t> inodeAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_ino;
}

bool exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// After `temporary` and `target` were exchanged and the file that came out was not the expected
// one: another program put its file at the target first. Puts the newest file that is not ours
// back at the target and leaves the other one at `temporary` to be removed.
void putTheirsBack(const std::filesystem::path& temporary, const std::filesystem::path& target,
                   const FileIdentity& ours) {
    // Each exchange puts the file at `temporary` back and takes out what is at the target: ours,
    // unless yet another file replaced ours meanwhile, or a program that writes in place opened
    // ours and wrote into it. Either is newer than the file just put back, so it goes back in its
    // place, until what comes out is ours untouched, or older.
    std::vector<ino_t> older;
    for (int tries = 0; tries < 8; ++tries) {
        auto outgoing = inodeAt(temporary);
        if (!outgoing) {
            return;
        }
        older.push_back(*outgoing);
        if (!exchange(temporary, target)) {
            return;
        }
        auto cameOut = identity(temporary);
        if (!cameOut || *cameOut == ours ||
            std::find(older.begin(), older.end(), cameOut->inode) != older.end()) {
            return;
        }
    }
}

// The file an edit was based on, held open for the swap, with a read lease where the file system
// and the file's owner allow one. While the lease is held, another program that opens the file
// for writing or truncates it waits until the lease is given up, and that wait shows here. So a
// program that looked the file up just before the swap and writes into it just after cannot do
// so unseen, nor meanwhile read the new file and build on it: the swap sees it waiting and puts
// the file back before letting it go on.
class HeldFile {
public:
    enum class State { held, gone };

    HeldFile(const std::filesystem::path& path, const FileImage& expected)
        : fd_(openForReading(path)) {
        if (fd_.get() < 0 || identityOfOpen(fd_.get()) != expected.identity) {
            state_ = State::gone;
            return;
        }
        // The kernel tells a lease holder of a waiting writer by a signal, SIGIO unless another
        // is chosen, and SIGIO ends a process that does not handle it. The waiting writer shows
        // in the lease itself, so no signal is wanted: one that is ignored unless handled is
        // chosen first, and the owner that would receive it is cleared right after.
        ::fcntl(fd_.get(), F_SETSIG, SIGURG);
        // No lease while another program has the file open for writing (or where none can be
        // had): the file taken out is then only watched for the settling moment after the swap.
        if (::fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) {
            ::fcntl(fd_.get(), F_SETOWN, 0);
            leased_ = true;
        }
        // Looked at after the lease is taken, so that any write before it shows here and none can
        // follow unseen.
        if (!holds(expected)) {
            state_ = State::gone;
        }
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    State state() const { return state_; }
    ino_t inode() const {
        auto found = identityOfOpen(fd_.get());
        return found ? found->inode : 0;
    }
    // Whether the file is still `expected` and no other program waits to write into it.
    bool holds(const FileImage& expected) const {
        if (leased_ && ::fcntl(fd_.get(), F_GETLEASE) != F_RDLCK) {
            return false;
        }
        return ::lseek(fd_.get(), 0, SEEK_SET) == 0 && openFileHolds(fd_.get(), expected);
    }

private:
    FileDescriptor fd_;
    bool leased_ = false;
    State state_ = State::held;
};

// Says what stands where a regular file belongs.
class NotRegularCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "not a regular file"; }
    std::string message(int type) const override {
        switch (type) {
        case S_IFIFO:
            return "not a regular file but a named pipe";
        case S_IFCHR:
            return "not a regular file but a character device";
        case S_IFBLK:
            return "not a regular file but a block device";
        case S_IFSOCK:
            return "not a regular file but a socket";
        default:
            return "not a regular file";
        }
    }
    std::error_condition default_error_condition(int) const noexcept override {
        return std::errc::invalid_argument;
    }
};

} // namespace

std::error_code notARegularFile(mode_t mode) {
    static const NotRegularCategory category;
    return {static_cast<int>(mode & S_IFMT), category};
}

std::optional<FileIdentity> identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return identityOf(status);
}

std::optional<FileImage> readImage(const std::filesystem::path& path) {
    FileDescriptor fd(openForReading(path));
    checkRegular(fd);
    auto before = identityOfOpen(fd.get());
    FileImage image;
    image.bytes = readOpen(fd.get());
    auto after = identityOfOpen(fd.get());
    if (!before || before != after || static_cast<std::size_t>(after->size) != image.bytes.size()) {
        return std::nullopt;
    }
    image.identity = *after;
    return image;
}

bool holds(const std::filesystem::path& path, const FileImage& image) {
    return pathHolds(path, image);
}

std::optional<FileIdentity> replaceIfUnchanged(const std::filesystem::path& path,
                                               std::string_view bytes, mode_t mode,
                                               const FileImage* expected,
                                               const std::function<void()>& settle) {
    auto target = writeTarget(path);
    if (expected != nullptr && identity(target) != expected->identity) {
        return std::nullopt; // changed already: no need to write anything
    }
    auto temporary = writeTemporary(target, bytes, mode);
    auto ours = identity(temporary);
    if (!ours) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, "stat");
    }
    if (expected == nullptr) {
        // Publish without replacing: whoever created the file first keeps it.
        int result =
            ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            result = ::link(temporary.c_str(), target.c_str());
        }
        const int error = errno;
        ::unlink(temporary.c_str()); // after a successful rename there is nothing left to remove
        if (result != 0) {
            if (error == EEXIST) {
                return std::nullopt;
            }
            throwErrno(error, "rename");
        }
        syncDirectory(target.parent_path());
        return ours;
    }
    // Writing the temporary file and flushing it to disk takes a while: look again just before the
    // swap, holding the file. Another program's file that came out of the swap is put back, but
    // meanwhile a program that reads and writes the file in a loop may take ours for the newest
    // and build on it; so the very last look is the cheapest one, a program renaming its own file
    // into place has the least time to slip in after it.
    HeldFile held(target, *expected);
    if (held.state() != HeldFile::State::held || identity(target) != expected->identity) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    if (!exchange(temporary, target)) {
        const int error = errno;
        if (error == ENOENT) {
            ::unlink(temporary.c_str()); // removed meanwhile
            return std::nullopt;
        }
        if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
            ::unlink(temporary.c_str());
            throwErrno(error, "rename");
        }
        // A file system without exchange: the best left is to look once more just before the
        // rename.
        if (!held.holds(*expected) || !pathHolds(target, *expected)) {
            ::unlink(temporary.c_str());
            return std::nullopt;
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(temporary.c_str());
            throwErrno(renameError, "rename");
        }
        syncDirectory(target.parent_path());
        return ours;
    }
    // What came out must be the file held, still as it was read: had another program renamed its
    // own file into place first, or rewritten the settings, its file goes back. So does the file
    // held when a program that had looked it up before the swap is waiting to write into it, or
    // (without a lease) has written into it a moment later.
    bool replacedExpected = inodeAt(temporary) == held.inode() && held.holds(*expected);
    if (replacedExpected && settle) {
        settle();
        replacedExpected = held.holds(*expected);
    }
    if (!replacedExpected) {
        putTheirsBack(temporary, target, *ours);
    }
    // Removed while the lease still holds a waiting writer back; it is let go when `held` ends.
    ::unlink(temporary.c_str());
    syncDirectory(target.parent_path());
    if (!replacedExpected) {
        return std::nullopt;
    }
    return ours;
}

bool removeIfUnchanged(const std::filesystem::path& path, const FileImage& expected) {
    auto target = writeTarget(path);
    if (!pathHolds(target, expected)) {
        return false;
    }
    return ::unlink(target.c_str()) == 0;
}

bool exists(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::optional<mode_t> permissions(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mode & 07777;
}

std::string readAll(const std::filesystem::path& path) {
    FileDescriptor fd(openForReading(path));
    checkRegular(fd);
    return readOpen(fd.get());
}

std::filesystem::path writeTarget(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::error_code error;
        auto next = std::filesystem::read_symlink(current, error);
        if (error) {
            throw std::system_error(error, "read link");
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throwErrno(ELOOP, "follow links");
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto target = writeTarget(path);
    auto temporary = writeTemporary(target, bytes, mode);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, "rename");
    }
    syncDirectory(target.parent_path());
}

void replaceEntry(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto temporary = writeTemporary(path, bytes, mode);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, "rename");
    }
    syncDirectory(path.parent_path());
}

} // namespace meterly::config::fileops
