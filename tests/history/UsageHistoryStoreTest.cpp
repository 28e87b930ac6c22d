/*
 * Checks how UsageHistoryStore turns the JSON-lines logs under a projects folder into usage
 * reports. A refresh reads only what was appended since the last one. It starts a file over when
 * the file was replaced or rewritten. It counts a message id it already holds as a duplicate
 * rather than as new usage, and it skips lines that are not assistant responses. Each test writes
 * logs into a temporary folder, builds a store through the fixture, and compares refreshAndReport,
 * report, usage and diagnostics, where diagnostics show the counts of the latest refresh only. The
 * last test refreshes and reads on several threads while one thread keeps appending.
 */
#include "history/UsageHistoryStore.hpp"

#include "HistoryTestSupport.hpp"
#include "support/TempDir.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <thread>
#include <vector>

namespace meterly::history {
namespace {

namespace fs = std::filesystem;
using meterly::testing::TempDir;
using testing::FixedOffsetCalendar;

// 2026-06-01T12:00:00Z.
constexpr core::Date noon = 1780315200;

// Builds one assistant response line ending in a newline, so that lines can be concatenated.
// output_tokens is always 1, so each response adds exactly one output token. Two responses give
// the total {30, 2, 0, 0} checked below.
std::string assistantLine(const std::string& messageID, const std::string& time, int input,
                          const std::string& cwd = "/work/app") {
    return R"({"type":"assistant","timestamp":")" + time + R"(","sessionId":"s1","cwd":")" + cwd +
           R"(","message":{"id":")" + messageID +
           R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) +
           R"(,"output_tokens":1}}})" + "\n";
}

void append(const fs::path& file, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, so the text is flushed before
    // the store reads the file. Binary mode keeps the newline a single byte.
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// An unset or empty CLAUDE_CONFIG_DIR falls back to the home folder's .claude. Any other value is
// taken as written, neither resolved nor tilde-expanded, with "projects" appended.
TEST(UsageHistoryStoreRootTest, ClaudeConfigDirOrTheHomeFolder) {
    struct Case {
        std::optional<std::string> configured;
        fs::path expected;
    };
    const Case cases[] = {
        {std::nullopt, "/home/me/.claude/projects"},
        {"", "/home/me/.claude/projects"},
        {"/etc/claude", "/etc/claude/projects"},
        {"relative/cfg", "relative/cfg/projects"},
        {"~/cfg", "~/cfg/projects"},
    };
    for (const auto& c : cases) {
        core::EnvironmentLookup environment = [&](std::string_view name) {
            // Only this one variable is answered, so no other variable from the real environment
            // can change the result.
            return name == "CLAUDE_CONFIG_DIR" ? c.configured : std::nullopt;
        };
        // Streaming the configured value names the failing case in the test output.
        EXPECT_EQ(UsageHistoryStore::defaultRoot(environment, "/home/me"), c.expected)
            << c.configured.value_or("(unset)");
    }
}

class UsageHistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(projects() / "app");
        fs::create_directories(tmp.path() / "home");
    }

    // Points the config folder at tmp/config, so the root is tmp/config/projects. Nothing outside
    // the temporary folder is read.
    fs::path projects() const {
        return UsageHistoryStore::defaultRoot(
            [&](std::string_view) -> std::optional<std::string> {
                return (tmp.path() / "config").string();
            },
            tmp.path() / "home");
    }

    UsageHistoryStore makeStore() {
        // 2592000 is 30 × 86400 seconds, the same span the future-line test passes to usage.
        return UsageHistoryStore(projects(), 2592000, tmp.path() / "home",
                                 std::make_shared<FixedOffsetCalendar>(), 2);
    }

    TempDir tmp;
};

