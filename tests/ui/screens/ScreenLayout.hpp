#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <array>
#include <gtest/gtest.h>

namespace meterly::ui {

struct TestScreen {
    const char* name;
    // Place and size in device pixels.
    int x;
    int y;
    int width;
    int height;
    // The desktop's text scale as Xft.dpi gives it: 96 is 100 %, 120 is 125 %, 144 is 150 %.
    int dpi;
};

// The screens people open the popover on, side by side: a small laptop, a common laptop at 100 %
// and at 125 %, and a full-HD monitor at 150 %. The first two stand next to each other as a pair
// of monitors.
inline constexpr std::array<TestScreen, 4> testScreens{{
    {"hd", 0, 0, 1280, 720, 96},
    {"laptop", 1280, 0, 1366, 768, 96},
    {"laptop125", 2646, 0, 1366, 768, 120},
    {"fullhd150", 4012, 0, 1920, 1080, 144},
}};

// The screen of testScreens called `name`.
inline QScreen* screenNamed(const char* name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == QString::fromUtf8(name)) {
            return screen;
        }
    }
    ADD_FAILURE() << "no screen " << name;
    return QGuiApplication::primaryScreen();
}

} // namespace meterly::ui
