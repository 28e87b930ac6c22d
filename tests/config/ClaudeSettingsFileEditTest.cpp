#include "SettingsFixture.hpp"
#include "config/ClaudeSettingsFile.hpp"
#include "support/ChildProcess.hpp"
#include "support/ReadOnlyFolder.hpp"
#include "support/ScratchDisk.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace meterly::config {
namespace {

using Policy = ClaudeSettingsFile::ConflictPolicy;
using InstallChange = ClaudeSettingsFile::InstallResult::Change;
using RemovalChange = ClaudeSettingsFile::RemovalResult::Change;

const std::string proxyURL = "http://127.0.0.1:8787";
const std::string proxyOnly =
    "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n";

class ClaudeSettingsFileEditTest : public SettingsFixture {};

TEST_F(ClaudeSettingsFileEditTest, InstallCreatesFolderAndOwnerOnlyFile) {
    auto result = file().install(proxyURL, Policy::refuse);
    EXPECT_EQ(result, (ClaudeSettingsFile::InstallResult{InstallChange::createdFile(), proxyURL,
                                                         settingsPath.string(), false,
                                                         backupPath.string(), std::nullopt}));
    EXPECT_TRUE(result.didWrite());
    EXPECT_EQ(settings(), proxyOnly);
    EXPECT_EQ(modeOf(settingsPath), 0600U);
    EXPECT_FALSE(exists(backupPath));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ClaudeSettingsFileEditTest, InstallIntoBlankFileBacksItUp) {
    writeSettings("\n");
    auto result = file().install(proxyURL, Policy::refuse);
    EXPECT_EQ(result.change, InstallChange::addedBaseURL());
    EXPECT_TRUE(result.backupCreated);
    EXPECT_EQ(backup(), "\n");
    EXPECT_EQ(settings(), proxyOnly);
}

TEST_F(ClaudeSettingsFileEditTest, SameValueTwiceWritesNothing) {
    file().install(proxyURL, Policy::refuse);
    const auto inode = inodeOf(settingsPath);
    auto again = file().install(proxyURL, Policy::refuse);
    EXPECT_EQ(again.change, InstallChange::alreadyConfigured());
    EXPECT_FALSE(again.didWrite());
    EXPECT_FALSE(again.backupCreated);
    EXPECT_EQ(inodeOf(settingsPath), inode); // every write replaces the file, so none happened
    EXPECT_FALSE(exists(backupPath));
}

TEST_F(ClaudeSettingsFileEditTest, ConflictPolicies) {
    struct Case {
        std::string existing;
        Policy policy;
        bool replaces;
    };
    const Case cases[] = {
        {"https://gateway.example", Policy::refuse, false},
        {"http://127.0.0.1:9000", Policy::refuse, false},
        {"https://gateway.example", Policy::adoptLocal, false},
        {"http://localhost:9000", Policy::adoptLocal, true},
        {"https://gateway.example", Policy::force, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(backupPath);
        const std::string before = R"({"env":{"ANTHROPIC_BASE_URL":")" + c.existing + R"("}})";
        writeSettings(before);
        if (!c.replaces) {
            EXPECT_EQ(errorOf([&] { file().install(proxyURL, c.policy); }),
                      ConfigError::conflictingBaseURL(settingsPath.string(), c.existing));
            EXPECT_EQ(settings(), before);
            EXPECT_FALSE(exists(backupPath));
            continue;
        }
        auto result = file().install(proxyURL, c.policy);
        EXPECT_EQ(result.change, InstallChange::replacedBaseURL(c.existing));
        EXPECT_EQ(result.replacedForeignValue, c.existing);
        EXPECT_TRUE(result.backupCreated);
        EXPECT_EQ(backup(), before);
        EXPECT_EQ(settings(), proxyOnly);
    }
}

TEST_F(ClaudeSettingsFileEditTest, InstallTouchesNothingElse) {
    writeSettings(
        R"({"model":"opus","env":{"DEBUG":"1","ANTHROPIC_BASE_URL":"http://127.0.0.1:1"},)"
        R"("limits":{"ratio":1.0,"big":1e3,"list":[1.50,-0,{}]},"z":null})");
    file().install(proxyURL, Policy::adoptLocal);
    EXPECT_EQ(settings(), "{\n"
                          "  \"model\": \"opus\",\n"
                          "  \"env\": {\n"
                          "    \"DEBUG\": \"1\",\n"
                          "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n"
                          "  },\n"
                          "  \"limits\": {\n"
                          "    \"ratio\": 1.0,\n"
                          "    \"big\": 1e3,\n"
                          "    \"list\": [\n"
                          "      1.50,\n"
                          "      -0,\n"
                          "      {}\n"
                          "    ]\n"
                          "  },\n"
                          "  \"z\": null\n"
                          "}\n");

    // A new env member goes to the end of the root, the base URL to the end of env.
    writeSettings(R"({"a":1,"b":{"c":true}})");
    file().install(proxyURL, Policy::force);
    EXPECT_EQ(settings(), "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": true\n  },\n  \"env\": {\n"
                          "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n");
}

TEST_F(ClaudeSettingsFileEditTest, BackupIsKeptAcrossMeterlysOwnEdits) {
    const std::string original = R"({"theme":"dark"})";
    writeSettings(original);
    EXPECT_TRUE(file().install(proxyURL, Policy::refuse).backupCreated);
    EXPECT_FALSE(file().install("http://127.0.0.1:8790", Policy::adoptLocal).backupCreated);
    EXPECT_FALSE(file().install(proxyURL, Policy::adoptLocal).backupCreated);
    EXPECT_EQ(backup(), original);
}

TEST_F(ClaudeSettingsFileEditTest, ABackupDescribesTheFileJustBeforeMeterlysEdit) {
    // "Replace it" keeps the gateway in the backup; the user then takes the base URL out by hand.
    const std::string gateway = R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.example"}})";
    writeSettings(gateway);
    file().install(proxyURL, Policy::force);
    EXPECT_EQ(backup(), gateway);
    const std::string byHand = R"({"env":{},"theme":"dark"})";
    writeSettings(byHand);

    // A setup that finds no other base URL takes the backup afresh, so a disconnect never puts
    // back the gateway the user had removed.
    auto installed = file().install(proxyURL, Policy::refuse);
    EXPECT_EQ(installed.change, InstallChange::addedBaseURL());
    EXPECT_TRUE(installed.backupCreated);
    EXPECT_EQ(backup(), byHand);
    EXPECT_EQ(file().remove(false).change, RemovalChange::removedBaseURL());
    EXPECT_EQ(settings(), "{\n  \"env\": {},\n  \"theme\": \"dark\"\n}\n");

    // The same when the file itself was removed: the old backup goes with it.
    home.write(backupPath, gateway);
    std::filesystem::remove(settingsPath);
    EXPECT_EQ(file().install(proxyURL, Policy::refuse).change, InstallChange::createdFile());
    EXPECT_FALSE(exists(backupPath));
    EXPECT_EQ(file().remove(false).change, RemovalChange::removedBaseURL());
    EXPECT_EQ(settings(), "{}\n");
}

TEST_F(ClaudeSettingsFileEditTest, RemovePutsBackThePreviousValueInPlace) {
    const std::string before =
        R"({"env":{"A":"1","ANTHROPIC_BASE_URL":"https://gateway.example","B":"2"},"x":1})";
    writeSettings(before);
    file().install(proxyURL, Policy::force);

    auto result = file().remove(false);
    EXPECT_EQ(result, (ClaudeSettingsFile::RemovalResult{
                          RemovalChange::restoredPreviousBaseURL("https://gateway.example"),
                          settingsPath.string(), true, std::nullopt}));
    EXPECT_TRUE(result.didWrite());
    EXPECT_EQ(settings(), "{\n  \"env\": {\n    \"A\": \"1\",\n"
                          "    \"ANTHROPIC_BASE_URL\": \"https://gateway.example\",\n"
                          "    \"B\": \"2\"\n  },\n  \"x\": 1\n}\n");
    EXPECT_FALSE(exists(backupPath));
}

TEST_F(ClaudeSettingsFileEditTest, ABackupThatCannotBeReadIsKeptAndNamed) {
    writeSettings(R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.example"}})");
    file().install(proxyURL, Policy::force);
    // Damaged since: whatever base URL it held cannot be put back, so it must not vanish.
    const std::string damaged = R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.ex)";
    home.write(backupPath, damaged);

