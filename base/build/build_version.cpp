/*
 * Serves the version name and build number compiled in from the build settings, though a test
 * build lets the environment replace the number. The number is parsed anew from its text on each
 * call, and the version output uses that same text, so the two agree.
 */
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
  // The number must fill the trimmed text: " 14 " gives 14, but "14b" leaves the b unread and
  // gives 0, as do empty and overflowing texts.
  return error == std::errc() && end == text.data() + text.size() ? n : 0;
}

bool readsTestSettings() {
#ifdef VANTOR_UPDATE_TEST_SETTINGS
  return true;
#else
  return false;
#endif
}

std::string versionText() {
  std::string text = "vantor " + std::string(versionName()) + " (" + std::string(buildNumberText()) + ")\n";
  if (readsTestSettings()) {
    text += "test-settings build: reads VANTOR_TEST_UPDATE_MANIFEST_URLS, VANTOR_TEST_UPDATE_KEYS, "
            "VANTOR_TEST_BUILD_NUMBER and VANTOR_TEST_CA_FILE from the environment; never to be shipped\n";
  }
  return text;
}

}  // namespace vantor::build
