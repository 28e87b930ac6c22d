/*
 * Maps a path to the folder of the project it lies in: the nearest folder above it that holds a
 * .git folder, or, for a linked worktree whose .git is a file pointing into another repository's
 * .git/worktrees, that repository's folder. root() caches each result under the path string
 * exactly as given. The home folder is never taken as a root, and without any .git the resolved
 * path itself is the answer.
 */
#include "history/ProjectRootResolver.hpp"

#include "core/AsciiText.hpp"
#include "core/FileDescriptor.hpp"
#include "core/RetryOnInterrupt.hpp"
#include "core/UTF8.hpp"
#include "history/TranscriptScanner.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace meterly::history {

namespace fs = std::filesystem;

namespace {

// Absolute, standardised and with every link that exists resolved. A path that does not exist
// keeps its missing tail as written.
fs::path resolvedLocation(const fs::path& path) {
    std::error_code error;
    // When no absolute form can be made, the path is used as given.
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    fs::path normal = TranscriptScanner::standardize(absolute);
    // weakly_canonical resolves links along the part that exists; on error the standardised form
    // is kept.
    fs::path resolved = fs::weakly_canonical(normal, error);
    if (error) {
        return normal;
    }
    return TranscriptScanner::standardize(resolved);
}

// The contents of a regular file of at most `limit` bytes. Anything else (a folder, a FIFO, a
// device, a longer file) gives none, and opening never blocks.
std::optional<std::string> readSmallRegularFile(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
    core::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[8192];
    while (true) {
        const ssize_t count =
            core::retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
        // Checked after each chunk, so at most limit plus one buffer of 8192 bytes is held before
        // giving up.
        if (contents.size() > limit) {
            return std::nullopt;
        }
    }
    return contents;
}

} // namespace

ProjectRootResolver::ProjectRootResolver(fs::path homeFolder)
    : homeFolder_(homeFolder.empty() ? fs::path() : resolvedLocation(homeFolder)) {}

std::string ProjectRootResolver::root(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    if (auto found = cache_.find(path); found != cache_.end()) {
        return found->second;
    }
    std::string result = resolve(path);
    cache_.emplace(path, result);
    return result;
}

std::string ProjectRootResolver::resolve(const std::string& path) const {
    const fs::path start = resolvedLocation(path);
    // The loop stops at "/", whose relative path is empty, so the filesystem root is never
    // checked; /home/u/p/src tries /home/u/p/src, /home/u/p, /home/u (skipped when it is home) and
    // /home.
    for (fs::path folder = start; folder.has_relative_path(); folder = folder.parent_path()) {
        if (!homeFolder_.empty() && folder == homeFolder_) {
            continue;
        }
        const fs::path git = folder / ".git";
        struct stat status {};
        // stat follows links; a missing or unreachable .git means looking one folder up.
        if (::stat(git.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            return folder.string();
        }
        // A .git that is not a folder is read as a worktree pointer; when it is not recognised,
        // this folder is the root.
        if (auto main = mainRepository(git)) {
            return *main;
        }
        return folder.string();
    }
    return start.string();
}

std::optional<std::string> ProjectRootResolver::mainRepository(const fs::path& gitFile) {
    auto contents = readSmallRegularFile(gitFile, maxGitFileBytes);
    if (!contents || !core::utf8::isValid(*contents)) {
        return std::nullopt;
    }
    constexpr std::string_view prefix = "gitdir:";
    std::string_view text = core::ascii::trimmed(*contents, core::ascii::isSpace);
    if (!text.starts_with(prefix)) {
        return std::nullopt;
    }
    // After "gitdir:", blanks are trimmed; a relative target such as
    // "../main/.git/worktrees/feature" is taken from the folder holding the .git file.
    std::string_view rest = core::ascii::trimmed(text.substr(prefix.size()), core::ascii::isBlank);
    if (rest.empty() || rest.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path target{std::string(rest)};
    if (!rest.starts_with('/')) {
        target = gitFile.parent_path() / target;
    }
    target = TranscriptScanner::standardize(target);
    const fs::path worktrees = target.parent_path();
    const fs::path gitFolder = worktrees.parent_path();
    // Only a target shaped like /src/app/.git/worktrees/feature counts, giving /src/app; other
    // targets leave the folder with the .git file as the root.
    if (worktrees.filename() != "worktrees" || gitFolder.filename() != ".git") {
        return std::nullopt;
    }
    const fs::path main = gitFolder.parent_path();
    std::error_code error;
    if (!fs::is_directory(main, error)) {
        return std::nullopt;
    }
    fs::path resolved = fs::canonical(main, error);
    if (error) {
        return std::nullopt;
    }
    return resolved.string();
}

} // namespace meterly::history
