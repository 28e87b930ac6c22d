#pragma once

#include <QIcon>

namespace meterly::ui {

// The app's own icon, the one its desktop entry names ("meterly"): from the desktop's icon theme
// where the install step put it, else the copy built into the program.
class AppIcon {
public:
    AppIcon() = delete;

    static constexpr const char* themeName = "meterly";
    static QIcon icon();
};

} // namespace meterly::ui
