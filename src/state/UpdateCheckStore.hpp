#pragma once

#include "state/PreferenceValue.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace meterly::state {

// The key-value store behind the app's preferences and counters (the preferences file in the
// app, an in-memory map in tests). Called on the main executor.
class UpdateCheckStore {
public:
    virtual ~UpdateCheckStore() = default;

    // The stored value for `key`, or none.
    virtual std::optional<PreferenceValue> object(std::string_view key) const = 0;
    // Stores `value` for `key`, or removes the key when given none.
    virtual void set(std::optional<PreferenceValue> value, std::string_view key) = 0;

    // Told how each write of the store to disk went: nothing when it was saved, else the sentence
    // that tells the user why it was not and what to do. Called from any thread; an empty
    // function stops the calls, and once watchSaving returns the previous function is not called
    // again. A store that keeps nothing on disk never calls it.
    using SaveWatch = std::function<void(const std::optional<std::string>& problem)>;
    virtual void watchSaving(SaveWatch watch) { (void)watch; }
};

} // namespace meterly::state
