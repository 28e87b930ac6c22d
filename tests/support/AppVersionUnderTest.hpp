#pragma once

#include <string>

namespace meterly::testing {

// The version of the app under test: what this build says it is (AppVersion::bundled), what the
// fixtures' installed bundles carry, and what the models are told the running app is. A test
// that compares versions as such (newer or not) writes its versions out instead.
inline const std::string appVersion = "1.0.7";

} // namespace meterly::testing
