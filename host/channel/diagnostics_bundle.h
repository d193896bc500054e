#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/channel/result_shaping.h"
#include "host/os/system_info.h"

namespace vantor::os {
class FileSystem;
}

namespace vantor::host {

class ChannelModule;

inline constexpr std::size_t kLogTailBytes = 524288;
inline constexpr std::size_t kLogTailLines = 60;

// How far before the shown tail of a log its masking looks: a secret's key
// there (on the line above a value, at the head of a block) still hides its
// value in the tail.
inline constexpr std::size_t kLineLeadBytes = 65536;

struct FileTail {
  bool ok = false;
  std::uint32_t error = 0;
  std::string text;
  // The bytes before `text` in the file (at most kLineLeadBytes, from a
  // line's start when one is that near), masked with it and never shown.
  std::string lead;
};

// The last `maxBytes` of a file, read while its writer goes on writing, and
// the bytes before them as their lead.
FileTail ReadFileTail(os::FileSystem& files, const std::string& path, std::size_t maxBytes);
// The last `n` lines, CR before LF dropped, joined by LF.
std::string LastLines(std::string_view text, std::size_t n);

// The folder rules, with the separator of the paths they build.
std::string ProgramDataFolder(const std::optional<std::string>& variable, std::string_view fallback);
std::string HelperLogFolder(std::string_view programData, char separator);
std::string AppDataFolder(const std::optional<std::string>& localAppData, const std::optional<std::string>& temp,
                          std::string_view fallback, char separator);

std::string FilePresenceLine(os::FileSystem& files, const std::string& path);
std::string LogTailSection(std::string_view title, std::string_view folder, const FileTail& tail);
std::string QuickCoreLogSection(std::string_view path, const FileTail& tail);

struct EnvironmentFacts {
  os::OsVersion system;
  AppVersion version;
  std::string programPath;
  bool elevated = false;
  std::string logFolder;
  std::string appDataFolder;
  std::string kernelLogPresence;
  std::string helperLogPresence;
};
std::string EnvironmentReport(const EnvironmentFacts& facts);

// Everything the "neLog" text is built from.
struct DiagnosticsInputs {
  EnvironmentFacts environment;
  std::string warnings;
  FileTail kernelTail;
  FileTail helperTail;
  std::string quickLogPath;
  FileTail quickTail;
};
// Every log tail and the warnings pass through the log's secret masking.
std::string DiagnosticsText(const DiagnosticsInputs& inputs);

// Reads the machine, the logs and the last start's warnings; only reads.
std::string DiagnosticsBundle(ChannelModule& module);

}  // namespace vantor::host
