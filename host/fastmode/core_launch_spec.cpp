/*
 * Turns launch input into a checked spec: executable path, arguments, joined command line and
 * added environment entries. Build trims and checks the input, has StopEventName::Normalize bring
 * an optional stop name into its one accepted form, and joins the command line last, once the
 * arguments are complete. CoreEnvironmentBlock separately merges the host's environment with added
 * entries. Refusals come back as a code, not as an exception.
 */
#include "host/fastmode/core_launch_spec.h"

#include "host/fastmode/fast_mode_files.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::fastmode {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
// Counts the 7-byte "Global\" prefix, so 193 bytes remain for the name itself.
constexpr std::size_t kMaxStopNameBytes = 200;

bool fail(CoreLaunchSpec& spec, std::string code) {
  spec.ok = false;
  spec.code = std::move(code);
  return false;
}

// Only `text` is folded to upper case, so `prefix` must be given in capitals.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Quotes by the Windows argument rules, where a backslash is special only in front of a double
// quote. An empty text becomes "" so that it still counts as an argument.
std::string CoreLaunchSpec::QuoteArgument(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the waiting backslashes and adds one for the quote: a\"b goes out as "a\\\"b".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string CoreLaunchSpec::JoinCommandLine(std::string_view exePath, const std::vector<std::string>& arguments) {
  std::string line = QuoteArgument(exePath);
  for (const auto& a : arguments) {
    line += ' ';
    line += QuoteArgument(a);
  }
  return line;
}

CoreLaunchSpec CoreLaunchSpec::Build(const CoreLaunchInput& input) {
  CoreLaunchSpec spec;
  const std::string folder = sysproxy::TrimBlanks(input.exeFolder);
  std::string name = sysproxy::TrimBlanks(input.exeName);
  const std::string config = sysproxy::TrimBlanks(input.configPath);
  if (folder.empty()) return fail(spec, "launch_no_exe_dir"), spec;
  if (name.empty()) name = std::string(FastModePaths::kCoreExeName);
  // The name must be a bare file name, so the executable stays directly in the given folder.
  if (name.find_first_of("\\/") != std::string::npos) return fail(spec, "launch_bad_exe_name"), spec;
  if (config.empty()) return fail(spec, "launch_no_config"), spec;
  if (!sysproxy::IsValidPort(input.port)) return fail(spec, "launch_bad_port"), spec;

  // "/opt/app" and "/opt/app/" lead to the same path.
  spec.exePath = folder.back() == '/' ? folder + name : folder + "/" + name;
  spec.workingFolder = folder;
  spec.arguments = {"-c", config};
  // A blank stop name is no error; the core then starts without the argument and the variable.
  if (!sysproxy::TrimBlanks(input.stopEventName).empty()) {
    std::string normalized;
    std::string code;
    // The path, folder and first arguments are already filled here, so callers must test `ok`
    // before using the spec.
    if (!StopEventName::Normalize(input.stopEventName, &normalized, &code)) return fail(spec, code), spec;
    spec.arguments.push_back("-stop-event");
    spec.arguments.push_back(normalized);
    spec.addedEnvironment.push_back("KESH_STOP_EVENT=" + normalized);
    spec.stopEventName = normalized;
  }
  spec.commandLine = JoinCommandLine(spec.exePath, spec.arguments);
  spec.ok = true;
  return spec;
}

namespace StopEventName {

// "demo" gives Global\demo-fast-core-stop. A word that is empty, longer than 32 bytes or holds
// other characters gives an empty string.
std::string Base(std::string_view productWord) {
  if (productWord.empty() || productWord.size() > 32) return {};
  for (const char c : productWord) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return {};
  }
  return std::string(kGlobalPrefix) + std::string(productWord) + "-fast-core-stop";
}

// Both "demo" and "Global\demo" come out as "Global\demo". `code` may be null, `normalized` may
// not, and a refusal leaves `normalized` untouched.
bool Normalize(std::string_view name, std::string* normalized, std::string* code) {
  const auto refuse = [code](const char* c) {
    if (code) *code = c;
    return false;
  };
  const std::string trimmed = sysproxy::TrimBlanks(name);
  if (trimmed.empty()) return refuse("stop_name_empty");
  std::string_view rest = trimmed;
  // The match is case-sensitive: "global\demo" keeps its prefix and is refused below for its
  // backslash.
  if (rest.substr(0, kGlobalPrefix.size()) == kGlobalPrefix) {
    rest.remove_prefix(kGlobalPrefix.size());
  } else if (rest.substr(0, kLocalPrefix.size()) == kLocalPrefix) {
    return refuse("stop_name_local_ns");
  }
  if (rest.empty()) return refuse("stop_name_only_prefix");
  if (rest.find('\\') != std::string_view::npos) return refuse("stop_name_extra_backslash");
  for (const char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return refuse("stop_name_control_char");
  }
  std::string full = std::string(kGlobalPrefix) + std::string(rest);
  // Measured after the prefix is put back, so both spellings of a name meet the same limit.
  if (full.size() > kMaxStopNameBytes) return refuse("stop_name_too_long");
  *normalized = std::move(full);
  if (code) code->clear();
  return true;
}

}  // namespace StopEventName

// Copies the host's entries without its KESH_ and ORVO_ variables, in any letter case, so a
// KESH_STOP_EVENT the host inherited cannot compete with the added one.
std::vector<std::string> CoreEnvironmentBlock(const std::vector<std::string>& hostEntries,
                                              const std::vector<std::string>& added) {
  std::vector<std::string> block;
  block.reserve(hostEntries.size() + added.size());
  for (const auto& entry : hostEntries) {
    const std::size_t eq = entry.find('=');
    // Entries without a name before '=' skip the filter and are kept.
    if (eq != std::string::npos && eq >= 1) {
      const std::string_view name(entry.data(), eq);
      if (startsWithNoCase(name, "KESH_") || startsWithNoCase(name, "ORVO_")) continue;
    }
    block.push_back(entry);
  }
  // Added entries are not filtered, which lets their own KESH_ names through.
  block.insert(block.end(), added.begin(), added.end());
  return block;
}

}  // namespace vantor::fastmode