    const auto result = file().remove(false);
    EXPECT_EQ(result.change, RemovalChange::removedBaseURL());
    EXPECT_FALSE(result.backupRemoved);
    ASSERT_TRUE(result.unreadableBackup);
    EXPECT_NE(result.unreadableBackup->find(backupPath.string()), std::string::npos)
        << *result.unreadableBackup;
    EXPECT_EQ(backup(), damaged);
}

TEST_F(ClaudeSettingsFileEditTest, RemoveDeletesTheMemberAndAnEmptiedEnv) {
    struct Case {
        const char* name;
        std::string backupText; // empty: no backup
        std::string expected;
    };
    const std::string current = R"({"x":1,"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:8787"}})";
    const Case cases[] = {
        {"no backup", "", "{\n  \"x\": 1\n}\n"},
        {"backup without env", R"({"x":1})", "{\n  \"x\": 1\n}\n"},
        {"backup with the same value", current, "{\n  \"x\": 1,\n  \"env\": {}\n}\n"},
        {"backup with an empty env", R"({"x":1,"env":{}})", "{\n  \"x\": 1,\n  \"env\": {}\n}\n"},
        {"unreadable backup", "{oops", "{\n  \"x\": 1\n}\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(backupPath);
        if (!c.backupText.empty()) {
            home.write(backupPath, c.backupText);
        }
        writeSettings(current);
        auto result = file().remove(true);
        EXPECT_EQ(result.change, RemovalChange::removedBaseURL()) << c.name;
        EXPECT_FALSE(result.backupRemoved) << c.name;
        EXPECT_EQ(settings(), c.expected) << c.name;
        EXPECT_EQ(exists(backupPath), !c.backupText.empty()) << c.name;
    }

    // Other env members keep env in place.
    writeSettings(R"({"env":{"ANTHROPIC_BASE_URL":"http://localhost:8787","K":"v"}})");
    file().remove(false);
    EXPECT_EQ(settings(), "{\n  \"env\": {\n    \"K\": \"v\"\n  }\n}\n");
}

TEST_F(ClaudeSettingsFileEditTest, RemoveLeavesWhatIsNotItsOwn) {
    home.write(backupPath, "{}");

    const std::string foreign = R"({"env":{"ANTHROPIC_BASE_URL":"https://gateway.example"}})";
    writeSettings(foreign);
    auto result = file().remove(false);
    EXPECT_EQ(result.change, RemovalChange::leftForeignValue("https://gateway.example"));
    EXPECT_FALSE(result.didWrite());
    EXPECT_EQ(settings(), foreign);
    EXPECT_TRUE(exists(backupPath));

    std::filesystem::remove(settingsPath);
    result = file().remove(false);
    EXPECT_EQ(result.change, RemovalChange::fileAbsent());
    EXPECT_TRUE(exists(backupPath));
    EXPECT_FALSE(exists(settingsPath));

    writeSettings(R"({"env":{}})");
    result = file().remove(true);
    EXPECT_EQ(result.change, RemovalChange::notConfigured());
    EXPECT_TRUE(exists(backupPath));
    result = file().remove(false);
    EXPECT_EQ(result,
              (ClaudeSettingsFile::RemovalResult{RemovalChange::notConfigured(),
                                                 settingsPath.string(), true, std::nullopt}));
    EXPECT_FALSE(exists(backupPath));
    EXPECT_EQ(settings(), R"({"env":{}})");
}

TEST_F(ClaudeSettingsFileEditTest, PermissionsAreKept) {
    writeSettings(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"secret"}})");
    ::chmod(settingsPath.c_str(), 0640);
    file().install(proxyURL, Policy::refuse);
    EXPECT_EQ(modeOf(settingsPath), 0640U);
    EXPECT_EQ(modeOf(backupPath), 0640U);

    ::chmod(settingsPath.c_str(), 0644);
    file().remove(true);
    EXPECT_EQ(modeOf(settingsPath), 0644U);
    file().restoreBackup(false);
    EXPECT_EQ(modeOf(settingsPath), 0644U);
}

