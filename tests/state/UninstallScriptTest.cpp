// scripts/uninstall.sh, the manual disconnect that the setup model sends users to, run against a
// temporary home with a recording systemctl first in PATH.

#include "config/ClaudeSettingsFile.hpp"
#include "config/LaunchAgentSpec.hpp"
#include "config/SystemdUnitFile.hpp"
#include "state/LoginItem.hpp"
#include "support/ChildProcess.hpp"
#include "support/ConcurrentWriter.hpp"
#include "support/FakeExecutable.hpp"
#include "support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>

namespace meterly::state {
namespace {

using testing::FakeExecutable;
using testing::TempDir;
using Texts = std::vector<std::string>;

// Each test gets a fresh home folder and a tools folder. uninstall() puts the tools folder first
// in PATH, so every systemctl the script runs is the recording script and lands in its log.
class UninstallScriptTest : public ::testing::Test {
protected:
    // Runs the script with `arguments`; its exit status and everything it printed.
    std::pair<int, std::string> uninstall(const Texts& arguments = {},
                                          const Texts& extraEnvironment = {}) const {
        // The output file lives in the tools folder, so it never shows up among the files the
        // tests count or read under home.
        auto output = tools.path() / "output";
        // The script is run through /bin/sh, so its own execute bit does not matter.
        Texts argv{"/bin/sh", METERLY_UNINSTALL_SCRIPT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The environment is built from nothing. HOME points at the temporary home, and
        // /usr/bin:/bin after the tools folder still give the script its ordinary commands.
        Texts environment{"HOME=" + home.path().string(),
                          "PATH=" + tools.path().string() + ":/usr/bin:/bin", "LANG=C.UTF-8"};
        // Extra entries go last, for example METERLY_INSTALL=dev or CLAUDE_CONFIG_DIR.
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        // Removing the old output means the text read back belongs to this run only.
        std::filesystem::remove(output);
        int status = testing::runLogged(argv, environment, output);
        return {status, tools.read(output)};
    }

    // A bundle at this path is what a full uninstall is expected to delete, up to and including
    // Meterly.app.
    std::filesystem::path executable() const {
        return home.path() / "Applications/Meterly.app/Contents/MacOS/meterly";
    }
    std::filesystem::path settings() const { return home.path() / ".claude/settings.json"; }
    std::filesystem::path unitFile() const {
        return home.path() / ".config/systemd/user/com.meterly.proxy.service";
    }
    std::filesystem::path autostart() const {
        return home.path() / ".config/autostart/meterly.desktop";
    }
    // Lays out an installation around `bundleExecutable`: the program itself and an Info.plist two
    // folders up (in Contents for a bundle). It also writes a unit and an autostart entry rendered
    // by the app's own code, both naming that program, so the script can find the program through
    // them.
    void installEverything(const std::filesystem::path& bundleExecutable) const {
        // home.write takes paths inside home, so each absolute path is made relative first.
        home.write(bundleExecutable.lexically_relative(home.path()), "#!/bin/sh\n");
        home.write(bundleExecutable.parent_path().parent_path().lexically_relative(home.path()) /
                       "Info.plist",
                   "<plist/>");
        // This answers nullopt for every name it is asked about.
        auto none = [](std::string_view) { return std::optional<std::string>(); };
        home.write(unitFile().lexically_relative(home.path()),
                   config::SystemdUnitFile::render(config::LaunchAgentSpec::proxy(
                       bundleExecutable.string(), 8787, "com.meterly.proxy", {"--proxy"}, none)));
        home.write(autostart().lexically_relative(home.path()),
                   LoginItem::renderEntry(bundleExecutable));
    }
    // Gives a file a modification time a minute back, so that the script does not wait to see
    // whether another program is still writing it.
    static void backdate(const std::filesystem::path& path) {
        // This moves the time back one minute from its current value, not to a fixed time.
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) -
                                                   std::chrono::minutes(1));
    }
    // nullopt stands for a missing file, unlike an existing file that is empty.
    std::optional<std::string> bytes(const std::filesystem::path& path) const {
        return std::filesystem::exists(path) ? std::optional(home.read(path)) : std::nullopt;
    }

