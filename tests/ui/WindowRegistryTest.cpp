#include "ui/scene/WindowRegistry.hpp"

#include "ui/scene/WindowFit.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace meterly::ui {
namespace {

QLabel* visibleNotice(QWidget* window) {
    for (auto* label : window->findChildren<QLabel*>()) {
        if (!label->isHidden() && label->objectName().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

TEST(WindowRegistry, OpensEachWindowOnceByIdentifier) {
    WindowRegistry windows;
    int made = 0;
    windows.add(WindowRegistry::settingsID, "Settings", [&] {
        ++made;
        auto* content = new QLabel("panes");
        content->setObjectName("content");
        return content;
    });
    EXPECT_EQ(windows.window(WindowRegistry::settingsID), nullptr);
    EXPECT_EQ(windows.open("meterly.unknown"), nullptr);

    QWidget* first = windows.open(WindowRegistry::settingsID);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Settings");
    EXPECT_EQ(first->objectName(), "meterly.settings");
    EXPECT_NE(first->findChild<QLabel*>("content"), nullptr);
    // The app's own icon: its dark rounded square with the lit centre dot.
    const QImage icon = first->windowIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(3, 16)), 255);
    EXPECT_GT(qGreen(icon.pixel(16, 16)), 150);
    first->hide();
    EXPECT_EQ(windows.open(WindowRegistry::settingsID), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(made, 1);
}

TEST(WindowRegistry, NoticeLineShowsAsPlainTextAndGoesAgain) {
    WindowRegistry windows;
    windows.add(WindowRegistry::setupID, "Set up Meterly", {});
    QWidget* window = windows.open(WindowRegistry::setupID, QStringLiteral("No <b>tray</b> here"));
    QLabel* notice = visibleNotice(window);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "No <b>tray</b> here");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    windows.open(WindowRegistry::setupID);
    EXPECT_EQ(visibleNotice(window), nullptr);
    EXPECT_GE(window->width(), WindowRegistry::minimumWidth);
}

TEST(WindowFit, TheFrameLiesInsideTheWorkArea) {
    const QRect area(0, 26, 1024, 550); // 1280x720 at 125 % under a 32 px top panel
    const QMargins frame(1, 18, 1, 1);
    struct Case {
        const char* name;
        QSize size;
        std::optional<QPoint> current;
        QRect expected;
    };
    const Case cases[] = {
        {"fits: centred", {600, 400}, std::nullopt, QRect(210, 91, 602, 419)},
        {"as tall as the area with its frame", {600, 531}, std::nullopt, QRect(210, 26, 602, 550)},
        {"taller: title bar on screen", {600, 700}, std::nullopt, QRect(210, 26, 602, 719)},
        {"kept where it is", {600, 400}, QPoint(5, 40), QRect(5, 40, 602, 419)},
        {"moved up off the bottom", {600, 400}, QPoint(5, 300), QRect(5, 157, 602, 419)},
        {"moved down from under the panel", {600, 400}, QPoint(-20, 0), QRect(0, 26, 602, 419)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowFit::place(c.size, frame, area, c.current), c.expected) << c.name;
    }
    EXPECT_EQ(WindowFit::largest(area, frame), QSize(1022, 531));
    EXPECT_EQ(WindowFit::largest(QRect(0, 0, 10, 10), frame), QSize(8, 0));
    EXPECT_EQ(WindowFit::inside(area, 1.25), QRect(1, 27, 1022, 548));
    EXPECT_EQ(WindowFit::inside(area, 2), area);
}

// A window manager that frames a window takes its time: mutter first stands it in a frame at the
// screen's corner. Where the window stands until its frame is settled is not where it goes: it
// opens centred in its frame, and only then is it the user's to move.
TEST(WindowRegistry, AWindowOpensCentredInTheFrameItSettlesIn) {
    WindowRegistry windows;
    const Screen screen{"A", QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800), 1};
    std::optional<QMargins> settled;
    WindowRegistry::Surroundings surroundings;
    surroundings.desktop.pointerReadable = false;
    surroundings.screens = [&] { return std::vector<Screen>{screen}; };
    surroundings.frame = [&](const QWidget&) { return settled; };
    windows.setSurroundings(surroundings);
    windows.add(WindowRegistry::setupID, "Set up Meterly", [] {
        auto* content = new QWidget;
        content->setFixedSize(400, 300);
        return content;
    });
    QWidget* window = windows.open(WindowRegistry::setupID);
    QApplication::processEvents();

    // Reparented into a frame still being made, at the corner. (The window manager's moves
    // place the window itself; the offscreen platform adds a border of its own of 2 pixels.)
    const auto moved = [window](QPoint to) { window->setGeometry(QRect(to, window->size())); };
    const auto near = [window](QPoint to) {
        return (window->geometry().topLeft() - to).manhattanLength() <= 4;
    };
    moved({0, 0});
    QApplication::processEvents();
    EXPECT_TRUE(near({0, 0})) << window->geometry().x() << "," << window->geometry().y();

    // The frame is settled when the window manager next moves the window.
    settled = QMargins(0, 37, 0, 0);
    moved({3, 3});
    QApplication::processEvents();
    const QRect centred = WindowFit::place(window->size(), *settled, screen.geometry, std::nullopt);
    EXPECT_EQ(window->geometry().topLeft(), centred.topLeft() + QPoint(0, 37));

    // From then on the window stays where it is put.
    moved({100, 120});
    QApplication::processEvents();
    EXPECT_TRUE(near({100, 120})) << window->geometry().x() << "," << window->geometry().y();
}

TEST(WindowRegistry, AWindowTallerThanItsScreenScrollsInsideIt) {
    WindowRegistry windows;
    QWidget* content = nullptr;
    windows.add(WindowRegistry::setupID, "Set up Meterly", [&] {
        content = new QWidget;
        content->setMinimumSize(400, 5000);
        return content;
    });
    QWidget* window = windows.open(WindowRegistry::setupID);
    QApplication::processEvents();
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    EXPECT_LT(window->height(), area.height());
    auto* scroll = qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    // The content keeps its width beside the scroll bar.
    EXPECT_GE(scroll->viewport()->width(), 400);
}

} // namespace
} // namespace meterly::ui
