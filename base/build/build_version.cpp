#include "base/build/build_version.h"

#include <charconv>
#include <cstdlib>

#ifndef VANTOR_VERSION_NAME
#error "VANTOR_VERSION_NAME must be given by the build"
#endif
#ifndef VANTOR_BUILD_NUMBER
#error "VANTOR_BUILD_NUMBER must be given by the build"
#endif

namespace vantor::build {

std::string_view versionName() { return VANTOR_VERSION_NAME; }

std::string_view buildNumberText() {
#ifdef VANTOR_UPDATE_TEST_SETTINGS
  // Tests of the whole program run one binary as an older and a newer build.
  if (const char* text = std::getenv("VANTOR_TEST_BUILD_NUMBER")) return text;
#endif
  return VANTOR_BUILD_NUMBER;
}

std::int64_t buildNumber() {
  std::string_view text = buildNumberText();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() ? n : 0;
}

}  // namespace vantor::build
