#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::fastmode {

struct CoreLaunchInput {
  std::string exeFolder;
  // Empty: the kernel's default file name.
  std::string exeName;
  std::string configPath;
  std::int32_t port = 0;
  // Empty: no stop event.
  std::string stopEventName;
};

// How the quick-mode kernel is started: "-c <config>" and, with a stop
// event, "-stop-event <name>" plus KESH_STOP_EVENT. The command line is kept
// in Windows spelling for the log and the diagnostics; the launcher hands the
// argument list over as it is. Pure; any thread.
struct CoreLaunchSpec {
  bool ok = false;
  std::string code;
  std::string exePath;
  std::string workingFolder;
  std::vector<std::string> arguments;
  std::string commandLine;
  std::vector<std::string> addedEnvironment;
  std::string stopEventName;

  bool operator==(const CoreLaunchSpec&) const = default;

  static CoreLaunchSpec Build(const CoreLaunchInput& input);
  // The convention of CommandLineToArgvW.
  static std::string QuoteArgument(std::string_view text);
  static std::string JoinCommandLine(std::string_view exePath, const std::vector<std::string>& arguments);
};

// The stop event's name: "Global\<word>-fast-core-stop".
namespace StopEventName {
// Empty when the product word is not a plain ASCII word.
std::string Base(std::string_view productWord);
// False with a "stop_name_*" code in `code` (when given).
bool Normalize(std::string_view name, std::string* normalized, std::string* code);
}  // namespace StopEventName

// The kernel's environment: the host's entries ("NAME=value") without any
// whose name starts with KESH_ or ORVO_ in any case, then `added`.
std::vector<std::string> CoreEnvironmentBlock(const std::vector<std::string>& hostEntries,
                                              const std::vector<std::string>& added);

}  // namespace vantor::fastmode
