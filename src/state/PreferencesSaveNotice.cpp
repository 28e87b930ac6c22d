/*
 * Relays the store's save results to the main executor and turns them into one notice per run of
 * failures. The shared alive_ flag makes tasks posted before destruction do nothing afterwards;
 * report shows a failure only after changeMade and before the user has been told.
 */
#include "state/PreferencesSaveNotice.hpp"

namespace meterly::state {

PreferencesSaveNotice::PreferencesSaveNotice(MainExecutor& main, UpdateCheckStore& store)
    : store_(store) {
    store_.watchSaving([this, &main, alive = alive_](const std::optional<std::string>& problem) {
        main.post([this, alive, problem] {
            if (*alive) {
                report(problem);
            }
        });
    });
}

PreferencesSaveNotice::~PreferencesSaveNotice() {
    store_.watchSaving({});
    *alive_ = false;
}

void PreferencesSaveNotice::dismiss() {
    message_.set(std::nullopt);
}

void PreferencesSaveNotice::report(const std::optional<std::string>& problem) {
    if (!problem) {
        changePending_ = false;
        told_ = false;
        message_.set(std::nullopt);
        return;
    }
    if (changePending_ && !told_) {
        told_ = true;
        message_.set(*problem);
    }
}

} // namespace meterly::state
