#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::build {

// The version of this build as its build settings name it (VANTOR_VERSION_NAME
// and VANTOR_BUILD_NUMBER): what the About sheet, the diagnostics, the host's
// "appVersion" and the update policy all read, so they never disagree.
// Defined once per program, in build_version.cpp; any thread.
std::string_view versionName();
// The build number as text ("14").
std::string_view buildNumberText();
// The build number; 0 when the text is not a number.
std::int64_t buildNumber();

// Whether this build reads the test settings from the environment (the
// VANTOR_TEST_* manifest addresses, keys, build number and TLS root): a build
// the tests run, never one to ship.
bool readsTestSettings();

// What the program prints for "--version": "vantor <version> (<build>)", and
// for a build that reads the test settings a second line saying so, which
// begins "test-settings build" (scripts/make-update refuses such a build).
std::string versionText();

}  // namespace vantor::build
