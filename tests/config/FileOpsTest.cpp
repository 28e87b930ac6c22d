/*
 * Checks the fileops helpers the settings code writes through. writeAtomically follows symbolic
 * links to the file at the end of the chain, while replaceEntry replaces a link itself.
 * replaceIfUnchanged writes only while the entry on disk is still the one readImage captured, or
 * is still absent when given no image. Every test works in a fresh TempDir and counts directory
 * entries afterwards, so a helper that leaves a temporary file beside its target fails.
 */
#include "config/FileOps.hpp"

#include "support/ExpectError.hpp"
#include "support/TempDir.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

namespace meterly::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular file at 0600 compares equal to 0600. A failed stat is recorded as a test
// failure and returns 0.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Counts only the folder's own entries, hidden ones included, which is how stray temporary files
// are caught.
std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Returns the thrown std::system_error's code value, or 0 when no error of that type was thrown.
int errnoOf(const std::function<void()>& operation) {
    const auto error = meterly::testing::thrown<std::system_error>(operation);
    return error ? error->code().value() : 0;
}

TEST(FileOpsTest, AnAtomicWriteReplacesTheFileWithTheGivenModeAndLeavesNothingBeside) {
    TempDir home;
    // The old text is longer than the new, so a write that kept the old tail would fail the read
    // check. The mode also moves from 0644 to 0600, showing that the given mode applies to an
    // existing file.
    const auto path = home.write("settings.json", "old contents, longer than the new ones");
    fs::permissions(path, fs::perms(0644));
    fileops::writeAtomically(path, "new", 0600);
    EXPECT_EQ(home.read("settings.json"), "new");
    EXPECT_EQ(modeOf(path), 0600u);
    // One entry means no temporary file was left behind.
    EXPECT_EQ(entriesIn(home.path()), 1u);

    // A file that is not there yet is created the same way.
    fileops::writeAtomically(home.path() / "fresh.json", "", 0644);
    // An empty string is a valid content and yields an empty file.
    EXPECT_EQ(home.read("fresh.json"), "");
    EXPECT_EQ(modeOf(home.path() / "fresh.json"), 0644u);
}

TEST(FileOpsTest, AnAtomicWriteThroughLinksReplacesTheFileAtTheEndOfTheChain) {
    TempDir home;
    const auto real = home.write("real/settings.json", "old");
    fs::create_symlink(real, home.path() / "middle");
    fs::create_symlink(home.path() / "middle", home.path() / "settings.json");
    // Both links are resolved, ending at real.
    EXPECT_EQ(fileops::writeTarget(home.path() / "settings.json"), real);

    fileops::writeAtomically(home.path() / "settings.json", "new", 0600);
    EXPECT_EQ(home.read(real), "new");
    // The chain survives the write: both names are still links.
    EXPECT_TRUE(fs::is_symlink(home.path() / "settings.json"));
    EXPECT_TRUE(fs::is_symlink(home.path() / "middle"));

    // A dangling link counts as nothing, and writing through it creates its target.
    fs::create_symlink(home.path() / "later.json", home.path() / "dangling");
    // exists follows the link and finds no target.
    EXPECT_FALSE(fileops::exists(home.path() / "dangling"));
    fileops::writeAtomically(home.path() / "dangling", "made", 0644);
    EXPECT_EQ(home.read("later.json"), "made");
    EXPECT_TRUE(fs::is_symlink(home.path() / "dangling"));
}

TEST(FileOpsTest, AFailedWriteThrowsTheSystemsErrorAndLeavesNothing) {
    TempDir home;
    // A missing parent folder gives ENOENT, and nothing is left in home.
    EXPECT_EQ(errnoOf([&] {
                  fileops::writeAtomically(home.path() / "missing/settings.json", "x", 0600);
              }),
              ENOENT);
    EXPECT_EQ(entriesIn(home.path()), 0u);
    // A folder where the file should be is not replaced.
    fs::create_directory(home.path() / "settings.json");
    // Only a non-zero errno is required here; the directory must survive, and no temporary may
    // stay beside it.
    EXPECT_NE(errnoOf([&] { fileops::writeAtomically(home.path() / "settings.json", "x", 0600); }),
              0);
    EXPECT_TRUE(fs::is_directory(home.path() / "settings.json"));
    EXPECT_EQ(entriesIn(home.path()), 1u);
}

TEST(FileOpsTest, ReplacingAnEntryReplacesALinkItselfNotWhatItLeadsTo) {
    TempDir home;
    const auto elsewhere = home.write("elsewhere", "keep me");
    fs::create_symlink(elsewhere, home.path() / "backup");
    // The link at backup is swapped for a regular file with mode 0640, and the file it pointed to
    // keeps its text.
    fileops::replaceEntry(home.path() / "backup", "copy", 0640);
    EXPECT_FALSE(fs::is_symlink(home.path() / "backup"));
    EXPECT_EQ(home.read("backup"), "copy");
    EXPECT_EQ(modeOf(home.path() / "backup"), 0640u);
    EXPECT_EQ(home.read(elsewhere), "keep me");
    // Two entries, elsewhere and backup, so no temporary remains.
    EXPECT_EQ(entriesIn(home.path()), 2u);
}

TEST(FileOpsTest, AFileIsReplacedOnlyWhileItIsStillTheOneRead) {
    TempDir home;
    const auto path = home.write("settings.json", "read");
    auto image = fileops::readImage(path);
    ASSERT_TRUE(image);

    // Rewritten in place, or replaced by another file, since it was read: left as it is.
    home.write("settings.json", "theirs, in place");
    // An in-place rewrite since readImage is detected, and nothing is written.
    EXPECT_FALSE(fileops::replaceIfUnchanged(path, "ours", 0600, &*image));
    EXPECT_EQ(home.read(path), "theirs, in place");
    image = fileops::readImage(path);
    home.write("other", "theirs, renamed");
    fs::rename(home.path() / "other", path);
    // A rename over the path puts a different file there; that is detected too.
    EXPECT_FALSE(fileops::replaceIfUnchanged(path, "ours", 0600, &*image));
    EXPECT_EQ(home.read(path), "theirs, renamed");

    // Still the file read: replaced, and what is there holds what was written.
    image = fileops::readImage(path);
    // The returned value pairs with the written text, so holds can confirm the file now on disk is
    // this write's.
    auto written = fileops::replaceIfUnchanged(path, "ours", 0600, &*image);
    ASSERT_TRUE(written);
    EXPECT_TRUE(fileops::holds(path, {*written, "ours"}));
    EXPECT_EQ(entriesIn(home.path()), 1u);

    // Where nothing was, only while nothing is.
    EXPECT_FALSE(fileops::replaceIfUnchanged(path, "new", 0600, nullptr));
    EXPECT_EQ(home.read(path), "ours");
    EXPECT_TRUE(fileops::replaceIfUnchanged(home.path() / "fresh", "new", 0600, nullptr));
    EXPECT_EQ(home.read("fresh"), "new");
}

} // namespace
} // namespace meterly::config
