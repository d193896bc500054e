#pragma once

#include <cstdint>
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

}  // namespace vantor::build
