// Every text a user reads stands out from its background by at least 4.5:1 (WCAG's contrast
// ratio), measured on the rendered pixels of the real widgets, in a light and a dark palette: the
// hints and captions, the chart's axis labels, the version, the notification switches' subtitles,
// the disconnect explanation, the coloured notes and the popover's "may run out" warning.

#include "../PopoverSamples.hpp"
#include "WindowsTestSupport.hpp"
#include "state/NotificationKind.hpp"
#include "support/AppVersionUnderTest.hpp"
#include "ui/charts/RequestsChart.hpp"
#include "ui/popover/PopoverView.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/setup/DisconnectButton.hpp"
#include "ui/setup/SetupFlowView.hpp"
#include "ui/setup/SetupView.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace meterly::ui {
namespace {

double luminance(QColor colour) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a label's text in a grab of its window: the background is the commonest pixel
// of the label's area, the ink the pixel that stands out most (where a stroke covers a whole
// pixel; anti-aliased edges only stand out less).
double textContrast(QWidget& window, const QLabel& label) {
    const QImage image = window.grab().toImage();
    const QRect area(label.mapTo(&window, QPoint(0, 0)), label.size());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = 0;
    for (const auto& [pixel, count] : counts) {
        if (count > most) {
            most = count;
            background = pixel;
        }
    }
    double best = 1;
    for (const auto& [pixel, count] : counts) {
        best = std::max(best, contrast(QColor(pixel), QColor(background)));
    }
    return best;
}

const QLabel* labelWith(const QWidget& root, const std::string& text) {
    for (const auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().toStdString().find(text) != std::string::npos) {
            return label;
        }
    }
    ADD_FAILURE() << "no label \"" << text << "\"";
    return nullptr;
}

class TextContrastTest : public ::testing::Test {
protected:
    void SetUp() override { original_ = QApplication::palette(); }
    void TearDown() override { QApplication::setPalette(original_); }

    // Expects every text to reach 4.5:1 in `window`.
    void expectLegible(QWidget& window, const std::vector<std::string>& texts) {
        window.show();
        window.adjustSize();
        QApplication::processEvents();
        for (const auto& text : texts) {
            if (const QLabel* label = labelWith(window, text)) {
                EXPECT_GE(textContrast(window, *label), 4.5) << text;
            }
        }
    }

    QPalette original_;
};

TEST_F(TextContrastTest, EveryTextRoleReadsInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? testing::darkPalette() : original_);

        testing::SettingsScene settings;
        settings.show(state::SettingsPane::general);
        expectLegible(*settings.view,
                      {meterly::testing::appVersion, "1.1.0 is available", "Launch at login"});
        settings.show(state::SettingsPane::notifications);
        expectLegible(*settings.view,
                      {"On the way down through your 5-hour window.",
                       std::string(state::body(state::NotificationKind::remaining50)),
                       std::string(state::body(state::NotificationKind::fiveHourReset))});
        settings.show(state::SettingsPane::proxy);
        expectLegible(*settings.view,
                      {"Address", "Health check", "answering", DisconnectButton::explanation});

        RequestsChart chart(std::make_shared<state::TextFormatter>());
        chart.setBuckets(
            std::vector<history::RequestBucket>(24, history::RequestBucket{1'800'000'000, 3, 3}));
        expectLegible(chart, {chart.axisStartLabel()->text().toStdString(), "now",
                              "Requests through the proxy"});

        // Right after connecting: the green line and the orange restart note.
        testing::SetupFixture setup;
        SetupView window(*setup.model);
        window.show();
        setup.settle();
        expectLegible(window, {"Meterly reads your Claude Code usage", "Adds ANTHROPIC"});
        setup.model->setUp();
        ASSERT_TRUE(setup.settle());
        expectLegible(window, {"Connected on", "Restart your Claude Code session",
                               DisconnectButton::explanation});

        PopoverView popover({});
        popover.setContent(samples::tallest());
        expectLegible(popover, {"may run out before it resets"});
    }
}

} // namespace
} // namespace meterly::ui
