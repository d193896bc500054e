#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::host {

// The longest launch link a second instance hands over, in bytes.
inline constexpr std::size_t kLaunchLinkLimit = 8192;
// The logon switch: start hidden in the tray.
inline constexpr std::string_view kTraySwitch = "--tray";

// One command-line argument as UTF-8; bytes that are not valid UTF-8 give an
// empty argument.
std::string ArgumentToUtf8(std::string_view raw);
// The argument list of `argv` without the program path.
std::vector<std::string> ReadCommandLineArguments(int argc, const char* const* argv);

// "--version" alone on the command line.
bool IsVersionQuestion(int argc, const char* const* argv);

// Takes the first "vantor://" link (10 to 8192 bytes, scheme case-folded)
// out of `arguments` into `link` and drops any later one.
void SplitLaunchLink(std::vector<std::string>& arguments, std::string& link);
// Whether `text` is a launch link by the same rule.
bool IsLaunchLink(std::string_view text);

// "--tray", matched exactly.
bool HasTrayFlag(const std::vector<std::string>& arguments);
std::vector<std::string> WithoutTrayFlag(const std::vector<std::string>& arguments);

}  // namespace vantor::host
