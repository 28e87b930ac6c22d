#pragma once

#include "state/ChangeSignal.hpp"
#include "state/NotificationKind.hpp"

#include <QWidget>
#include <map>

class QLabel;
class QPushButton;

namespace meterly::state {
class PreferencesSaveNotice;
class UsageViewModel;
} // namespace meterly::state

namespace meterly::ui {

class SettingToggle;

// One switch per limit notification, in two groups, and the switch of the popover's runway
// warnings. Each switch is stored in the preferences at once and the notifier re-plans. When a
// change cannot be saved, a note above the switches says so (`saving`, when given, tells).
class NotificationsPane : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsPane(state::UsageViewModel& model,
                               state::PreferencesSaveNotice* saving = nullptr,
                               QWidget* parent = nullptr);

    SettingToggle* toggle(state::NotificationKind kind) const { return toggles_.at(kind); }
    SettingToggle* runwayToggle() const { return runway_; }
    // The note that a change could not be saved, and its "OK".
    QWidget* saveNote() const { return saveNote_; }
    QLabel* saveNoteText() const { return saveText_; }
    QPushButton* saveNoteOK() const { return saveOK_; }

    void refresh();

private:
    QWidget* group(const QString& title, const QString& caption,
                   std::initializer_list<state::NotificationKind> kinds);
    void restyle();
    void showSaveNote();
    // A switch was changed by the user.
    void changed();

    state::UsageViewModel& model_;
    state::PreferencesSaveNotice* saving_;
    QWidget* saveNote_;
    QLabel* saveText_;
    QPushButton* saveOK_;
    std::map<state::NotificationKind, SettingToggle*> toggles_;
    SettingToggle* runway_;
    std::vector<QLabel*> groupTitles_;
    std::vector<QLabel*> groupCaptions_;
    state::Subscription preferencesChanged_;
    state::Subscription modelChanged_;
    state::Subscription saveMessage_;
};

} // namespace meterly::ui