TEST_F(UsageHistoryStoreTest, RefreshesIncrementallyAndCountsRepeats) {
    const auto file = projects() / "app/session.jsonl";
    // Four lines: m1, m2, a user line and a second m1. They should give two new entries, one
    // duplicate (the repeated m1) and one skipped line (the user line).
    append(file, assistantLine("m1", "2026-06-01T10:00:00Z", 10) +
                     assistantLine("m2", "2026-06-01T11:00:00.5Z", 20) +
                     R"({"type":"user","message":"hi"})"
                     "\n" +
                     assistantLine("m1", "2026-06-01T10:00:00Z", 10));
    auto store = makeStore();
    // Before the first refresh nothing has been scanned, so every count is zero.
    EXPECT_EQ(store.diagnostics(), ScanSummary{});
    EXPECT_EQ(store.root(), projects());

    auto first = store.refreshAndReport(noon);
    auto summary = store.diagnostics();
    EXPECT_EQ(summary.filesSeen, 1);
    EXPECT_EQ(summary.newEntries, 2);
    EXPECT_EQ(summary.duplicateLines, 1);
    EXPECT_EQ(summary.skippedLines, 1);
    EXPECT_EQ(first.responseCount, 2);
    // Input 10 + 20 = 30. The duplicate m1 adds nothing.
    EXPECT_EQ(first.total, (TokenUsage{30, 2, 0, 0}));
    EXPECT_EQ(first.today.responseCount, 2);
    ASSERT_EQ(first.topProjectsToday.size(), 1u);
    EXPECT_EQ(first.topProjectsToday[0].displayName, "app");

    // Nothing new: an equal report and no counted entries.
    EXPECT_EQ(store.refreshAndReport(noon), first);
    // These counts belong to the second refresh alone. Zero bytes read shows that the store kept
    // its place at the end of the file.
    EXPECT_EQ(store.diagnostics().newEntries, 0);
    EXPECT_EQ(store.diagnostics().duplicateLines, 0);
    EXPECT_EQ(store.diagnostics().bytesRead, 0);

    // A copy put in place of the file is read again, and all of it repeats what is known.
    const auto copy = tmp.path() / "copy.jsonl";
    // The copy is a new file with identical content. Renaming it over the original makes the store
    // start the file over (filesReset 1). It then meets m1, m2 and m1 again, which gives three
    // duplicates and leaves the totals unchanged.
    fs::copy_file(file, copy);
    fs::rename(copy, file);
    auto again = store.refresh();
    EXPECT_EQ(again.filesReset, 1);
    EXPECT_EQ(again.newEntries, 0);
    EXPECT_EQ(again.duplicateLines, 3);
    EXPECT_EQ(store.report(noon).total, first.total);

    append(file, assistantLine("m3", "2026-06-01T11:30:00Z", 5));
    EXPECT_EQ(store.refresh().newEntries, 1);
    EXPECT_EQ(store.report(noon).total.inputTokens, 35);
    // With a one-hour span the window starts at 11:00:00. m2 at 11:00:00.5 falls inside by half a
    // second, m3 at 11:30 also falls inside, and m1 at 10:00 falls outside. That makes 2, and it
    // shows that fractional seconds are kept.
    EXPECT_EQ(store.usage(3600, noon).responseCount, 2);
}

TEST_F(UsageHistoryStoreTest, AFileRewrittenInPlaceIsReadAgainAndCountedOnce) {
    const auto file = projects() / "app/session.jsonl";
    std::string lines;
    for (int n = 1; n <= 3; ++n) {
        lines += assistantLine("m" + std::to_string(n), "2026-06-01T10:00:00Z", 1);
    }
    append(file, lines);
    auto store = makeStore();
    EXPECT_EQ(store.refreshAndReport(noon).responseCount, 3);

    // The same file written over with a summary line first and two responses more: every byte
    // has moved, so reading on from the old place would start mid-line and miss responses.
    {
        // Truncating and writing over the file keeps the same file in place. A refresh must notice
        // that the content before its old position changed, not only that the file grew.
        std::ofstream rewrite(file, std::ios::binary | std::ios::trunc);
        rewrite << R"({"type":"summary","summary":"a session about a long subject"})"
                << "\n"
                << lines << assistantLine("m4", "2026-06-01T10:00:00Z", 1)
                << assistantLine("m5", "2026-06-01T10:00:00Z", 1);
    }
    const auto report = store.refreshAndReport(noon);
    EXPECT_EQ(report.responseCount, 5);
    EXPECT_EQ(report.total.inputTokens, 5);
    const auto summary = store.diagnostics();
    EXPECT_EQ(summary.filesReset, 1);
    EXPECT_EQ(summary.newEntries, 2);
    EXPECT_EQ(summary.duplicateLines, 3);
    // Three known ids become duplicates, m4 and m5 become new entries, and 5 responses with 1
    // input token each give 5.
    EXPECT_EQ(summary.skippedLines, 1); // the summary line, nothing cut in half
}

TEST_F(UsageHistoryStoreTest, SpansThatCannotBeCounted) {
    append(projects() / "app/session.jsonl", assistantLine("m1", "2026-05-05T12:00:00Z", 1) +
                                                 assistantLine("m2", "2026-06-01T12:00:00Z", 1));
    auto store = makeStore();
    store.refresh();
    // A negative or NaN span collapses to an empty window starting at noon. m2, stamped exactly at
    // noon, is still counted, so the window's end point is included.
    for (double span : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
        auto window = store.usage(span, noon);
        EXPECT_EQ(window.since, noon) << span;
        EXPECT_EQ(window.duration, 0) << span;
        EXPECT_EQ(window.responseCount, 1) << span;
    }
    // An infinite span reaches m1, 27 days earlier, as well, and the result is marked truncated.
    auto everything = store.usage(std::numeric_limits<double>::infinity(), noon);
    EXPECT_EQ(everything.responseCount, 2);
    EXPECT_TRUE(everything.isTruncated);
}