TEST_F(ClaudeSettingsFileEditTest, AWriteAfterOursIsNeverUndone) {
    struct Case {
        const char* name;
        std::string interference; // what another program writes once, just after our write
        std::string expected;     // the file in the end
    };
    const std::string original = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"secret"},"keep":true})";
    const Case cases[] = {
        // It had read our write and kept the edit: the edit stands, and so does its key.
        {"kept the edit", R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:8787"},"other":1})",
         R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:8787"},"other":1})"},
        // It wrote what it had read before: the edit is made again on top of its file.
        {"wrote over the edit", R"({"keep":true,"other":1})",
         "{\n  \"keep\": true,\n  \"other\": 1,\n  \"env\": {\n"
         "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(backupPath);
        writeSettings(original);
        ::chmod(settingsPath.c_str(), 0640);
        bool interfered = false;
        auto interfering = file([&](const std::filesystem::path& path) {
            if (!std::exchange(interfered, true)) {
                home.write(path, c.interference);
            }
        });
        auto result = interfering.install(proxyURL, Policy::refuse);
        EXPECT_EQ(result.change, InstallChange::addedBaseURL()) << c.name;
        EXPECT_EQ(settings(), c.expected) << c.name;
        EXPECT_EQ(leftovers(), 0) << c.name;
    }

    // A file it left broken stays as it left it: the edit refuses it, and restores nothing.
    writeSettings(original);
    auto breaking = file([&](const std::filesystem::path& path) { home.write(path, "{"); });
    EXPECT_EQ(errorOf([&] { breaking.install(proxyURL, Policy::refuse); }).kind(),
              ConfigError::Kind::malformedJSON);
    EXPECT_EQ(settings(), "{");
}

