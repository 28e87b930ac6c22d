#pragma once

#include "state/ChangeSignal.hpp"
#include "state/SetupModel.hpp"
#include "ui/setup/SetupFlowPresenter.hpp"

#include <QWidget>
#include <functional>
#include <map>
#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QShortcut;

namespace meterly::state {
class SetupModel;
}

namespace meterly::ui {

class DisconnectButton;

// The setup model's state on screen, one screen per state, following the model as it changes.
// The setup window passes a dismiss action; the proxy pane embeds the flow without one. Return
// presses the screen's default button and Escape its cancel button, while the flow is shown;
// a screen without such a button leaves the key to the window around it. A button that has the
// keyboard focus is the one Return presses, and the one drawn as the default; with none focused,
// the screen's default button is drawn so. In the setup window each new screen puts the focus on
// its default button (or on no button, when the screen has none).
class SetupFlowView : public QWidget {
    Q_OBJECT
public:
    using Action = SetupFlowContent::Action;

    SetupFlowView(state::SetupModel& model, std::function<void()> dismiss,
                  QWidget* parent = nullptr);

    const SetupFlowContent& content() const { return content_; }
    // The button of an action (hidden when the screen does not offer it).
    QPushButton* button(Action action, bool leading = false) const;
    DisconnectButton* disconnectButton() const { return disconnect_; }
    QLabel* headlineLabel() const { return headline_; }
    QLabel* bodyLabel() const { return body_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* busyLabel() const { return busyText_; }

    // Presses the button that answers Return or Escape; false when none does.
    bool pressShortcut(SetupFlowContent::Shortcut shortcut);

    // Redraws from the model (done on every change of the model).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void trigger(Action action);
    // Draws the button Return presses as the default one.
    void showDefault();
    // The setup window's focus after a change of screen.
    void placeFocus();
    QPushButton* defaultButton() const;
    void restyle();

    state::SetupModel& model_;
    std::function<void()> dismiss_;
    SetupFlowContent content_;
    state::Subscription modelChanged_;

    QWidget* busy_;
    QProgressBar* spinner_;
    QLabel* busyText_;
    QWidget* screen_;
    QLabel* headline_;
    QLabel* value_;
    QLabel* body_;
    std::vector<QLabel*> bulletTexts_;
    std::vector<QLabel*> bulletMarks_;
    DisconnectButton* disconnect_;
    // The disconnect control stands at the start of the button row, or on a row of its own above
    // it when the row holds two buttons besides, so that its sentence keeps the width it needs.
    QHBoxLayout* buttonRow_ = nullptr;
    QVBoxLayout* disconnectRow_ = nullptr;
    QPushButton* leadingDismiss_;
    std::map<Action, QPushButton*> buttons_;
    // Return, Enter and Escape, each live only while the screen has a button that answers it,
    // so that a window embedding the flow keeps the keys for itself otherwise.
    std::vector<std::pair<SetupFlowContent::Shortcut, QShortcut*>> keys_;
    // The model's state the focus was last placed for.
    std::optional<state::SetupModel::State> focusedFor_;
};

} // namespace meterly::ui