TEST_F(UsageHistoryStoreTest, ALineDatedInTheFutureLeavesTheWindowsAlone) {
    append(projects() / "app/session.jsonl", assistantLine("m1", "2026-06-01T11:00:00Z", 10) +
                                                 assistantLine("m2", "2026-05-30T11:00:00Z", 20));
    fs::create_directories(projects() / "odd");
    const auto future = projects() / "odd/future.jsonl";
    // A response in a second project, dated after the fixed clock. It counts toward the all-time
    // total but toward no window.
    append(future, assistantLine("f1", "2026-07-20T12:00:00Z", 1000));
    // The clock stops at noon, before the line's date.
    UsageHistoryStore store(projects(), 2592000, tmp.path() / "home",
                            std::make_shared<FixedOffsetCalendar>(), 2, [] { return noon; });

    const auto expectWindows = [&](const UsageHistoryReport& report) {
        // Only m1, an hour before noon, lies within five hours and within today. m2, two days
        // before, joins it only in the seven-day and 30-day windows, which gives 10 + 20 = 30.
        EXPECT_EQ(report.lastFiveHours.usage.inputTokens, 10);
        EXPECT_EQ(report.today.usage.inputTokens, 10);
        EXPECT_EQ(report.lastSevenDays.usage.inputTokens, 30);
        EXPECT_EQ(store.usage(2592000, noon).usage.inputTokens, 30);
    };
    auto report = store.refreshAndReport(noon);
    expectWindows(report);
    // 10 + 20 + 1000: the total counts the future-dated line that every window leaves out.
    EXPECT_EQ(report.total.inputTokens, 1030);

    // Once the file is gone the windows stay as they are.
    fs::remove(future);
    expectWindows(store.refreshAndReport(noon));

    // A line dated in the future again, read by a refresh that takes its time from the clock.
    append(future, assistantLine("f2", "2026-08-20T12:00:00Z", 1000));
    // refresh() takes no time argument. It has to take "now" from the injected clock, and f2 must
    // still stay out of every window.
    store.refresh();
    expectWindows(store.report(noon));
}

TEST_F(UsageHistoryStoreTest, MissingProjectsFolderGivesAnEmptyHistory) {
    // Removing the config folder leaves the projects root missing. The refresh then returns an
    // empty report and zero counts, with no error.
    fs::remove_all(tmp.path() / "config");
    auto store = makeStore();
    auto report = store.refreshAndReport(noon);
    EXPECT_TRUE(report.isEmpty());
    EXPECT_EQ(store.diagnostics(), ScanSummary{});
}

// Callers on several threads while Claude Code keeps writing: every call sees a whole refresh.
TEST_F(UsageHistoryStoreTest, ConcurrentCallersSeeWholeRefreshes) {
    const auto file = projects() / "app/session.jsonl";
    auto store = makeStore();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        // Every appended line carries 1 input token, so in any complete state the input total
        // equals the response count.
        for (int i = 0; i < 200; ++i) {
            append(file, assistantLine("w" + std::to_string(i), "2026-06-01T11:00:00Z", 1));
        }
        writing = false;
    });
    std::vector<std::thread> readers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::int64_t seen = 0;
            while (writing || seen < 200) {
                // Even-numbered readers refresh before reporting, while odd-numbered ones only
                // read the last result. A report counts as a failure if its count went down or its
                // tokens and responses disagree, which would mean it saw part of a refresh.
                auto report = t % 2 == 0 ? store.refreshAndReport(noon) : store.report(noon);
                if (report.responseCount < seen ||
                    report.total.inputTokens != report.responseCount) {
                    ++failures;
                }
                seen = report.responseCount;
                store.diagnostics();
                store.usage(3600, noon);
                // Odd readers never refresh themselves and so may never see all 200. They stop
                // once the writer has finished, while even readers continue until they have
                // counted every line.
                if (!writing && t % 2 == 1) {
                    break;
                }
            }
        });
    }
    writer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures, 0);
    // After all threads are joined, one more refresh must have every line exactly once.
    EXPECT_EQ(store.refreshAndReport(noon).responseCount, 200);
}

} // namespace
} // namespace meterly::history
