/*
 * Looks the icon up by name in the desktop's icon theme, else loads the copy built into the
 * program's resources.
 */
#include "ui/theme/AppIcon.hpp"

#include <QString>

namespace meterly::ui {

QIcon AppIcon::icon() {
    return QIcon::fromTheme(QString::fromUtf8(themeName),
                            QIcon(QStringLiteral(":/meterly/meterly.svg")));
}

} // namespace meterly::ui
