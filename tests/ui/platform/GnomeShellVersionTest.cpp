// GNOME Shell's major version as the app reads it from a shell on a private session bus, and
// the version texts it understands.
#include "desktop/GnomeShellVersion.hpp"

#include "support/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace meterly::ui {
namespace {

using testing::PrivateSessionBus;

// org.gnome.Shell with its ShellVersion property; counts the reads.
class FakeShell : public QDBusVirtualObject {
public:
    // The empty introspection is never used here; only handleMessage's answer to Get matters.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Only a Properties Get of ShellVersion is answered; returning false leaves every other
        // message unhandled.
        if (message.member() != QLatin1String("Get") ||
            message.arguments().value(1).toString() != QLatin1String("ShellVersion")) {
            return false;
        }
        // Reads counts the answered requests, so the test can show that several callers cost one
        // bus call.
        ++reads;
        // Properties Get returns a variant, so the version string is wrapped in a QDBusVariant.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
        return true;
    }
    QString version = "48.7";
    int reads = 0;
};

// The major version is the leading number before the first dot, so "3.38.4" gives 3, "49.beta"
// gives 49 and "45" gives 45; empty, non-numeric or negative text gives 0.
TEST(GnomeShellVersionTest, TheMajorVersionOfAVersionText) {
    const std::vector<std::pair<QString, int>> rows = {{"48.7", 48},    {"43.9", 43}, {"3.38.4", 3},
                                                       {"49.beta", 49}, {"", 0},      {"x.1", 0},
                                                       {"-2.0", 0},     {"45", 45}};
    for (const auto& [text, major] : rows) {
        EXPECT_EQ(GnomeShellVersion::parse(text), major) << text.toStdString();
    }
}

TEST(GnomeShellVersionTest, AskedOnceWithoutWaitingAndNoShellIsZero) {
    PrivateSessionBus bus;
    const QString address = QString::fromStdString(bus.address());
    {
        // A named connection can be dropped by name once the version object in this scope is gone.
        auto app = QDBusConnection::connectToBus(address, "app-alone");
        GnomeShellVersion version(app);
        std::vector<int> told;
        // The result arrives through the callback; with no shell on the bus it is still delivered,
        // as 0.
        version.major([&](int major) { told.push_back(major); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 10'000));
        EXPECT_EQ(told, std::vector<int>{0});
    }
    QDBusConnection::disconnectFromBus("app-alone");

    auto shellBus = QDBusConnection::connectToBus(address, "shell");
    FakeShell shell;
    // The fake shell takes the object path and the service name on a connection of its own, apart
    // from the app's.
    ASSERT_TRUE(shellBus.registerVirtualObject("/org/gnome/Shell", &shell));
    ASSERT_TRUE(shellBus.registerService("org.gnome.Shell"));
    {
        auto app = QDBusConnection::connectToBus(address, "app");
        GnomeShellVersion version(app);
        std::vector<int> told;
        version.major([&](int major) { told.push_back(major); });
        version.major([&](int major) { told.push_back(major + 1000); });
        // Nothing has arrived right after two requests, so major does not block waiting for the
        // reply.
        EXPECT_TRUE(told.empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 10'000));
        // After the answer, a new request is served at once from the stored value, giving 48
        // without a second read.
        version.major([&](int major) { told.push_back(major); });
        EXPECT_EQ(told, (std::vector<int>{48, 1048, 48}));
        EXPECT_EQ(shell.reads, 1);
    }
    QDBusConnection::disconnectFromBus("app");
    // The shell is a stack object registered by pointer, so it is removed from its connection
    // before the test ends.
    shellBus.unregisterObject("/org/gnome/Shell");
    QDBusConnection::disconnectFromBus("shell");
}

} // namespace
} // namespace meterly::ui