TEST_F(ClaudeSettingsFileEditTest, AWriteThroughTheFileSwappedOutIsKept) {
    // Another program opened the file before Meterly's swap and writes through it a moment after:
    // its write goes back in place, and the edit is made again on top of it.
    writeSettings(R"({"keep":true})");
    const int fd = ::open(settingsPath.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool wrote = false;
    onPause = [&] {
        if (!std::exchange(wrote, true)) {
            const std::string late = R"({"keep":true,"late":1})";
            EXPECT_EQ(::ftruncate(fd, 0), 0);
            EXPECT_EQ(::pwrite(fd, late.data(), late.size(), 0), static_cast<ssize_t>(late.size()));
        }
    };
    EXPECT_EQ(file().install(proxyURL, Policy::refuse).change, InstallChange::addedBaseURL());
    ::close(fd);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(settings(), "{\n  \"keep\": true,\n  \"late\": 1,\n  \"env\": {\n"
                          "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n");
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ClaudeSettingsFileEditTest, AFileHalfWrittenInPlaceIsWaitedFor) {
    // Another program truncates the file and writes it again; an edit that starts in between
    // finds it empty or cut short, and waits for the rest instead of taking it at its word.
    const std::string full = R"({"model":"opus","permissions":{"allow":["Bash"]}})";
    const std::string partials[] = {"", R"({"model":"op)"};
    for (const auto& partial : partials) {
        writeSettings(full);
        rewriteInPlace(settingsPath, partial);
        bool finished = false;
        onPause = [&] {
            if (!std::exchange(finished, true)) {
                rewriteInPlace(settingsPath, full);
            }
        };
        auto result = file().install(proxyURL, Policy::refuse);
        onPause = nullptr;
        EXPECT_EQ(result.change, InstallChange::addedBaseURL()) << partial;
        EXPECT_EQ(settings(), "{\n  \"model\": \"opus\",\n  \"permissions\": {\n"
                              "    \"allow\": [\n      \"Bash\"\n    ]\n  },\n  \"env\": {\n"
                              "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n")
            << partial;
        EXPECT_EQ(backup(), full) << partial;
        std::filesystem::remove(backupPath);
    }

    // Once it has stood still for a while, an empty file is blank and a broken one is refused.
    clock = core::systemNow();
    writeSettings("");
    EXPECT_EQ(file().install(proxyURL, Policy::refuse).change, InstallChange::addedBaseURL());
    EXPECT_GE(clock - core::systemNow(), ClaudeSettingsFile::settleTime - 0.1);
    writeSettings(R"({"model":"op)");
    stamp(settingsPath, clock);
    const core::Date before = clock;
    EXPECT_EQ(errorOf([&] { file().inspect(); }).kind(), ConfigError::Kind::malformedJSON);
    EXPECT_GE(clock - before, ClaudeSettingsFile::settleTime);

    // A file that never stops changing is busy: the edit gives up with a sentence that says so,
    // and leaves it alone.
    int round = 0;
    clock = core::systemNow();
    onPause = [&] {
        rewriteInPlace(settingsPath, std::string(static_cast<std::size_t>(1 + round++ % 2), ' '));
        stamp(settingsPath, clock);
    };
    onPause();
    auto error = errorOf([&] { file().install(proxyURL, Policy::refuse); });
    EXPECT_EQ(error, ConfigError::fileBusy(settingsPath.string()));
    EXPECT_EQ(error.what(), "Another program kept changing " + settingsPath.string() +
                                " while Meterly was editing it, so Meterly left the file as that "
                                "program wrote it. Try again in a moment.");
}

// Another program that writes the settings file by emptying it first and writing the whole of it
// a moment later: a real process, which writes back when the test says (through a named pipe),
// so that the test decides what it does before and after, whatever the machine's load.
class TruncatingWriter {
public:
    TruncatingWriter(const std::filesystem::path& file, const std::string& contents,
                     const std::filesystem::path& signal)
        : signal_(signal) {
        EXPECT_EQ(::mkfifo(signal.c_str(), 0600), 0);
        child_ = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     R"(: > "$1"; read go < "$2"; printf %s "$0" > "$1")", contents,
                                     file.string(), signal.string()},
            std::vector<std::string>{"PATH=/usr/bin:/bin"});
        // Until the file stands empty (a few seconds at most on a loaded machine).
        for (int tries = 0; tries < 500 && std::filesystem::file_size(file) != 0; ++tries) {
            ::usleep(10'000);
        }
    }
    // Lets it write the file back, and waits until it has.
    int writeBack() {
        std::ofstream(signal_) << "go\n";
        return child_->wait();
    }

private:
    std::filesystem::path signal_;
    std::unique_ptr<testing::ChildProcess> child_;
};

