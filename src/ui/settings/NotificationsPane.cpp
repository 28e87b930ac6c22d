/*
 * Builds the notification settings: a note about a failed save at the top, two groups of per-kind
 * switches made by group(), a divider, then the runway-warnings switch. Each switch the user flips
 * first reports the change through changed() and then writes the preference to the model.
 * refresh() sets every switch from the model. It runs at the end of construction and on each
 * change signal from the model or its notification preferences, so the switches also follow edits
 * made elsewhere. showSaveNote() shows or hides the note from the save notice's current message,
 * and restyle() reapplies fonts and colours when the theme changes.
 */
#include "ui/settings/NotificationsPane.hpp"

#include "state/PreferencesSaveNotice.hpp"
#include "state/UsageViewModel.hpp"
#include "ui/settings/SettingToggle.hpp"
#include "ui/theme/Palette.hpp"
#include "ui/theme/ThemeWatch.hpp"
#include "ui/theme/Typography.hpp"
#include "ui/widgets/Divider.hpp"
#include "ui/widgets/PlainText.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace meterly::ui {

using Kind = state::NotificationKind;

namespace {

// Passes the view's length explicitly, so the view does not need to be null-terminated.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

// saveText_ and saveOK_ take saveNote_ as their parent. This works because the header declares
// saveNote_ before them, so it is constructed first.
NotificationsPane::NotificationsPane(state::UsageViewModel& model,
                                     state::PreferencesSaveNotice* saving, QWidget* parent)
    : QWidget(parent), model_(model), saving_(saving), saveNote_(new QWidget(this)),
      saveText_(PlainText::label(saveNote_)),
      saveOK_(new QPushButton(QStringLiteral("OK"), saveNote_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* note = new QVBoxLayout(saveNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    saveText_->setWordWrap(true);
    saveText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the button from becoming a focused default button, so Enter in an enclosing dialog
    // does not dismiss the note.
    saveOK_->setAutoDefault(false);
    note->addWidget(saveText_);
    note->addWidget(saveOK_, 0, Qt::AlignLeading);
    column->addWidget(saveNote_);
    // Without a save notice there is no OK handler and no observer, and showSaveNote() keeps the
    // note hidden.
    if (saving_ != nullptr) {
        connect(saveOK_, &QPushButton::clicked, this, [this] { saving_->dismiss(); });
        // The observer ignores the value it is given; showSaveNote() reads message() again itself.
        saveMessage_ = saving_->messageProperty().observe(
            [this](const std::optional<std::string>&) { showSaveNote(); });
    }
    // Sets the note's first state, so a message already pending shows at once.
    showSaveNote();
    // The order of these calls is the order of the groups on screen: warnings first, then resets.
    column->addWidget(group(QStringLiteral("Limit warnings"),
                            QStringLiteral("On the way down through your 5-hour window."),
                            {Kind::remaining50, Kind::remaining25, Kind::remaining10}));
    column->addWidget(group(QStringLiteral("Resets"),
                            QStringLiteral("When a window rolls over and the quota is back."),
                            {Kind::fiveHourReset, Kind::weekReset}));
    column->addWidget(new Divider(this));
    runway_ =
        new SettingToggle(QStringLiteral("Show \"may run out\" warnings"), std::nullopt, this);
    // The save notice hears of the change before the model stores the new value.
    runway_->onToggled = [this](bool on) {
        changed();
        model_.setShowsRunwayWarnings(on);
    };
    column->addWidget(runway_);
    column->addStretch(1);
    // Both subscriptions lead to refresh(), so a change from any source brings every switch back
    // in line with the model.
    preferencesChanged_ = model_.notifications()->changed().connect([this] { refresh(); });
    modelChanged_ = model_.changed().connect([this] { refresh(); });
    ThemeWatch::follow(this, [this] { restyle(); });
    // Runs once here for the first look and state; the ThemeWatch callback repeats restyle() on
    // later theme changes.
    restyle();
    refresh();
}

// Each switch is stored in toggles_ under its kind. If a kind were listed twice, the later switch
// would replace the earlier one in the map, though both would stay in the box. The heading and
// caption are recorded so that restyle() can reach them.
QWidget* NotificationsPane::group(const QString& title, const QString& caption,
                                  std::initializer_list<Kind> kinds) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = PlainText::label(box);
    heading->setText(title);
    auto* note = PlainText::label(box);
    note->setText(caption);
    note->setContentsMargins(0, 0, 0, 2);
    column->addWidget(heading);
    column->addWidget(note);
    groupTitles_.push_back(heading);
    groupCaptions_.push_back(note);
    for (auto kind : kinds) {
        auto* toggle = new SettingToggle(text(state::title(kind)), text(state::body(kind)), box);
        // Captures kind by value, so each switch writes only its own kind, then tells the model
        // the notification preferences changed.
        toggle->onToggled = [this, kind](bool on) {
            changed();
            model_.notifications()->setEnabled(on, kind);
            model_.notificationPreferencesChanged();
        };
        toggles_[kind] = toggle;
        column->addWidget(toggle);
    }
    return box;
}

// Walks the switches in the map's kind order, not layout order; the runway switch is set
// separately because it is not in toggles_.
void NotificationsPane::refresh() {
    for (auto& [kind, toggle] : toggles_) {
        toggle->setOn(model_.notifications()->isEnabled(kind));
    }
    runway_->setOn(model_.showsRunwayWarnings());
}

void NotificationsPane::changed() {
    if (saving_ != nullptr) {
        saving_->changeMade();
    }
}

void NotificationsPane::showSaveNote() {
    // Points at the notice's optional rather than copying it; the pointer stays null when there is
    // no notice.
    const auto* message = saving_ != nullptr ? &saving_->message() : nullptr;
    const bool shown = message != nullptr && message->has_value();
    // The first dereference goes through the pointer and the second through the optional. An empty
    // message clears the label.
    saveText_->setText(shown ? QString::fromStdString(**message) : QString());
    saveNote_->setVisible(shown);
}

void NotificationsPane::restyle() {
    // Reads the palette on each call, so a theme switch picks up the new colours.
    const Palette colours = Palette::current();
    Typography::style(saveText_, Typography::caption(), colours.orangeText);
    saveOK_->setFont(Typography::caption());
    for (auto* label : groupTitles_) {
        Typography::style(label, Typography::system(13, QFont::DemiBold), colours.primary);
    }
    for (auto* label : groupCaptions_) {
        Typography::style(label, Typography::caption2(), colours.tertiary);
    }
}

} // namespace meterly::ui
