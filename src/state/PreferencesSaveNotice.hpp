#pragma once

#include "state/ChangeSignal.hpp"
#include "state/MainExecutor.hpp"
#include "state/Observable.hpp"
#include "state/UpdateCheckStore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace meterly::state {

// Tells the user, once, that a change they made will not be saved: the window where a preference
// is changed says changeMade(), and when a write of the preferences fails after that, `message`
// holds the store's sentence until the user dismisses it or a later write succeeds. Failures
// after a dismissal stay quiet until a write has succeeded again; failures of writes the user
// did not cause (the app's own counters) show nothing until the user changes something.
//
// Main executor only; the store's reports, from its own thread, are posted there.
class PreferencesSaveNotice {
public:
    PreferencesSaveNotice(MainExecutor& main, UpdateCheckStore& store);
    // Stops watching the store.
    ~PreferencesSaveNotice();
    PreferencesSaveNotice(const PreferencesSaveNotice&) = delete;
    PreferencesSaveNotice& operator=(const PreferencesSaveNotice&) = delete;

    // The sentence to show, or none.
    const std::optional<std::string>& message() const { return message_.get(); }
    Observable<std::optional<std::string>>& messageProperty() { return message_; }

    // The user changed a preference.
    void changeMade() { changePending_ = true; }
    // The user has read the message.
    void dismiss();
    // How a write went: none when it was saved, else the sentence to show.
    void report(const std::optional<std::string>& problem);

private:
    UpdateCheckStore& store_;
    Observable<std::optional<std::string>> message_;
    // A change of the user's has been made and not yet saved.
    bool changePending_ = false;
    // The user has been told since the last successful write.
    bool told_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace meterly::state