TEST_F(ClaudeSettingsFileEditTest, AFileEmptiedSinceItWasReadIsNeverWrittenOver) {
    const std::string full = R"({"model":"opus","permissions":{"allow":["Bash"]},"hooks":{}})";
    const std::string installed =
        "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\n      \"Bash\"\n"
        "    ]\n  },\n  \"hooks\": {},\n  \"env\": {\n"
        "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n";
    writeSettings(full);
    auto handle = file();
    ASSERT_FALSE(handle.inspect().isBlank); // the app has read the whole file

    // Still empty when the wait is over: left alone, and the user is told why.
    {
        TruncatingWriter writer(settingsPath, full, home.path() / "go");
        ASSERT_EQ(settings(), "");
        const core::Date started = clock;
        EXPECT_EQ(errorOf([&] { handle.install(proxyURL, Policy::refuse); }),
                  ConfigError::fileEmptied(settingsPath.string()));
        EXPECT_GE(clock - started, ClaudeSettingsFile::emptiedWait);
        EXPECT_EQ(writer.writeBack(), 0);
        EXPECT_EQ(settings(), full);
        EXPECT_FALSE(exists(backupPath));
    }
    EXPECT_EQ(ConfigError::fileEmptied("/h/settings.json").what(),
              std::string("/h/settings.json held settings a moment ago and is empty now: another "
                          "program is writing it, so Meterly left it alone. Try again once that "
                          "program is done; if the file is meant to be empty, try again now."));

    // Written back while the edit waits: the edit goes on with what that program wrote.
    ASSERT_FALSE(handle.inspect().isBlank);
    {
        TruncatingWriter writer(settingsPath, full, home.path() / "go-again");
        bool released = false;
        onPause = [&] {
            if (!std::exchange(released, true)) {
                EXPECT_EQ(writer.writeBack(), 0);
            }
        };
        EXPECT_EQ(handle.install(proxyURL, Policy::refuse).change, InstallChange::addedBaseURL());
        onPause = nullptr;
        EXPECT_EQ(settings(), installed);
    }

    // Told once, asked again: a file that is meant to be empty is then taken as it stands.
    std::filesystem::remove(backupPath);
    writeSettings(full);
    ASSERT_FALSE(handle.inspect().isBlank);
    rewriteInPlace(settingsPath, "");
    stamp(settingsPath, clock - 10);
    EXPECT_EQ(errorOf([&] { handle.install(proxyURL, Policy::refuse); }).kind(),
              ConfigError::Kind::fileEmptied);
    EXPECT_EQ(handle.install(proxyURL, Policy::refuse).change, InstallChange::addedBaseURL());
}

