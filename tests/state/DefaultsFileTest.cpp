/*
 * Tests DefaultsFile, a preference store kept in a JSON file. Values set in memory are served at
 * once and are written out by a writer thread on flush(), on its own retries and on destruction.
 * Each write merges with what the file holds at that moment. Keys from another writer or process
 * therefore survive, and entries the store cannot read as a preference are written back untouched.
 * A file that does not parse is renamed aside and logged. A failed save is reported to the log
 * sink and, for a full disk, to the watchSaving callback, and the change stays pending until a
 * later save succeeds.
 */
#include "state/DefaultsFile.hpp"

#include "support/ChildProcess.hpp"
#include "support/ScratchDisk.hpp"
#include "support/TempDir.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Read so that the writer child processes run with this test's environment.
extern char** environ;

namespace meterly::state {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Collects the store's log lines (written from its writer thread).
struct LogLines {
    // Needed because the sink is called on the store's writer thread while the test reads on its
    // own thread.
    std::mutex mutex;
    std::vector<std::string> lines;
    DefaultsFile::Log sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while it is being
    // appended to.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class DefaultsFileTest : public ::testing::Test {
protected:
    testing::TempDir home{"meterly-defaults"};
    // The fixture does not create these nested folders, so the first successful flush has to make
    // them.
    fs::path file = home.path() / "config" / "meterly" / "defaults.json";
    LogLines log;

