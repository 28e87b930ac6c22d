#include "state/PreferencesSaveNotice.hpp"

#include "state/DefaultsFile.hpp"
#include "support/ReadOnlyFolder.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTimeExecutor.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace meterly::state {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The real preferences file, with its writes' outcomes told on the main executor.
class PreferencesSaveNoticeTest : public ::testing::Test {
protected:
    testing::TempDir home{"meterly-saving"};
    fs::path folder = home.path() / "meterly";
    fs::path file = folder / "defaults.json";
    VirtualTimeExecutor main;

    void open() {
        store = std::make_unique<DefaultsFile>(file, [](const std::string&) {});
        notice = std::make_unique<PreferencesSaveNotice>(main, *store);
    }
    // The user changes a switch; its write has been tried and its outcome told.
    void change(bool value) {
        notice->changeMade();
        store->set(value, "meterly.notify.remaining50");
        store->flush(); // the outcome is posted before the flush returns
        main.runReady();
    }

    std::unique_ptr<DefaultsFile> store;
    std::unique_ptr<PreferencesSaveNotice> notice;
};

TEST_F(PreferencesSaveNoticeTest, AChangeThatCannotBeSavedIsToldOnceUntilSavingWorksAgain) {
    struct Case {
        const char* name;
        // Spoils the folder; gives false when it cannot be done here.
        std::function<bool(std::unique_ptr<testing::ReadOnlyFolder>&)> spoil;
        std::function<void(std::unique_ptr<testing::ReadOnlyFolder>&)> mend;
        // The system's reason, where it does not depend on how the folder was made read-only.
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a folder in place of the file", [&](auto&) { return fs::create_directories(file); },
         [&](auto&) { fs::remove(file); }, "Is a directory"},
        {"a read-only folder",
         [&](auto& readOnly) {
             fs::create_directories(folder);
             readOnly = std::make_unique<testing::ReadOnlyFolder>(folder);
             return readOnly->active();
         },
         [&](auto& readOnly) { readOnly.reset(); }, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(folder);
        std::unique_ptr<testing::ReadOnlyFolder> readOnly;
        if (!test.spoil(readOnly)) {
            std::cerr << "[ NOTE     ] " << test.name << " cannot be made here\n";
            continue;
        }
        open();
        // The app's own writes that fail say nothing: the user changed nothing.
        store->set(std::int64_t{1}, "meterly.launch.incomplete");
        store->flush();
        main.runReady();
        EXPECT_EQ(notice->message(), std::nullopt);

        change(false);
        ASSERT_TRUE(notice->message().has_value());
        // One sentence: what failed, where and why, and what to do.
        EXPECT_THAT(*notice->message(),
                    HasSubstr("Meterly could not save this change to " + file.string()));
        if (test.reason != nullptr) {
            EXPECT_THAT(*notice->message(), HasSubstr(std::string("(") + test.reason + ")"));
        }
        EXPECT_THAT(*notice->message(), HasSubstr("then make the change again."));

        // Read: the next failing change is not told again.
        notice->dismiss();
        change(true);
        EXPECT_EQ(notice->message(), std::nullopt);

        // Saving works again: the changes kept are written, and a later failure is told anew.
        test.mend(readOnly);
        change(false);
        EXPECT_EQ(notice->message(), std::nullopt);
        EXPECT_EQ(DefaultsFile(file).object("meterly.notify.remaining50"), PreferenceValue(false));

        notice.reset();
        store.reset();
    }
}

TEST_F(PreferencesSaveNoticeTest, ASaveThatWorksShowsNothing) {
    open();
    change(true);
    EXPECT_EQ(notice->message(), std::nullopt);
}

} // namespace
} // namespace meterly::state