TEST_F(ClaudeSettingsFileEditTest, AFileThatDoesNotReadBackAsWrittenIsPutBack) {
    // Still the file Meterly wrote, yet its bytes are not what was written.
    const std::string original = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"secret"},"keep":true})";
    writeSettings(original);
    ::chmod(settingsPath.c_str(), 0640);
    auto failing = file([](const std::filesystem::path& path) { corruptInPlace(path); });
    auto error = errorOf([&] { failing.install(proxyURL, Policy::refuse); });
    EXPECT_EQ(error, ConfigError::verificationFailed(settingsPath.string(),
                                                     "file did not read back identically"));
    EXPECT_EQ(error.what(), "Post-write verification of " + settingsPath.string() +
                                " failed (file did not read back identically). The original "
                                "file was restored.");
    EXPECT_EQ(settings(), original);
    EXPECT_EQ(modeOf(settingsPath), 0640U);
    EXPECT_EQ(backup(), original); // the backup taken in the same call stays
    EXPECT_EQ(leftovers(), 0);

    // A new file is removed again.
    std::filesystem::remove(settingsPath);
    EXPECT_EQ(errorOf([&] { failing.install(proxyURL, Policy::refuse); }).kind(),
              ConfigError::Kind::verificationFailed);
    EXPECT_FALSE(exists(settingsPath));

    // A base URL that cannot be written as UTF-8 is refused before anything is written.
    writeSettings(original);
    EXPECT_EQ(errorOf([&] { file().install("http://127.0.0.1:8787/\xFF", Policy::refuse); }),
              ConfigError::io(settingsPath.string(), "could not encode settings as UTF-8"));
    EXPECT_EQ(settings(), original);
}

TEST_F(ClaudeSettingsFileEditTest, WriteFailureIsAnIOErrorAndLeavesNothing) {
    // The configuration folder's name is taken by a plain file.
    home.write(".claude", "not a folder");
    auto error = errorOf([&] { file().install(proxyURL, Policy::refuse); });
    EXPECT_EQ(error, ConfigError::io(settingsPath.string(), "Not a directory"));
    EXPECT_EQ(home.read(".claude"), "not a folder");
}

