/*
 * Reads KWin's outputs and major version out of the plain-text support information it returns over
 * the session bus. refresh() sends the call without waiting. A valid answer is parsed by the
 * static helpers into scaled_ (logical rectangles and scales), outputs_ (device pixels) and
 * majorVersion_, all from the same text. A failed answer leaves the previous values. xScaling()
 * pairs scaled_ with the app's screens.
 */
#include "desktop/KWinOutputs.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRegularExpression>

namespace meterly::ui {
namespace {

// One "Screen <n>:" section as read so far. One without Enabled or Scale lines counts as enabled
// at scale 1.
struct Section {
    QString name;
    bool enabled = true;
    std::optional<QRect> geometry;
    double scale = 1;
};

std::optional<QRect> geometryOf(const QString& value) {
    // Matches "x,y,wxh": "-1920,0,1920x1080" gives a rectangle at (-1920,0) of 1920 by 1080. Only
    // the origin may be negative.
    static const QRegularExpression form(QStringLiteral("^(-?\\d+),(-?\\d+),(\\d+)x(\\d+)$"));
    const auto match = form.match(value);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                 match.captured(4).toInt());
}

} // namespace

KWinOutputs::KWinOutputs(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    refresh();
    // Screen changes ask again so the lists follow the monitors. The first answer still comes
    // later, so right after construction the lists are empty.
    ScreenMap::followScreens(*this, [this] { refresh(); });
}

void KWinOutputs::refresh() {
    if (!bus_.isConnected()) {
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"),
        QStringLiteral("supportInformation"));
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                const QDBusPendingReply<QString> reply = *answer;
                if (reply.isValid()) {
                    scaled_ = scaledOutputs(reply.value());
                    outputs_ = parse(reply.value());
                    majorVersion_ = majorVersionIn(reply.value());
                }
            });
}

DesktopProfile::XScaling
KWinOutputs::xScaling(const std::vector<ScreenMap::Screen>& screens) const {
    const auto area = [](QRect rect) {
        return DesktopProfile::Area{rect.x(), rect.y(), rect.width(), rect.height()};
    };
    std::vector<DesktopProfile::ScaledOutput> outputs;
    for (const auto& output : scaled_) {
        outputs.push_back({area(output.logical), output.scale});
    }
    std::vector<DesktopProfile::Area> xRoot;
    for (const auto& screen : screens) {
        // Each app screen goes in as its rectangle on the X root, next to KWin's outputs in
        // logical units with their scales.
        xRoot.push_back(area(ScreenMap::xRootRect(screen)));
    }
    return DesktopProfile::xScalingOf(outputs, xRoot);
}

int KWinOutputs::majorVersionIn(const QString& supportInformation) {
    // Multiline lets ^ match at the start of any line. "KWin version: 5.27.11" gives 5, and a
    // major number with no dot after it gives 0.
    static const QRegularExpression version(QStringLiteral("^KWin version: (\\d+)\\."),
                                            QRegularExpression::MultilineOption);
    const auto match = version.match(supportInformation);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

std::vector<ScreenMap::Output> KWinOutputs::parse(const QString& supportInformation) {
    std::vector<ScreenMap::Output> outputs;
    for (const auto& output : scaledOutputs(supportInformation)) {
        outputs.push_back(ScreenMap::devicePixels(output.name, output.logical, output.scale));
    }
    return outputs;
}

std::vector<KWinOutputs::Scaled> KWinOutputs::scaledOutputs(const QString& supportInformation) {
    static const QRegularExpression heading(QStringLiteral("^Screen \\d+:$"));
    std::vector<Section> sections;
    for (const QString& raw : supportInformation.split(QLatin1Char('\n'))) {
        // Lines are trimmed first, so indented headings and keys still match.
        const QString line = raw.trimmed();
        // The next part's heading is underlined: the screens are over.
        if (!sections.empty() && line.startsWith(QLatin1String("==="))) {
            break;
        }
        if (heading.match(line).hasMatch()) {
            sections.emplace_back();
            continue;
        }
        // Keys before the first heading belong to no screen and are skipped. A "===" line before
        // that heading does not stop the scan.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (sections.empty() || colon < 0) {
            continue;
        }
        const QString key = line.left(colon);
        const QString value = line.mid(colon + 2).trimmed();
        Section& section = sections.back();
        if (key == QLatin1String("Name")) {
            section.name = value;
        } else if (key == QLatin1String("Enabled")) {
            // Only "0" disables; any other value keeps the output.
            section.enabled = value != QLatin1String("0");
        } else if (key == QLatin1String("Geometry")) {
            section.geometry = geometryOf(value);
        } else if (key == QLatin1String("Scale")) {
            bool ok = false;
            const double scale = value.toDouble(&ok);
            // A scale that cannot be read, or is not positive, falls back to 1.
            section.scale = ok && scale > 0 ? scale : 1;
        }
    }
    std::vector<Scaled> outputs;
    for (const auto& section : sections) {
        // Disabled outputs, and those whose Geometry line was missing or did not match, are left
        // out. The rest keep the sections' order.
        if (section.enabled && section.geometry) {
            outputs.push_back({section.name, *section.geometry, section.scale});
        }
    }
    return outputs;
}

} // namespace meterly::ui
