#include "host/shell/launch_arguments.h"

#include <algorithm>

namespace vantor::host {

namespace {

constexpr std::string_view kLaunchScheme = "vantor://";
constexpr std::size_t kArgumentLimit = 32767 * 3;

bool isValidUtf8Argument(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string ArgumentToUtf8(std::string_view raw) {
  if (raw.size() > kArgumentLimit || !isValidUtf8Argument(raw)) return {};
  return std::string(raw);
}

std::vector<std::string> ReadCommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i] ? ArgumentToUtf8(argv[i]) : std::string());
  return arguments;
}

bool IsLaunchLink(std::string_view text) {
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

}  // namespace vantor::host