TEST_F(ClaudeSettingsFileEditTest, AFolderThatTakesNoFilesIsNamedAsTheCause) {
    const std::string original = R"({"model":"opus"})";
    writeSettings(original);
    const auto folder = settingsPath.parent_path();
    {
        testing::ReadOnlyFolder readOnly(folder);
        if (!readOnly.active()) {
            GTEST_SKIP() << "cannot make a folder read-only here";
        }
        // Root writes through permission bits, so it gets a read-only mount instead.
        const std::string reason =
            ::geteuid() == 0
                ? "the folder " + folder.string() + " is on a read-only file system"
                : "the folder " + folder.string() + " is read-only (Permission denied)";
        // The backup is the first file written.
        EXPECT_EQ(errorOf([&] { file().install(proxyURL, Policy::refuse); }),
                  ConfigError::io(backupPath.string(), reason));
        EXPECT_EQ(settings(), original);
    }

    // A full disk: the system's own words, and the file as it was.
    auto disk = testing::ScratchDisk::tmpfs(folder, 64 * 1024);
    if (!disk->active()) {
        GTEST_SKIP() << "no small disk to fill here: " << disk->why();
    }
    writeSettings(original);
    home.write(backupPath, original);
    {
        std::ofstream filler(folder / "filler", std::ios::binary);
        filler << std::string(256 * 1024, 'x');
    }
    EXPECT_EQ(errorOf([&] { file().install(proxyURL, Policy::refuse); }),
              ConfigError::io(backupPath.string(), "No space left on device"));
    EXPECT_EQ(settings(), original);
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ClaudeSettingsFileEditTest, LinkedSettingsFileIsWrittenThrough) {
    const auto target = home.write("dotfiles/claude/settings.json", R"({"theme":"dark"})");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_directories(settingsPath.parent_path());
    std::filesystem::create_symlink("../dotfiles/claude/settings.json", settingsPath);

    auto result = file().install(proxyURL, Policy::refuse);
    EXPECT_TRUE(result.backupCreated);
    EXPECT_TRUE(std::filesystem::is_symlink(settingsPath));
    EXPECT_EQ(home.read(target), "{\n  \"theme\": \"dark\",\n  \"env\": {\n"
                                 "    \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:8787\"\n  }\n}\n");
    EXPECT_EQ(modeOf(target), 0640U);
    // The backup is a copy of the contents, not a second link to the changing file.
    EXPECT_FALSE(std::filesystem::is_symlink(backupPath));
    EXPECT_EQ(backup(), R"({"theme":"dark"})");

    file().remove(false);
    EXPECT_TRUE(std::filesystem::is_symlink(settingsPath));
    EXPECT_EQ(home.read(target), "{\n  \"theme\": \"dark\"\n}\n");

    // A failed verification through the link restores the target and keeps the link.
    auto failing = file([](const std::filesystem::path& path) { corruptInPlace(path); });
    EXPECT_EQ(errorOf([&] { failing.install(proxyURL, Policy::refuse); }).kind(),
              ConfigError::Kind::verificationFailed);
    EXPECT_TRUE(std::filesystem::is_symlink(settingsPath));
    EXPECT_EQ(home.read(target), "{\n  \"theme\": \"dark\"\n}\n");
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ClaudeSettingsFileEditTest, RestoreBackup) {
    EXPECT_EQ(errorOf([&] { file().restoreBackup(false); }),
              ConfigError::backupMissing(backupPath.string()));
    EXPECT_EQ(ConfigError::backupMissing(backupPath.string()).what(),
              "No backup found at " + backupPath.string() + ".");

    // The bytes go back unchanged, without parsing: even a file the edits would refuse.
    const std::string old = "{ \"a\" : 1 , }";
    home.write(backupPath, old);
    writeSettings(proxyOnly);
    file().restoreBackup(true);
    EXPECT_EQ(settings(), old);
    EXPECT_TRUE(exists(backupPath));
    file().restoreBackup(false);
    EXPECT_FALSE(exists(backupPath));

    // With no settings file left, the restored one is owner-only.
    std::filesystem::remove(settingsPath);
    home.write(backupPath, "{}");
    file().restoreBackup(false);
    EXPECT_EQ(modeOf(settingsPath), 0600U);
}

} // namespace
} // namespace meterly::config
