/*
 * Checks how the proxy's launch agent specification is built and rendered as a property list, both
 * as a typed key-value map and as XML text. The `proxy` factory takes the executable, the port, a
 * label, extra arguments and an environment lookup. The tests show which lookup values reach the
 * agent's environment. Other tests cover the default label, the optional keys and where the plist
 * file sits under a home folder.
 */
#include "config/LaunchAgentSpec.hpp"

#include <gtest/gtest.h>

namespace meterly::config {
namespace {

// Builds a lookup that answers only for METERLY_INSTALL, with the given value or with nothing, so
// each test sets the installation marker without reading the real environment.
core::EnvironmentLookup installValue(std::optional<std::string> value) {
    return [value](std::string_view name) -> std::optional<std::string> {
        return name == "METERLY_INSTALL" ? value : std::nullopt;
    };
}

// The production-style proxy spec that several tests share: no installation marker, port 8787, and
// "--proxy" as the only extra argument.
LaunchAgentSpec productionProxy() {
    return LaunchAgentSpec::proxy("/opt/Meterly.app/Contents/MacOS/meterly", 8787,
                                  "com.meterly.proxy", {"--proxy"}, installValue(std::nullopt));
}

TEST(LaunchAgentSpecTest, TheProxyAgentOfProduction) {
    auto spec = productionProxy();
    using List = LaunchAgentSpec::PropertyList;
    using Texts = std::vector<std::string>;
    using Map = std::map<std::string, std::string>;
    // The factory puts "--port" and the port after the extra arguments, turns on both flags,
    // copies the port into METERLY_PORT and sets a throttle interval of 10.
    List expected{
        {"Label", std::string("com.meterly.proxy")},
        {"ProgramArguments",
         Texts{"/opt/Meterly.app/Contents/MacOS/meterly", "--proxy", "--port", "8787"}},
        {"KeepAlive", true},
        {"RunAtLoad", true},
        {"ProcessType", std::string("Interactive")},
        {"EnvironmentVariables", Map{{"METERLY_PORT", "8787"}}},
        {"ThrottleInterval", std::int64_t{10}},
    };
    EXPECT_EQ(spec.propertyList(), expected);
    // In the XML, keys come out in sorted order (EnvironmentVariables, KeepAlive, Label and so on)
    // with tab indentation. Booleans are empty elements and the throttle interval is an integer
    // element.
    EXPECT_EQ(spec.plistData(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n"
                                "<dict>\n"
                                "\t<key>EnvironmentVariables</key>\n"
                                "\t<dict>\n"
                                "\t\t<key>METERLY_PORT</key>\n"
                                "\t\t<string>8787</string>\n"
                                "\t</dict>\n"
                                "\t<key>KeepAlive</key>\n"
                                "\t<true/>\n"
                                "\t<key>Label</key>\n"
                                "\t<string>com.meterly.proxy</string>\n"
                                "\t<key>ProcessType</key>\n"
                                "\t<string>Interactive</string>\n"
                                "\t<key>ProgramArguments</key>\n"
                                "\t<array>\n"
                                "\t\t<string>/opt/Meterly.app/Contents/MacOS/meterly</string>\n"
                                "\t\t<string>--proxy</string>\n"
                                "\t\t<string>--port</string>\n"
                                "\t\t<string>8787</string>\n"
                                "\t</array>\n"
                                "\t<key>RunAtLoad</key>\n"
                                "\t<true/>\n"
                                "\t<key>ThrottleInterval</key>\n"
                                "\t<integer>10</integer>\n"
                                "</dict>\n"
                                "</plist>\n");
    // Both renderings give the same text, and building the same spec twice gives the same bytes,
    // so the output is deterministic.
    EXPECT_EQ(spec.plistXML(), spec.plistData());
    EXPECT_EQ(productionProxy().plistData(), spec.plistData());
    // With no extra arguments the list holds only the executable and the port flags, and port 0 is
    // written as "0" rather than rejected.
    EXPECT_EQ(LaunchAgentSpec::proxy("/x", 0, "l", {}, installValue(std::nullopt)).programArguments,
              (Texts{"/x", "--port", "0"}));
}

TEST(LaunchAgentSpecTest, OnlyTheDevelopmentInstallationPassesItsMarkerOn) {
    struct Case {
        std::optional<std::string> value;
        bool development;
    };
    // Only the exact value "dev" counts. An empty value, a trailing space and a longer word all
    // leave the marker out.
    const Case cases[] = {{std::nullopt, false},  {"", false},  {"Dev", false}, {"dev ", false},
                          {"development", false}, {"dev", true}};
    for (const auto& c : cases) {
        auto spec = LaunchAgentSpec::proxy("/x", 8900, "com.meterly.proxy.dev", {"--proxy"},
                                           installValue(c.value));
        // METERLY_PORT is always there; METERLY_INSTALL is added only in the development case.
        std::map<std::string, std::string> expected{{"METERLY_PORT", "8900"}};
        if (c.development) {
            expected["METERLY_INSTALL"] = "dev";
        }
        // A failing case is labelled by its lookup value, or by "(unset)" when there is none.
        EXPECT_EQ(spec.environment, expected) << c.value.value_or("(unset)");
    }
}

TEST(LaunchAgentSpecTest, TheProxyIsToldWhereClaudeCodeReadsItsSettings) {
    std::optional<std::string> configured;
    // The lookup captures `configured` by reference, so each assignment below changes what the
    // next factory call sees.
    core::EnvironmentLookup lookup = [&](std::string_view name) {
        return name == "CLAUDE_CONFIG_DIR" ? configured : std::nullopt;
    };
    // An empty CLAUDE_CONFIG_DIR counts as unset and adds no entry. A non-empty absolute path is
    // passed on unchanged, spaces included.
    for (const auto* value : {"", "/srv/claude config"}) {
        configured = value;
        auto spec = LaunchAgentSpec::proxy("/x", 8787, "com.meterly.proxy", {"--proxy"}, lookup);
        auto found = spec.environment.find("CLAUDE_CONFIG_DIR");
        if (*value == '\0') {
            EXPECT_EQ(found, spec.environment.end());
        } else {
            ASSERT_NE(found, spec.environment.end());
            EXPECT_EQ(found->second, value);
        }
    }
    // A relative folder counts from this process's folder, not from the proxy's.
    configured = "claude";
    auto spec = LaunchAgentSpec::proxy("/x", 8787, "com.meterly.proxy", {"--proxy"}, lookup);
    // "claude" is expected as the current working directory joined with "claude", so the factory
    // makes a relative folder absolute when it builds the spec.
    EXPECT_EQ(spec.environment["CLAUDE_CONFIG_DIR"],
              (std::filesystem::current_path() / "claude").string());
}

TEST(LaunchAgentSpecTest, TheDefaultLabelFollowsTheEnvironmentAsItChanges) {
    std::optional<std::string> value;
    // This lookup ignores the name it is asked about and returns the same value for every
    // variable.
    core::EnvironmentLookup lookup = [&](std::string_view) { return value; };
    // Each call reads the lookup again. Only "dev" adds the ".dev" suffix; no value, or any other
    // value such as "prod", gives the production label.
    EXPECT_EQ(LaunchAgentSpec::defaultLabel(lookup), "com.meterly.proxy");
    value = "dev";
    EXPECT_EQ(LaunchAgentSpec::defaultLabel(lookup), "com.meterly.proxy.dev");
    value = "prod";
    EXPECT_EQ(LaunchAgentSpec::defaultLabel(lookup), "com.meterly.proxy");
}

TEST(LaunchAgentSpecTest, OptionalKeysAppearOnlyWhenSet) {
    // Only the label, the arguments, the two flags and an empty environment are given; every later
    // field keeps its default.
    LaunchAgentSpec bare{"a.label", {"/bin/true"}, false, false, {}};
    auto bareList = bare.propertyList();
    // Five keys remain. The empty environment map is left out entirely, both from the map and from
    // the XML, rather than written as an empty dictionary.
    EXPECT_EQ(bareList.size(), 5u);
    EXPECT_FALSE(bareList.count("EnvironmentVariables"));
    EXPECT_EQ(bare.plistData().find("EnvironmentVariables"), std::string::npos);

    // Sets every optional field, which gives ten keys. The negative throttle interval of -5 is
    // written as it is.
    LaunchAgentSpec full{"a.label", {"/bin/true"}, true,   true,  {{"K", "V"}},
                         -5,        "/work",       "/out", "/err"};
    auto fullList = full.propertyList();
    EXPECT_EQ(fullList.size(), 10u);
    EXPECT_EQ(fullList.at("WorkingDirectory"), LaunchAgentSpec::PropertyListValue("/work"));
    EXPECT_EQ(fullList.at("StandardOutPath"), LaunchAgentSpec::PropertyListValue("/out"));
    EXPECT_EQ(fullList.at("StandardErrorPath"), LaunchAgentSpec::PropertyListValue("/err"));
    EXPECT_NE(full.plistData().find("<integer>-5</integer>"), std::string::npos);

    // Setting only the throttle interval changes equality, adds exactly the ThrottleInterval key
    // and changes the XML, so a bare spec carries no throttle interval.
    auto throttled = bare;
    throttled.throttleInterval = 10;
    EXPECT_NE(throttled, bare);
    auto list = throttled.propertyList();
    list.erase("ThrottleInterval");
    EXPECT_EQ(list, bareList);
    EXPECT_NE(throttled.plistData(), bare.plistData());
}

TEST(LaunchAgentSpecTest, FileNameAndFolder) {
    auto spec = productionProxy();
    // The file name is the label plus ".plist", the folder is Library/LaunchAgents under the given
    // home, and the URL joins the folder and the file name.
    EXPECT_EQ(spec.plistFileName(), "com.meterly.proxy.plist");
    EXPECT_EQ(LaunchAgentSpec::userLaunchAgentsDirectory("/home/u"),
              "/home/u/Library/LaunchAgents");
    EXPECT_EQ(spec.userPlistURL("/home/u"), "/home/u/Library/LaunchAgents/com.meterly.proxy.plist");
}

} // namespace
} // namespace meterly::config