    std::unique_ptr<DefaultsFile> open() {
        return std::make_unique<DefaultsFile>(file, log.sink());
    }
    nlohmann::json onDisk() const { return nlohmann::json::parse(home.read(file)); }
    // Picks out files the store set aside by the defaults.json.corrupt- prefix it gives them.
    std::vector<fs::path> asideFiles() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

// Covers the edges of each type: both int64 limits, a huge and an infinite double, fractional
// dates, and text holding quotes, a backslash and JSON-like content. The empty string is included
// too.
TEST_F(DefaultsFileTest, EveryTypeSurvivesARoundTrip) {
    const std::map<std::string, PreferenceValue> values{
        {"bool", true},
        {"int", std::int64_t{3}},
        {"double", 3.0},
        {"date", PreferenceDate{3.0}},
        {"fraction", 0.1},
        {"date.fraction", PreferenceDate{1'800'000'000.123456}},
        {"int.max", std::numeric_limits<std::int64_t>::max()},
        {"int.min", std::numeric_limits<std::int64_t>::min()},
        {"double.large", 1e300},
        {"double.infinite", -std::numeric_limits<double>::infinity()},
        {"text", std::string("Grüße \"quoted\" \\ {\"date\": 1}")},
        {"text.empty", std::string()},
    };
    {
        auto store = open();
        for (const auto& [key, value] : values) {
            store->set(value, key);
        }
        // NaN never compares equal, so it stays out of the map and is checked with isnan after
        // reopening.
        store->set(std::numeric_limits<double>::quiet_NaN(), "double.nan");
        store->set(true, "removed");
        // Setting nullopt removes the key, so it must be absent from memory and from the file
        // alike.
        store->set(std::nullopt, "removed");
        EXPECT_EQ(store->object("int"), PreferenceValue(std::int64_t{3})) << "served from memory";
        ASSERT_TRUE(store->flush());
    }
    auto reopened = open();
    for (const auto& [key, value] : values) {
        EXPECT_EQ(reopened->object(key), value) << key;
    }
    const auto nan = preferenceAs<double>(reopened->object("double.nan"));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_FALSE(reopened->object("removed").has_value());
    EXPECT_FALSE(onDisk().contains("removed"));
    // The saved file must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(log.get().empty());
}

TEST_F(DefaultsFileTest, ReadsHandWrittenValuesAndKeepsWhatItDoesNotUnderstand) {
    // big exceeds int64 and reads back as the nearest double. A date is an object whose only key
    // is date. The list, the null and an object with an extra key have no preference type and read
    // as absent.
    home.write(file, R"({"int": 7, "float": 7.0, "big": 18446744073709551615,
        "date": {"date": 12.5}, "list": [1, 2], "none": null, "odd": {"date": 1, "x": 2}})");
    auto store = open();
    EXPECT_EQ(store->object("int"), PreferenceValue(std::int64_t{7}));
    EXPECT_EQ(store->object("float"), PreferenceValue(7.0));
    EXPECT_EQ(store->object("big"), PreferenceValue(1.8446744073709552e19));
    EXPECT_EQ(store->object("date"), PreferenceValue(PreferenceDate{12.5}));
    EXPECT_FALSE(store->object("list") || store->object("none") || store->object("odd"));

    // A write rewrites the whole file, and the entries the store could not read must come back
    // exactly as they were.
    store->set(false, "new");
    ASSERT_TRUE(store->flush());
    const auto disk = onDisk();
    EXPECT_EQ(disk["list"], nlohmann::json({1, 2}));
    EXPECT_TRUE(disk["none"].is_null());
    EXPECT_EQ(disk["odd"], nlohmann::json({{"date", 1}, {"x", 2}}));
    EXPECT_EQ(disk["new"], false);
}

// Each flush merges this store's changes into the file as it stands. On the shared key the later
// flush wins, so first's 10 replaces second's 20.
TEST_F(DefaultsFileTest, WritesMergeWithWhatAnotherWriterPutThere) {
    auto first = open();
    auto second = open();
    first->set(std::int64_t{1}, "first");
    ASSERT_TRUE(first->flush());
    second->set(std::int64_t{2}, "second");
    second->set(std::int64_t{20}, "shared");
    ASSERT_TRUE(second->flush());
    first->set(std::int64_t{10}, "shared");
    ASSERT_TRUE(first->flush());

    const auto disk = onDisk();
    EXPECT_EQ(disk, nlohmann::json({{"first", 1}, {"second", 2}, {"shared", 10}}));
    EXPECT_FALSE(first->object("second").has_value()) << "memory holds this process's view";
}

// Each child writes count keys under its own prefix at the same time. If one process replaced the
// file without the other's latest keys, some key would be missing here.
TEST_F(DefaultsFileTest, TwoProcessesWritingAtOnceLoseNoKey) {
    fs::create_directories(file.parent_path());
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    constexpr int count = 150;
    // The helper is given the file, a key prefix and the count, and the checks below expect it to
    // leave prefix plus n holding n.
    testing::ChildProcess a({METERLY_DEFAULTS_WRITER, file.string(), "a.", std::to_string(count)},
                            environment);
    testing::ChildProcess b({METERLY_DEFAULTS_WRITER, file.string(), "b.", std::to_string(count)},
                            environment);
    EXPECT_EQ(a.wait(), 0) << a.readErrorToEnd();
    EXPECT_EQ(b.wait(), 0) << b.readErrorToEnd();

    auto store = open();
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(store->object("a." + std::to_string(n)), PreferenceValue(std::int64_t{n})) << n;
        EXPECT_EQ(store->object("b." + std::to_string(n)), PreferenceValue(std::int64_t{n})) << n;
    }
}

TEST_F(DefaultsFileTest, ACorruptFileIsSetAsideWhenRead) {
    // Cut-off JSON, valid JSON that is not an object, and an empty file must each be treated as
    // corrupt.
    for (const std::string garbage : {"{\"cut\": tr", "[1, 2]", ""}) {
        SCOPED_TRACE(garbage);
        // Each case starts with no folder, so the only file set aside is this case's own.
        fs::remove_all(file.parent_path());
        home.write(file, garbage);
        auto store = open();
        EXPECT_FALSE(store->object("cut").has_value());
        EXPECT_FALSE(fs::exists(file));
        const auto aside = asideFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(home.read(aside.front()), garbage) << "kept byte for byte";
        ASSERT_FALSE(log.get().empty());
        EXPECT_THAT(log.get().back(),
                    HasSubstr("preferences file " + file.string() + " is not valid"));
        EXPECT_THAT(log.get().back(), HasSubstr("moved it aside to " + aside.front().string()));

        // After setting the bad file aside, the store writes a new file holding only its own
        // changes.
        store->set(true, "fresh");
        ASSERT_TRUE(store->flush());
        EXPECT_EQ(onDisk(), nlohmann::json({{"fresh", true}}));
    }
}

TEST_F(DefaultsFileTest, AFileSpoiledWhileRunningIsSetAsideBeforeTheNextWrite) {
    auto store = open();
    store->set(std::int64_t{1}, "kept");
    ASSERT_TRUE(store->flush());
    // The file is spoiled behind the store's back, after kept has been saved.
    home.write(file, "not json");
    // A second corrupt file in the same second gets a name of its own.
    home.write(file.string() + ".corrupt-0", "older");

    store->set(std::int64_t{2}, "next");
    ASSERT_TRUE(store->flush());
    // Only next reaches the disk, because the spoiled file has nothing to merge. kept survives in
    // memory alone.
    EXPECT_EQ(onDisk(), nlohmann::json({{"next", 2}}));
    // One file comes from the test and the other is the store's, set aside under a different name.
    EXPECT_EQ(asideFiles().size(), 2u);
    EXPECT_EQ(store->object("kept"), PreferenceValue(std::int64_t{1}));
}

TEST_F(DefaultsFileTest, AFailedWriteIsLoggedKeptAndTriedAgain) {
    // A plain file where the folder belongs: nothing can be written.
    home.write(file.parent_path(), "in the way");
    auto store = open();
    store->set(std::int64_t{5}, "value");
    // flush returns false when the save fails, and the value stays in memory and pending.
    EXPECT_FALSE(store->flush());
    EXPECT_EQ(store->object("value"), PreferenceValue(std::int64_t{5}));
    ASSERT_FALSE(log.get().empty());
    EXPECT_THAT(log.get().back(), HasSubstr("could not save the preferences to " + file.string()));

    // Once the plain file is gone, the next flush can create the folder and write the change it
    // kept.
    fs::remove(file.parent_path());
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(onDisk(), nlohmann::json({{"value", 5}}));
}

// ScratchDisk::tmpfs supplies a 64 KiB disk at the config folder. Where that is not active, the
// test is skipped.
TEST_F(DefaultsFileTest, AFullDiskIsSaidToBeOneAndTheChangeIsSavedOnceSpaceIsFree) {
    auto disk = testing::ScratchDisk::tmpfs(file.parent_path(), 64 * 1024);
    if (!disk->active()) {
        GTEST_SKIP() << "no small disk to fill here: " << disk->why();
    }
    auto store = open();
    std::mutex mutex;
    std::vector<std::optional<std::string>> told;
    store->watchSaving([&](const std::optional<std::string>& problem) {
        std::lock_guard lock(mutex);
        told.push_back(problem);
    });
    const auto filler = file.parent_path() / "filler";
    // 256 KiB of filler is more than the 64 KiB disk holds, so writing it leaves the disk full.
    std::ofstream(filler, std::ios::binary) << std::string(256 * 1024, 'x');
    store->set(true, "meterly.notify.remaining25");
    EXPECT_FALSE(store->flush());
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(told.empty());
        // The watch receives one sentence that names the file and includes the system's error
        // text.
        EXPECT_EQ(told.back(), "Meterly could not save this change to " + file.string() +
                                   " because the disk is full (No space left on device); it "
                                   "will be saved when space is free.");
    }
    fs::remove(filler);
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(onDisk(), nlohmann::json({{"meterly.notify.remaining25", true}}));
    // Clears the watch before mutex and told go out of scope, since the callback holds references
    // to them and the store outlives both.
    store->watchSaving({});
}

// The third constructor argument sets a 20 ms retry interval. No flush is ever called, so every
// save here is the writer thread's own.
TEST_F(DefaultsFileTest, AChangeThatFailedOnAFullDiskIsSavedByItselfOnceSpaceIsFree) {
    auto disk = testing::ScratchDisk::tmpfs(file.parent_path(), 64 * 1024);
    if (!disk->active()) {
        GTEST_SKIP() << "no small disk to fill here: " << disk->why();
    }
    // What the save watch was told, in order (from the writer thread).
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::optional<std::string>> told;
    // Whether `done` held, under the lock, within a bound far above the retry interval.
    const auto waitUntil = [&](const auto& done) {
        std::unique_lock lock(mutex);
        // wait_for with a predicate checks it under the lock on each wake and returns its final
        // value, false only if it still fails after a minute.
        return reported.wait_for(lock, std::chrono::minutes(1), done);
    };
    const auto store =
        std::make_unique<DefaultsFile>(file, log.sink(), std::chrono::milliseconds(20));
    store->watchSaving([&](const std::optional<std::string>& problem) {
        std::lock_guard lock(mutex);
        told.push_back(problem);
        reported.notify_all();
    });
    const auto filler = file.parent_path() / "filler";
    std::ofstream(filler, std::ios::binary) << std::string(256 * 1024, 'x');
    store->set(true, "meterly.notify.remaining25");
    ASSERT_TRUE(waitUntil([&] { return !told.empty(); }));
    // The first report must be a problem. A nullopt would mean the save succeeded, so the disk was
    // not full.
    ASSERT_TRUE(waitUntil([&] { return told.front().has_value(); })) << "the disk was not full";

    // No change and no flush after this: the store tries again by itself.
    fs::remove(filler);
    // A later nullopt report means a retry has saved the change with no help from the test.
    ASSERT_TRUE(waitUntil([&] { return !told.back().has_value(); }));
    EXPECT_EQ(onDisk(), nlohmann::json({{"meterly.notify.remaining25", true}}));
}

TEST_F(DefaultsFileTest, AnUnreadableFileIsNeverOverwritten) {
    fs::create_directories(file); // a folder where the file belongs
    auto store = open();
    // Reading fails because the path is a folder, and exactly one log line says so.
    ASSERT_EQ(log.get().size(), 1u);
    EXPECT_THAT(log.get().front(), HasSubstr("could not read the preferences file"));
    store->set(true, "value");
    // Because the file could not be read, the flush fails and the folder is left as it was.
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(fs::is_directory(file));
}

// Fifty updates to one key and one date, never flushed. Destruction must write the last value of
// each.
TEST_F(DefaultsFileTest, ChangesStillPendingAreWrittenOnDestruction) {
    {
        auto store = open();
        for (int n = 0; n < 50; ++n) {
            store->set(std::int64_t{n}, "counter");
        }
        store->set(PreferenceDate{42}, "last");
    }
    auto reopened = open();
    EXPECT_EQ(reopened->object("counter"), PreferenceValue(std::int64_t{49}));
    EXPECT_EQ(reopened->object("last"), PreferenceValue(PreferenceDate{42}));
}

// An absolute XDG_CONFIG_HOME is used as given. When it is unset, empty or relative, the path
// falls back to .config under home.
TEST(DefaultsFileStandardPathTest, FollowsXDGConfigHome) {
    const auto lookup = [](std::optional<std::string> value) {
        return [value](std::string_view name) {
            return name == "XDG_CONFIG_HOME" ? value : std::nullopt;
        };
    };
    const fs::path home = "/home/u";
    EXPECT_EQ(DefaultsFile::standardPath(lookup("/xdg"), home), "/xdg/meterly/defaults.json");
    EXPECT_EQ(DefaultsFile::standardPath(lookup(std::nullopt), home),
              "/home/u/.config/meterly/defaults.json");
    EXPECT_EQ(DefaultsFile::standardPath(lookup(""), home),
              "/home/u/.config/meterly/defaults.json");
    EXPECT_EQ(DefaultsFile::standardPath(lookup("relative"), home),
              "/home/u/.config/meterly/defaults.json");
}

} // namespace
} // namespace meterly::state
