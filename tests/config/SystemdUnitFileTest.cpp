/*
 * Checks that SystemdUnitFile turns a LaunchAgentSpec into the text of a systemd user unit and
 * reads the ExecStart line of such a text back into arguments. Most tests render a spec, compare
 * the text or a part of it, then parse it again and expect the spec's own programArguments, so
 * escaping and parsing are checked as a pair. Hand-written units show what the parser accepts, and
 * specs a unit cannot carry must make render throw UnitFileError.
 */
#include "config/SystemdUnitFile.hpp"

#include <gtest/gtest.h>

namespace meterly::config {
namespace {

using Texts = std::vector<std::string>;

// The environment lookup answers nothing for every name; the expected unit shows proxy adding
// "--port" and the port to the arguments, plus a METERLY_PORT variable.
LaunchAgentSpec proxySpec() {
    return LaunchAgentSpec::proxy("/opt/Meterly.app/Contents/MacOS/meterly", 8787,
                                  "com.meterly.proxy", {"--proxy"},
                                  [](std::string_view) { return std::optional<std::string>(); });
}

TEST(SystemdUnitFileTest, TheProxyAgentsUnit) {
    EXPECT_EQ(SystemdUnitFile::unitName(proxySpec()), "com.meterly.proxy.service");
    EXPECT_EQ(SystemdUnitFile::render(proxySpec()),
              "[Unit]\n"
              "Description=Meterly agent com.meterly.proxy\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/Meterly.app/Contents/MacOS/meterly\" \"--proxy\" \"--port\" "
              "\"8787\"\n"
              "Environment=\"METERLY_PORT=8787\"\n"
              "Restart=always\n"
              "RestartSec=10\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
    // Rendering must be repeatable: the same spec gives the same bytes each time.
    EXPECT_EQ(SystemdUnitFile::render(proxySpec()), SystemdUnitFile::render(proxySpec()));
    EXPECT_EQ(SystemdUnitFile::programArguments(SystemdUnitFile::render(proxySpec())),
              proxySpec().programArguments);
}

TEST(SystemdUnitFileTest, EveryOtherFieldAndItsAbsence) {
    LaunchAgentSpec spec{"agent",
                         {"/bin/x"},
                         false,
                         false,
                         {{"A", "1"}, {"B", "two words %h $X"}},
                         std::nullopt,
                         "/srv/work dir",
                         "/var/log/out%.log",
                         "/var/log/err"};
    // Percent signs are doubled in every field, while the $ in an Environment value is left as it
    // is. With both flags false the unit has Restart=no and no [Install] section, and the unset
    // field writes no line at all.
    EXPECT_EQ(SystemdUnitFile::render(spec), "[Unit]\n"
                                             "Description=Meterly agent agent\n"
                                             "\n"
                                             "[Service]\n"
                                             "Type=simple\n"
                                             "ExecStart=\"/bin/x\"\n"
                                             "Environment=\"A=1\"\n"
                                             "Environment=\"B=two words %%h $X\"\n"
                                             "WorkingDirectory=/srv/work dir\n"
                                             "StandardOutput=append:/var/log/out%%.log\n"
                                             "StandardError=append:/var/log/err\n"
                                             "Restart=no\n");
}

TEST(SystemdUnitFileTest, ArgumentsAreQuotedSoThatSystemdReadsThemBackUnchanged) {
    Texts arguments{"/opt/My App/meterly$1",
                    "--label=100%",
                    "$HOME",
                    "${HOME}",
                    "a\"b",
                    "back\\slash",
                    "line\nbreak\ttab",
                    "bell\x07",
                    ";",
                    "",
                    "'single'",
                    "caf\xC3\xA9",
                    "%h"};
    LaunchAgentSpec spec{"agent", arguments, true, true, {}};
    std::string unit = SystemdUnitFile::render(spec);
    // In ExecStart each argument is double-quoted, % and $ are doubled, quotes and backslashes get
    // a backslash, control characters become C escapes, and a lone ; is written as \; outside
    // quotes, since a bare ; separates commands. An empty argument stays as "", and UTF-8 bytes
    // pass unchanged.
    EXPECT_NE(unit.find("ExecStart=\"/opt/My App/meterly$1\" \"--label=100%%\" \"$$HOME\" "
                        "\"$${HOME}\" \"a\\\"b\" \"back\\\\slash\" \"line\\nbreak\\ttab\" "
                        "\"bell\\x07\" \\; \"\" \"'single'\" \"caf\xC3\xA9\" \"%%h\"\n"),
              std::string::npos)
        << unit;
    EXPECT_EQ(SystemdUnitFile::programArguments(unit), arguments);
}

TEST(SystemdUnitFileTest, AnExecutableSystemdWouldRefuseRunsThroughTheShell) {
    // systemd will not run an executable whose path holds a quote, a backslash or a control
    // character, however it is escaped: such a path becomes the shell's first argument.
    const std::string shell = "ExecStart=\"/bin/sh\" \"-c\" \"exec \\\"$$0\\\" \\\"$$@\\\"\" ";
    for (const std::string executable :
         {"/home/o'neil/meterly", "/srv/\"quoted\"/meterly", "/back\\slash/meterly",
          "/line\nbreak/meterly", "/all of 'it' $HOME %h \\ \"/meterly"}) {
        LaunchAgentSpec spec = proxySpec();
        spec.programArguments.front() = executable;
        const std::string unit = SystemdUnitFile::render(spec);
        // The shell form runs exec "$0" "$@" with the executable as the first argument after the
        // script, so every argument reaches the program unchanged.
        EXPECT_NE(unit.find("\n" + shell), std::string::npos) << unit;
        EXPECT_EQ(SystemdUnitFile::programArguments(unit), spec.programArguments) << unit;
    }
    // An executable systemd accepts is named directly, without the shell.
    EXPECT_EQ(SystemdUnitFile::render(proxySpec()).find("/bin/sh"), std::string::npos);
    // Reading back undoes the shell form: the script is dropped and the arguments after it are
    // returned.
    EXPECT_EQ(SystemdUnitFile::programArguments(
                  "[Service]\nExecStart=/bin/sh -c 'exec \"$$0\" \"$$@\"' /a/b --port 1\n"),
              (Texts{"/a/b", "--port", "1"}));
}

TEST(SystemdUnitFileTest, CommandLinesOfHandWrittenUnits) {
    struct Case {
        const char* unit;
        std::optional<Texts> arguments;
    };
    // Cases cover quotes joined to a word ("d"e gives de), a backslash continuing the line, # and
    // ; comments, an empty ExecStart= clearing earlier ones, a leading - dropped, ; ending the
    // first command, hex, octal and \s escapes, and CRLF endings. A @ prefix, no ExecStart in
    // [Service], a broken header, a bad escape or an open quote gives nullopt.
    const Case cases[] = {
        {"[Service]\nExecStart=/bin/x a 'b c' \"d\"e\n", Texts{"/bin/x", "a", "b c", "de"}},
        {"[Service]\n  ExecStart =  /bin/x \\\n   --port 1  \n", Texts{"/bin/x", "--port", "1"}},
        {"# comment\n[Service]\n; ExecStart=/bin/no\nExecStart=/bin/yes\n", Texts{"/bin/yes"}},
        {"[Service]\nExecStart=/bin/a\nExecStart=\nExecStart=/bin/b\n", Texts{"/bin/b"}},
        {"[Service]\nExecStart=/bin/a\nExecStart=\n", std::nullopt},
        {"[Service]\nExecStart=-/bin/x y\n", Texts{"/bin/x", "y"}},
        {"[Service]\nExecStart=/bin/x a ; /bin/y b\n", Texts{"/bin/x", "a"}},
        {"[Service]\nExecStart=/bin/x \\x41\\101\\s\n", Texts{"/bin/x", "AA "}},
        {"[Service]\r\nExecStart=/bin/x y\r\n", Texts{"/bin/x", "y"}},
        {"[Unit]\nExecStart=/bin/x\n", std::nullopt},
        {"[Service]\nExecStart=@/bin/x name\n", std::nullopt},
        {"[Service]\nExecStart=/bin/x \"open\n", std::nullopt},
        {"[Service]\nExecStart=/bin/x \\q\n", std::nullopt},
        {"[Service]\nExecStart=/bin/x \\x00\n", std::nullopt},
        {"[Service\nExecStart=/bin/x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemdUnitFile::programArguments(c.unit), c.arguments) << c.unit;
    }
}

TEST(SystemdUnitFileTest, ValuesAUnitFileCannotCarryAreRefused) {
    auto with = [](auto change) {
        LaunchAgentSpec spec{"agent", {"/bin/x"}, true, true, {}};
        change(spec);
        return spec;
    };
    // Each spec fails for its own reason: a label that is empty, holds a slash or ends in @, no
    // arguments or a relative executable, an environment name that is empty or holds =, a newline
    // that would add a line to the unit, a relative log path, or a value that is not UTF-8.
    const LaunchAgentSpec refused[] = {
        with([](LaunchAgentSpec& s) { s.label = "../escape"; }),
        with([](LaunchAgentSpec& s) { s.label = "a/b"; }),
        with([](LaunchAgentSpec& s) { s.label = ""; }),
        with([](LaunchAgentSpec& s) { s.label = "tmpl@"; }),
        with([](LaunchAgentSpec& s) { s.programArguments = {}; }),
        with([](LaunchAgentSpec& s) {
            s.programArguments = {"meterly", "--proxy"};
        }),
        with([](LaunchAgentSpec& s) {
            s.environment = {{"A=B", "x"}};
        }),
        with([](LaunchAgentSpec& s) {
            s.environment = {{"", "x"}};
        }),
        with([](LaunchAgentSpec& s) { s.workingDirectory = "/tmp\nExecStartPre=/bin/evil"; }),
        with([](LaunchAgentSpec& s) { s.standardOutPath = "relative.log"; }),
        // systemd drops an assignment that is not UTF-8 without a word.
        with([](LaunchAgentSpec& s) {
            s.environment = {{"A", "caf\xE9"}};
        }),
    };
    for (const auto& spec : refused) {
        EXPECT_THROW(SystemdUnitFile::render(spec), UnitFileError) << spec.label;
    }
}

} // namespace
} // namespace meterly::config
