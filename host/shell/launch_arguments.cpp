/*
 * Turns argv into UTF-8 strings and picks out launch links and the tray switch. Reading keeps one
 * entry per argument after the program path; the splitting and filtering functions then work on
 * that list and keep the order of what remains.
 */
#include "host/shell/launch_arguments.h"
#include "base/text/utf8.h"

#include <algorithm>

namespace vantor::host {

namespace {

constexpr std::string_view kLaunchScheme = "vantor://";
constexpr std::size_t kArgumentLimit = 32767 * 3;

}  // namespace

std::string ArgumentToUtf8(std::string_view raw) {
  if (raw.size() > kArgumentLimit || !isValidUtf8(raw)) return {};
  return std::string(raw);
}

std::vector<std::string> ReadCommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // A null or rejected argument still takes its place as an empty string, so the result has argc -
  // 1 entries.
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i] ? ArgumentToUtf8(argv[i]) : std::string());
  return arguments;
}

bool IsVersionQuestion(int argc, const char* const* argv) {
  return argc == 2 && argv[1] != nullptr && std::string_view(argv[1]) == "--version";
}

bool IsLaunchLink(std::string_view text) {
  // This has to come first: std::equal below reads nine bytes of the text without checking its
  // end.
  if (text.size() < kLaunchScheme.size() + 1 || text.size() > kLaunchLinkLimit) return false;
  return std::equal(kLaunchScheme.begin(), kLaunchScheme.end(), text.begin(), [](char want, char got) {
    return want == ((got >= 'A' && got <= 'Z') ? static_cast<char>(got - 'A' + 'a') : got);
  });
}

void SplitLaunchLink(std::vector<std::string>& arguments, std::string& link) {
  link.clear();
  std::vector<std::string> rest;
  for (auto& argument : arguments) {
    if (!IsLaunchLink(argument)) {
      rest.push_back(std::move(argument));
    } else if (link.empty()) {
      link = std::move(argument);
    }
  }
  arguments = std::move(rest);
}

bool HasTrayFlag(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), kTraySwitch) != arguments.end();
}

std::vector<std::string> WithoutTrayFlag(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const auto& argument : arguments) {
    if (argument != kTraySwitch) out.push_back(argument);
  }
  return out;
}

}  // namespace vantor::host
