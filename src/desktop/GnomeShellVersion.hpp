#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace meterly::ui {

// GNOME Shell's major version, from its ShellVersion property on the session bus: asked once,
// without waiting, the first time it is wanted; 0 when no shell answers.
class GnomeShellVersion : public QObject {
    Q_OBJECT
public:
    explicit GnomeShellVersion(QDBusConnection bus, QObject* parent = nullptr);

    // Calls `done` with the major version, at once when it is known, else once the shell has
    // answered.
    void major(std::function<void(int major)> done);

    // The major version in a version text ("48.7" is 48, "3.38.4" is 3); 0 when there is none.
    static int parse(const QString& version);

private:
    QDBusConnection bus_;
    std::optional<int> major_;
    std::vector<std::function<void(int)>> waiting_;
};

} // namespace meterly::ui
