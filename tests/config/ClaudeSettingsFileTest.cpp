/*
 * Checks how ClaudeSettingsFile treats the settings file: what inspect, read, install and remove
 * do with missing, blank, well-formed and unsupported files; where the standard path comes from;
 * which URLs count as loopback; and how conflict policies map to their raw names. Each test writes
 * the settings or backup text under a temporary home through writeSettings or home.write. It then
 * calls a fresh file() object and compares the whole Inspection, Document or ConfigError. The
 * refusal test also checks that every failing call leaves the settings text as written and creates
 * no backup.
 */
#include "config/ClaudeSettingsFile.hpp"

#include "SettingsFixture.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace meterly::config {
namespace {

using Kind = ConfigError::Kind;
using Document = ClaudeSettingsFile::Document;

class ClaudeSettingsFileTest : public SettingsFixture {};

// A missing settings file is not an error. Inspection reports nothing present, and read returns
// Document::absent.
TEST_F(ClaudeSettingsFileTest, MissingFileIsNoError) {
    auto inspection = file().inspect();
    // The braces fill Inspection's fields in declaration order. Here only the two paths are set,
    // and the optional base URL is nullopt.
    EXPECT_EQ(inspection, (ClaudeSettingsFile::Inspection{settingsPath.string(), false, false,
                                                          false, std::nullopt, false, false,
                                                          backupPath.string(), false}));
    EXPECT_EQ(file().read(), Document::absent());

    // A backup on its own is reported as present, and inspecting it does not create the settings
    // file.
    home.write(backupPath, "{}");
    EXPECT_TRUE(file().inspect().backupExists);
    EXPECT_FALSE(exists(settingsPath));
}

TEST_F(ClaudeSettingsFileTest, BlankFiles) {
    // None of these texts holds a JSON value. Each must read as Document::blank rather than fail
    // to parse, and inspection must flag it blank with no base URL.
    const std::string blanks[] = {"", " \t\r\n\n", "\xC2\xA0\xE2\x80\xA8\n", "\xEF\xBB\xBF",
                                  "\xEF\xBB\xBF \n"};
    for (const auto& text : blanks) {
        writeSettings(text);
        EXPECT_EQ(file().read(), Document::blank());
        auto inspection = file().inspect();
        EXPECT_TRUE(inspection.fileExists);
        EXPECT_TRUE(inspection.isBlank);
        EXPECT_FALSE(inspection.existingBaseURL);
    }
}

TEST_F(ClaudeSettingsFileTest, InspectsTheEnvBlock) {
    // The token key counts as present even though its value is null, and upper-case LOCALHOST
    // still counts as loopback. That is why both flags come out true in the expected Inspection.
    writeSettings(
        R"({"model":"opus","env":{"ANTHROPIC_AUTH_TOKEN":null,"ANTHROPIC_BASE_URL":"http://LOCALHOST:8787"}})");
    home.write(backupPath, "{}");
    EXPECT_EQ(file().inspect(), (ClaudeSettingsFile::Inspection{settingsPath.string(), true, false,
                                                                true, "http://LOCALHOST:8787", true,
                                                                true, backupPath.string(), true}));

    // The base URL is reported exactly as written, surrounding spaces included. With no token key,
    // hasAuthToken is false.
    writeSettings(R"({"env":{"ANTHROPIC_BASE_URL":" https://gateway.example/ "}})");
    auto inspection = file().inspect();
    EXPECT_EQ(inspection.existingBaseURL, " https://gateway.example/ ");
    EXPECT_FALSE(inspection.existingIsLoopback);
    EXPECT_FALSE(inspection.hasAuthToken);

    // An empty string is still a present base URL, distinct from nullopt.
    writeSettings(R"({"env":{"ANTHROPIC_BASE_URL":""}})");
    EXPECT_EQ(file().inspect().existingBaseURL, "");

    // An empty env object counts as an env block but gives no base URL.
    writeSettings(R"({"env":{}})");
    inspection = file().inspect();
    EXPECT_TRUE(inspection.hasEnvBlock);
    EXPECT_FALSE(inspection.existingBaseURL);
}

// For every text below, inspect, a forced install and remove must all throw the same ConfigError.
// The settings text must stay byte for byte as written, and no backup may appear.
TEST_F(ClaudeSettingsFileTest, RefusesFilesItDoesNotUnderstand) {
    const std::string path = settingsPath.string();
    struct Case {
        std::string text;
        ConfigError error;
    };
    // Offsets count from the first byte of the file, leading bytes included. The missing ':' after
    // a three-byte prefix is at byte 8, where the parser's own unprefixed case reports 5. A null
    // or numeric base URL is refused rather than treated as absent. The duplicate 'model' is
    // reported at byte 20, the ':' after the second key.
    const Case cases[] = {
        {"[1,2]", ConfigError::rootIsNotAnObject(path)},
        {"42", ConfigError::rootIsNotAnObject(path)},
        {R"({"env":"x"})", ConfigError::envIsNotAnObject(path)},
        {R"({"env":{"ANTHROPIC_BASE_URL":8787}})", ConfigError::baseURLIsNotAString(path)},
        {R"({"env":{"ANTHROPIC_BASE_URL":null}})", ConfigError::baseURLIsNotAString(path)},
        {"{\"a\":\"\xFF\"}", ConfigError::malformedJSON(path, "file is not valid UTF-8")},
        {"{\"a\":1,}",
         ConfigError::malformedJSON(path, "expected a quoted object key (at byte 7)")},
        {"\xEF\xBB\xBF{\"a\" 1}",
         ConfigError::malformedJSON(path, "expected ':' after object key 'a' (at byte 8)")},
        // JSON that Claude Code reads, with something Meterly could not write back.
        {R"({"model":"a","model":"b"})",
         ConfigError::cannotKeep(path, "the key 'model' twice in one object (at byte 20)",
                                 "remove the one Claude Code should not use (it uses the last)")},
        {R"({"statusLine":"\ud83d"})",
         ConfigError::cannotKeep(path, "the escape \\ud83d, half of a character (at byte 21)",
                                 "remove it or complete the character")},
        {std::string(1002, '[') + std::string(1002, ']'),
         ConfigError::malformedJSON(path, "JSON nested deeper than 1000 levels (at byte 1001)")},
    };
    for (const auto& c : cases) {
        writeSettings(c.text);
        EXPECT_EQ(errorOf([&] { file().inspect(); }), c.error) << c.text;
        EXPECT_EQ(errorOf([&] {
                      // Even ConflictPolicy::force must not get past a file the code cannot parse
                      // or keep.
                      file().install("http://127.0.0.1:8787",
                                     ClaudeSettingsFile::ConflictPolicy::force);
                  }),
                  c.error)
            << c.text;
        EXPECT_EQ(errorOf([&] { file().remove(false); }), c.error) << c.text;
        // Reads the file back; any write before validation would change it.
        EXPECT_EQ(settings(), c.text);
        EXPECT_FALSE(exists(backupPath));
    }
    // what() wraps the parser detail as "<path> is not valid JSON (<detail>)" and appends a fixed
    // instruction.
    EXPECT_EQ(ConfigError::malformedJSON(path, "expected a quoted object key (at byte 7)").what(),
              path + " is not valid JSON (expected a quoted object key (at byte 7)). Refusing to "
                     "touch it \u2014 fix or move the file, then re-run.");
    // cases[size - 3] is the duplicate 'model' case, so adding cases after it changes which one
    // this checks. The message joins the path, the detail and the remedy into one sentence.
    EXPECT_EQ(std::string(cases[std::size(cases) - 3].error.what()),
              path + " holds the key 'model' twice in one object (at byte 20), which Meterly "
                     "cannot keep when it rewrites the file, so it leaves the file alone \u2014 "
                     "remove the one Claude Code should not use (it uses the last), then try "
                     "again.");
}

TEST_F(ClaudeSettingsFileTest, UnreadableFileIsAnIOErrorThatSaysWhatStandsThere) {
    // A directory at the settings path yields the system's own error text.
    std::filesystem::create_directories(settingsPath);
    auto error = errorOf([&] { file().inspect(); });
    EXPECT_EQ(error, ConfigError::io(settingsPath.string(), "Is a directory"));
    std::filesystem::remove(settingsPath);

    // Neither blocks the reader nor reads as an invalid argument.
    ASSERT_EQ(::mkfifo(settingsPath.c_str(), 0600), 0);
    // For a pipe, the message names the file type instead of carrying a system error string.
    EXPECT_EQ(errorOf([&] { file().inspect(); }),
              ConfigError::io(settingsPath.string(), "not a regular file but a named pipe"));
    std::filesystem::remove(settingsPath);
    // The link is followed, and its target's type is what gets reported. Install with the default
    // policy refuses in the same way inspect does.
    std::filesystem::create_symlink("/dev/null", settingsPath);
    EXPECT_EQ(errorOf([&] { file().install("http://127.0.0.1:8787", {}); }),
              ConfigError::io(settingsPath.string(), "not a regular file but a character device"));
}

TEST_F(ClaudeSettingsFileTest, StandardPathFollowsTheInstallation) {
    std::map<std::string, std::string, std::less<>> variables;
    // Every step below changes the environment only by editing variables. std::less<> lets find
    // take the string_view without building a std::string.
    core::EnvironmentLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
    // With no variables set, the file is .claude/settings.json under home, and the backup sits
    // beside it with the .meterly-backup suffix.
    auto production = ClaudeSettingsFile::standard(home.path(), lookup);
    EXPECT_EQ(production.url(), home.path() / ".claude" / "settings.json");
    EXPECT_EQ(production.backupURL(), home.path() / ".claude" / "settings.json.meterly-backup");

    // METERLY_INSTALL=dev moves the file into .claude-meterly-dev.
    variables["METERLY_INSTALL"] = "dev";
    auto development = ClaudeSettingsFile::standard(home.path(), lookup);
    EXPECT_EQ(development.url(), home.path() / ".claude-meterly-dev" / "settings.json");

    // The development copy never reads the production file.
    writeSettings(R"({"env":{"ANTHROPIC_BASE_URL":"http://127.0.0.1:8787"}})");
    // The production file was just written, yet the development object sees no file.
    EXPECT_FALSE(development.inspect().fileExists);

    // Claude Code reads its settings from the folder CLAUDE_CONFIG_DIR names, when it is set and
    // not empty; so does Meterly, in production.
    variables.erase("METERLY_INSTALL");
    // An empty CLAUDE_CONFIG_DIR falls back to .claude.
    variables["CLAUDE_CONFIG_DIR"] = "";
    EXPECT_EQ(ClaudeSettingsFile::standard(home.path(), lookup).url(),
              home.path() / ".claude" / "settings.json");
    // A non-empty CLAUDE_CONFIG_DIR moves both the settings file and its backup into that folder.
    variables["CLAUDE_CONFIG_DIR"] = (home.path() / "elsewhere").string();
    auto configured = ClaudeSettingsFile::standard(home.path(), lookup);
    EXPECT_EQ(configured.url(), home.path() / "elsewhere" / "settings.json");
    EXPECT_EQ(configured.backupURL(), home.path() / "elsewhere" / "settings.json.meterly-backup");
    // The dev install wins over CLAUDE_CONFIG_DIR.
    variables["METERLY_INSTALL"] = "dev";
    EXPECT_EQ(ClaudeSettingsFile::standard(home.path(), lookup).url(),
              home.path() / ".claude-meterly-dev" / "settings.json");
}

// Only URLs with a scheme whose host is a 127.x.x.x address, localhost in any letter case, or
// [::1] are loopback.
TEST(ClaudeSettingsFileLoopbackTest, RecognisesTheLocalMachineOnly) {
    struct Case {
        const char* url;
        bool loopback;
    };
    // Dotted parts may carry leading zeros and are still read as decimal, so 000127.0.0.0000001 is
    // 127.0.0.1. A part over 255 is refused however large, 256 and 4294967297 alike. So are three
    // or five parts, empty parts, hosts that only begin with 127 or localhost, a missing scheme
    // and a non-numeric port. User info, path, query and fragment do not matter.
    const Case cases[] = {
        {"http://127.0.0.1:8787", true},
        {"http://127.0.0.1", true},
        {"https://127.8.9.10/v1", true},
        {"http://127.000.000.001:1", true},
        {"http://000127.0.0.0000001:1", true},
        {"http://127.0.0.4294967297", false},
        {"http://localhost:8787", true},
        {"http://LocalHost/", true},
        {"http://[::1]:8787", true},
        {"http://[::1]", true},
        {"http://user@127.0.0.1:8787/path?q#f", true},
        {"http://127.0.0.1.example.com:8787", false},
        {"http://127.0.0:8787", false},
        {"http://127.0.0.1.5", false},
        {"http://127.0.0.256", false},
        {"http://127..0.1", false},
        {"http://10.0.0.1:8787", false},
        {"http://0.0.0.0:8787", false},
        {"http://[::2]:8787", false},
        {"http://localhost.example:8787", false},
        {"http://gateway.internal", false},
        {"127.0.0.1:8787", false},
        {"localhost:8787", false},
        {"not a url", false},
        {"http://127.0.0.1:port", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClaudeSettingsFile::isLoopbackURL(c.url), c.loopback) << c.url;
    }
}

TEST(ClaudeSettingsFileConflictPolicyTest, RawValues) {
    using Policy = ClaudeSettingsFile::ConflictPolicy;
    for (auto policy : {Policy::refuse, Policy::adoptLocal, Policy::force}) {
        // rawValue and conflictPolicy round-trip each of the three policies.
        EXPECT_EQ(ClaudeSettingsFile::conflictPolicy(ClaudeSettingsFile::rawValue(policy)), policy);
    }
    EXPECT_EQ(ClaudeSettingsFile::rawValue(Policy::adoptLocal), "adoptLocal");
    // Names are case-sensitive: "Force" parses to nothing.
    EXPECT_FALSE(ClaudeSettingsFile::conflictPolicy("Force"));
}

} // namespace
} // namespace meterly::config
