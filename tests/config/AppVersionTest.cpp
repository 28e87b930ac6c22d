/*
 * Checks that AppVersion::current reads CFBundleShortVersionString from the Info.plist of the
 * Meterly.app bundle holding a given executable, and returns the compiled version,
 * meterly::testing::appVersion, whenever that plist is missing, unreadable, lacks a string value
 * or belongs to a differently named bundle.
 */
#include "config/AppVersion.hpp"

#include "support/AppVersionUnderTest.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace meterly::config {
namespace {

// An empty versionEntry yields a valid plist with no version key.
std::string infoPlist(const std::string& versionEntry) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key><string>com.meterly.app</string>\n" +
           versionEntry + "</dict>\n</plist>\n";
}

TEST(AppVersionTest, ReadsTheVersionOfTheBundleAroundTheExecutable) {
    testing::TempDir dir;
    dir.write("Meterly.app/Contents/Info.plist",
              infoPlist("<key>CFBundleShortVersionString</key><string>2.3.4</string>\n"));
    // The executable sits in Contents/MacOS, so the plist is found one level up, beside that
    // folder.
    auto executable = dir.write("Meterly.app/Contents/MacOS/meterly", "");
    EXPECT_EQ(AppVersion::current(executable), "2.3.4");
}

TEST(AppVersionTest, FallsBackToTheCompiledVersion) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bundle;
        std::string plist; // empty: no Info.plist at all
    };
    // The last case shows that a valid plist counts only inside a folder named Meterly.app.
    const Case cases[] = {
        {"key missing", "Meterly.app", infoPlist("")},
        {"number in place of the text", "Meterly.app",
         infoPlist("<key>CFBundleShortVersionString</key><integer>2</integer>\n")},
        {"not a property list", "Meterly.app", "{ this is no plist"},
        {"no Info.plist", "Meterly.app", ""},
        {"folder of another name", "Other.app",
         infoPlist("<key>CFBundleShortVersionString</key><string>2.3.4</string>\n")},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's bundle out of the next.
        testing::TempDir bundleParent;
        if (!c.plist.empty()) {
            bundleParent.write(c.bundle + "/Contents/Info.plist", c.plist);
        }
        auto executable = bundleParent.write(c.bundle + "/Contents/MacOS/meterly", "");
        EXPECT_EQ(AppVersion::current(executable), meterly::testing::appVersion) << c.name;
    }
    // A bare executable outside any bundle.
    EXPECT_EQ(AppVersion::current(dir.write("bin/meterly", "")), meterly::testing::appVersion);
    EXPECT_EQ(AppVersion::bundled, meterly::testing::appVersion);
}

// With no argument, current looks at the running test binary, which sits in no bundle.
TEST(AppVersionTest, TheTestExecutableIsNoBundle) {
    EXPECT_EQ(AppVersion::current(), meterly::testing::appVersion);
}

} // namespace
} // namespace meterly::config