    TempDir home;
    TempDir tools;
    // It is declared after tools, so the tools folder exists when the constructor writes the
    // script into it.
    FakeExecutable systemctl{tools.path(), "systemctl"};
};

TEST_F(UninstallScriptTest, DisconnectsEverythingAndPutsTheEarlierBaseURLBack) {
    installEverything(executable());
    // The numbers 1.0, 1e3 and -0 must come back spelled the same way, so the script may not
    // reformat values it does not change.
    home.write(".claude/settings.json", R"({
  "model": "opus",
  "env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787", "OTHER": "x"},
  "limits": [1.0, 1e3, -0]
})");
    ::chmod(settings().c_str(), 0640);
    // The backup holds the URL from before the app connected. The expected result puts it back and
    // keeps OTHER.
    home.write(".claude/settings.json.meterly-backup",
               R"({"env": {"ANTHROPIC_BASE_URL": "https://gateway.example.com"}})");

    auto [status, output] = uninstall();
    EXPECT_EQ(status, 0) << output;
    // The expected text uses two-space indentation, keeps the keys in their original order and
    // ends with a line feed.
    EXPECT_EQ(home.read(settings()),
              "{\n"
              "  \"model\": \"opus\",\n"
              "  \"env\": {\n"
              "    \"ANTHROPIC_BASE_URL\": \"https://gateway.example.com\",\n"
              "    \"OTHER\": \"x\"\n"
              "  },\n"
              "  \"limits\": [\n"
              "    1.0,\n"
              "    1e3,\n"
              "    -0\n"
              "  ]\n"
              "}\n");
    struct stat info {};
    ::stat(settings().c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The backup is used once and then deleted.
    EXPECT_FALSE(std::filesystem::exists(settings().string() + ".meterly-backup"));
    EXPECT_FALSE(std::filesystem::exists(unitFile()));
    EXPECT_FALSE(std::filesystem::exists(autostart()));
    // The bundle goes, but the Applications folder that held it stays.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Applications/Meterly.app"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Applications"));
    // The order is disable, stop, daemon-reload. calls() leaves out the script's UnitPath query.
    EXPECT_EQ(systemctl.calls(),
              (Texts{"--user disable com.meterly.proxy.service",
                     "--user stop com.meterly.proxy.service", "--user daemon-reload"}));
    // No temporary file is left beside the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(settings().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Each case starts the script on home and the app's own ClaudeSettingsFile::remove(false) on
// appHome from the same two files. Both must end with identical bytes and agree on whether the
// backup still exists.
TEST_F(UninstallScriptTest, TheSettingsComeOutAsTheAppsOwnDisconnectLeavesThem) {
    struct Case {
        std::string settings;
        std::optional<std::string> backup;
    };
    // The cases cover no backup, an empty backup, a backup without the key, a backup naming the
    // same local address, escapes in a string, a URL that is not local, a file without env, and a
    // blank file.
    const Case cases[] = {
        {R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787"}})", std::nullopt},
        {R"({"a": 1, "env": {"ANTHROPIC_BASE_URL": "http://localhost:9000"}, "b": {}})", "{}"},
        {R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787"}})", R"({"env": {}})"},
        {R"({"env": {"ANTHROPIC_BASE_URL": "http://[::1]:8787", "X": null}})",
         R"({"env": {"ANTHROPIC_BASE_URL": "http://[::1]:8787"}})"},
        {R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787"}, "s": "a\u00e9\n\"/"})",
         R"({"env": {"ANTHROPIC_BASE_URL": "http://10.0.0.1:1"}})"},
        {R"({"env": {"ANTHROPIC_BASE_URL": "https://gateway.example.com"}})", "{}"},
        {R"({"model": "opus"})", "{}"},
        {"  \n", "{}"},
    };
    for (const auto& c : cases) {
        // appHome is new for each case, while home is shared by every case.
        TempDir appHome;
        for (const auto* where : {&home, &appHome}) {
            where->write(".claude/settings.json", c.settings);
            backdate(where->path() / ".claude/settings.json");
            // This clears a backup an earlier case left in the shared home, so a case without one
            // really has none.
            std::filesystem::remove(where->path() / ".claude/settings.json.meterly-backup");
            if (c.backup) {
                where->write(".claude/settings.json.meterly-backup", *c.backup);
            }
        }
        config::ClaudeSettingsFile(appHome.path() / ".claude/settings.json").remove(false);
        auto [status, output] = uninstall();
        EXPECT_EQ(status, 0) << output;
        // On a mismatch the case's starting settings are printed.
        EXPECT_EQ(home.read(settings()), appHome.read(".claude/settings.json")) << c.settings;
        EXPECT_EQ(std::filesystem::exists(home.path() / ".claude/settings.json.meterly-backup"),
                  std::filesystem::exists(appHome.path() / ".claude/settings.json.meterly-backup"))
            << c.settings;
    }
}

TEST_F(UninstallScriptTest, AFileItDoesNotUnderstandStopsEverything) {
    // The inputs are a truncated document, an array at the top, env that is not an object, a URL
    // that is not a string, and bytes that are not JSON text.
    for (const std::string& unreadable :
         {std::string("{\"env\": "), std::string("[1]"), std::string("{\"env\": \"x\"}"),
          std::string("{\"env\": {\"ANTHROPIC_BASE_URL\": 8787}}"), std::string("\xff\xfe")}) {
        // The installation is laid out again for every input, so each one starts with the unit and
        // the program in place.
        installEverything(executable());
        home.write(".claude/settings.json", unreadable);
        backdate(settings());
        // The log is cleared per input, so the empty check below covers only this run.
        systemctl.clearCalls();
        auto [status, output] = uninstall();
        // Each failure must leave everything as it was: the file, the unit and the program, with
        // no systemctl run at all. So the settings check has to come before every service or file
        // step.
        EXPECT_NE(status, 0) << unreadable;
        EXPECT_NE(output.find("Refusing to touch it"), std::string::npos) << output;
        EXPECT_EQ(home.read(settings()), unreadable);
        EXPECT_TRUE(std::filesystem::exists(unitFile()));
        EXPECT_TRUE(std::filesystem::exists(executable()));
        EXPECT_TRUE(systemctl.calls().empty());
    }
}

TEST_F(UninstallScriptTest, OnlyAMeterlyBundleIsEverRemoved) {
    // A unit that runs a program outside any bundle: that program stays.
    auto bare = home.path() / "bin/meterly";
    // The unit names a program outside any bundle: the unit goes, the program stays.
    installEverything(bare);
    auto [status, output] = uninstall();
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(std::filesystem::exists(bare));
    EXPECT_FALSE(std::filesystem::exists(unitFile()));

    // A bundle given by hand, in a folder with blanks, goes; anything else given is refused.
    auto spaced = home.path() / "My Apps/Meterly.app/Contents/MacOS/meterly";
    home.write(spaced.lexically_relative(home.path()), "#!/bin/sh\n");
    // Giving the folder that holds the bundle is refused, and nothing is removed.
    auto [refused, why] = uninstall({(home.path() / "My Apps").string()});
    EXPECT_NE(refused, 0);
    EXPECT_NE(why.find("is not a Meterly.app bundle. Nothing was changed."), std::string::npos)
        << why;
    EXPECT_TRUE(std::filesystem::exists(spaced));
    // The bundle itself, with a trailing slash and a blank in its path, is accepted and removed.
    auto [removed, said] = uninstall({(home.path() / "My Apps/Meterly.app/").string()});
    EXPECT_EQ(removed, 0) << said;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "My Apps/Meterly.app"));

    // The development installation has its own unit and settings folder.
    home.write(".claude-meterly-dev/settings.json",
               R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8900"}})");
    systemctl.clearCalls();
    // METERLY_INSTALL=dev switches both the settings folder and the unit name.
    auto [dev, devOutput] = uninstall({}, {"METERLY_INSTALL=dev"});
    EXPECT_EQ(dev, 0) << devOutput;
    // There is no backup here, so the local URL is dropped and the env object, left empty, goes
    // with it.
    EXPECT_EQ(home.read(".claude-meterly-dev/settings.json"), "{}\n");
    // Only the first call is checked, which is enough to show that the dev unit name is used.
    EXPECT_EQ(systemctl.calls().front(), "--user disable com.meterly.proxy.dev.service");
}

TEST_F(UninstallScriptTest, TheSettingsAreTheOnesClaudeCodeReads) {
    // CLAUDE_CONFIG_DIR names the folder, as for Claude Code; the file under the home folder is
    // not Claude Code's then, and stays as it is.
    const std::string ours = R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787"}})";
    home.write(".claude/settings.json", ours);
    home.write("elsewhere/settings.json", R"({"model": "opus", "env": {"ANTHROPIC_BASE_URL": )"
                                          R"("http://127.0.0.1:8787"}})");
    home.write("elsewhere/settings.json.meterly-backup", "{}");
    // With CLAUDE_CONFIG_DIR set, only elsewhere/settings.json is rewritten.
    auto [status, output] =
        uninstall({}, {"CLAUDE_CONFIG_DIR=" + (home.path() / "elsewhere").string()});
    EXPECT_EQ(status, 0) << output;
    // The backup "{}" holds no earlier URL, so the key goes and the emptied env is removed,
    // leaving only "model".
    EXPECT_EQ(home.read("elsewhere/settings.json"), "{\n  \"model\": \"opus\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere/settings.json.meterly-backup"));
    // The file under home is left byte for byte as it was.
    EXPECT_EQ(home.read(".claude/settings.json"), ours);
}

TEST_F(UninstallScriptTest, AnotherWriterLosesNoKeyToTheScript) {
    for (auto mode :
         {testing::ConcurrentWriter::Mode::inPlace, testing::ConcurrentWriter::Mode::byRename}) {
        // Four rounds per mode give the race several chances to show up.
        for (int round = 0; round < 4; ++round) {
            home.write(
                ".claude/settings.json",
                R"({"model": "opus", "env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:8787"}})");
            // The writer starts just before the script and keeps rewriting the file for the whole
            // run.
            testing::ConcurrentWriter writer(settings(), mode);
            auto [status, output] = uninstall();
            // The writer is stopped only after the script exits, so written() and lostKeys()
            // compare the same final file.
            writer.stop();
            // Giving up on a file that never stands still is allowed; losing keys is not.
            if (status != 0) {
                EXPECT_NE(output.find("Another program kept changing"), std::string::npos)
                    << output;
            }
            // The writer reports a broken file when it reads something other than a JSON object,
            // such as a half-written file left by the script.
            EXPECT_FALSE(writer.foundBrokenFile());
            EXPECT_EQ(writer.lostKeys(), 0) << "of " << writer.written() << " keys";
            // The "model" key existed before both writers and must survive both of them.
            EXPECT_NE(home.read(settings()).find("\"model\""), std::string::npos);
        }
    }
}

} // namespace
} // namespace meterly::state
