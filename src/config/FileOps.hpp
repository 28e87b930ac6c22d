#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

// File operations behind the settings-file edits. Every failure throws std::system_error with
// the errno of the failing call, so callers can report the system's own description.
namespace meterly::config::fileops {

// Which file a path led to and how it stood: the same device and inode, size and modification
// time mean nobody has replaced or rewritten it since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    long modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A file as it was read: its identity and every byte of it.
struct FileImage {
    FileIdentity identity;
    std::string bytes;
};

// The error of a path that leads to something other than a regular file or folder; its message
// says what it leads to ("not a regular file but a named pipe").
std::error_code notARegularFile(mode_t mode);

// Whether something exists at the path, following symbolic links (a dangling link is nothing).
bool exists(const std::filesystem::path& path);

// The permission bits (including set-id and sticky bits) of the file the path leads to.
std::optional<mode_t> permissions(const std::filesystem::path& path);

// The whole contents of a regular file, following links.
std::string readAll(const std::filesystem::path& path);

// The identity of the file the path leads to, following links; nothing when there is none.
std::optional<FileIdentity> identity(const std::filesystem::path& path);

// The whole contents of a regular file with its identity, or nothing when the file changed
// while it was being read (its identity after the read differs from the one before).
std::optional<FileImage> readImage(const std::filesystem::path& path);

// Whether the path still leads to exactly this file: the same identity and the same bytes.
bool holds(const std::filesystem::path& path, const FileImage& image);

// Replaces the file at `path` (through its links) with `bytes` and `mode`, as writeAtomically
// does, but only while it is still `expected`, or while there is still no file when `expected`
// is null. The swap is one exchange of names, and the file taken out is checked afterwards: when
// another program got there first, its file is put back. A program that looked the file up before
// the swap may write into it a moment after: the file is held with a read lease across the swap
// where one can be taken, so that such a write waits and is seen, and `settle`, when given, waits
// that moment before the file taken out is checked once more. Returns the identity of the new
// file, or nothing when the file was not the expected one or another program had it open for
// writing (nothing is changed then).
std::optional<FileIdentity> replaceIfUnchanged(const std::filesystem::path& path,
                                               std::string_view bytes, mode_t mode,
                                               const FileImage* expected,
                                               const std::function<void()>& settle = {});

// Removes the file the path leads to while it is still `expected`; whether it did.
bool removeIfUnchanged(const std::filesystem::path& path, const FileImage& expected);

// The file that writing to `path` should replace: `path` itself, or, when it is a symbolic link,
// the file at the end of its chain of links (which need not exist yet).
std::filesystem::path writeTarget(const std::filesystem::path& path);

// Replaces the file at `path` (through its links) with `bytes`: a temporary file beside the
// target gets the mode first, then the bytes, is flushed to disk and renamed over the target.
// Readers see the old file or the new one, never a part, and never with a wider mode.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Puts `bytes` with `mode` at `path` itself in one step, replacing whatever is there, a link
// included (it is not followed).
void replaceEntry(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

} // namespace meterly::config::fileops
