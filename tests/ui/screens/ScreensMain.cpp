// The entry of the placement tests: Qt's offscreen platform with the screens that
// ScreenLayout.hpp describes, on a fixed light palette.
#include "ScreenLayout.hpp"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

int main(int argc, char** argv) {
    std::stringstream screens;
    // Starts empty so the first screen gets no leading comma; after each screen it becomes ", ",
    // which makes the list valid JSON.
    const char* separator = "";
    for (const auto& screen : meterly::ui::testScreens) {
        screens << separator << R"({"name": ")" << screen.name << R"(", "x": )" << screen.x
                << R"(, "y": )" << screen.y << R"(, "width": )" << screen.width << R"(, "height": )"
                << screen.height << R"(, "logicalDpi": )" << screen.dpi
                << R"(, "logicalBaseDpi": 96, "dpr": 1})";
        separator = ", ";
    }
    // The process id in the name keeps test runs that go on at the same time from writing over
    // each other's screen file.
    const auto config = std::filesystem::temp_directory_path() /
                        ("meterly-screens-" + std::to_string(::getpid()) + ".json");
    {
        // Scoped so that the stream closes and flushes the file before Qt reads it.
        std::ofstream out(config);
        out << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false, )"
            << R"("screens": [)" << screens.str() << "]}";
    }
    // Both variables must be set before QApplication exists, since it picks its platform and theme
    // when it is built.
    const std::string platform = "offscreen:configfile=" + config.string();
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ::setenv("QT_QPA_PLATFORMTHEME", "", 1);
    QApplication application(argc, argv);
    // The offscreen platform has read the file by now, so it can go.
    std::filesystem::remove(config);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
