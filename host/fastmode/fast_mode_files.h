#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::os {
class Environment;
class FileSystem;
class SelfInfo;
}  // namespace vantor::os

namespace vantor::fastmode {

// Where quick mode keeps its files: <local app data>/Vantor/fastmode with
// config.json, core.log and core.old.log. Paths use the native separator;
// an unknown local app data folder gives empty paths. Pure; any thread.
struct FastModePaths {
  static std::string Folder(os::Environment& env);
  static std::string ConfigFile(os::Environment& env);
  static std::string CoreLogFile(os::Environment& env);
  static std::string OldCoreLogFile(os::Environment& env);
  // The running executable's folder; empty when unknown.
  static std::string HostExeDir(os::SelfInfo& self);
  static constexpr std::string_view kCoreExeName = "vantor-core";
};

// Makes the folder and its missing ancestors, user-only. 0 or a Windows error.
std::uint32_t EnsureDirectoryTree(os::FileSystem& fs, const std::string& folder);

// Writes "<path>.tmp" (user-only from creation), then moves it over `path`.
// On failure `error` holds the Windows error (0 for a short write), no
// ".tmp" is left and an existing file is untouched.
bool AtomicFileWrite(os::FileSystem& fs, const std::string& path, std::string_view text, std::uint32_t* error);

// Removes config.json on the ends of the process that cannot run the stop
// sequence (a crash, a lost display, a library's exit, a Disable that left
// the kernel to die with the host): it holds the nodes' credentials and the
// control secret. Arm keeps the path in fixed memory and may be called again
// with another; Run allocates nothing and is async-signal-safe.
struct ConfigRemovalAtExit {
  static void Arm(const std::string& configPath);
  static void Run();
};

// "[exit] core gone without stop: code=<n> (0x%08lX)", or "code=?" when the
// exit code could not be read.
std::string CoreExitLine(bool codeRead, std::uint32_t code);

}  // namespace vantor::fastmode
