/*
 * Builds the quick-mode file paths, replaces files by way of a temporary name and a rename, and
 * keeps one config path ready for removal when the process ends early. The three file paths go
 * through inFolder to Folder, so an unknown base folder makes each of them empty. Arm fills a
 * static replay step and then raises an atomic flag; Run does nothing until that flag is up, so
 * Arm has to come first.
 */
#include "host/fastmode/fast_mode_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/files/plain_file.h"
#include "host/os/file_system.h"
#include "host/os/registry_replay.h"
#include "host/os/system_info.h"
#include "host/sysproxy/proxy_backup_file.h"

namespace vantor::fastmode {
namespace {

std::string inFolder(os::Environment& env, std::string_view name) {
  const std::string folder = FastModePaths::Folder(env);
  if (folder.empty()) return {};
  return folder + "/" + std::string(name);
}

// Fixed, zero at start, never freed: read by crash and exit handlers.
constinit os::ReplayStep g_configRemoval;
std::atomic<bool> g_configRemovalArmed{false};

}  // namespace

void ConfigRemovalAtExit::Arm(const std::string& configPath) {
  // Disarmed while the path is copied, so a handler never reads half of it.
  g_configRemovalArmed = false;
  // The terminating zero must fit too, hence >=. A path that is empty or too long leaves the
  // removal disarmed, even when an earlier path was armed.
  if (configPath.empty() || configPath.size() >= sizeof g_configRemoval.finalPath) return;
  g_configRemoval.remove = true;
  std::memcpy(g_configRemoval.finalPath, configPath.c_str(), configPath.size() + 1);
  g_configRemovalArmed = true;
}

void ConfigRemovalAtExit::Run() {
  if (g_configRemovalArmed.load()) os::RunReplayStep(g_configRemoval);
}

std::string FastModePaths::Folder(os::Environment& env) {
  std::string base = sysproxy::LocalAppDataDir(env);
  while (!base.empty() && base.back() == '/' && base.size() > 1) base.pop_back();
  if (base.empty()) return {};
  return base + "/Vantor/fastmode";
}

std::string FastModePaths::ConfigFile(os::Environment& env) { return inFolder(env, "config.json"); }
std::string FastModePaths::CoreLogFile(os::Environment& env) { return inFolder(env, "core.log"); }
std::string FastModePaths::OldCoreLogFile(os::Environment& env) { return inFolder(env, "core.old.log"); }

std::string FastModePaths::HostExeDir(os::SelfInfo& self) {
  const auto exe = self.ExecutablePath();
  if (!exe) return {};
  const std::size_t slash = exe->rfind('/');
  // "/opt/v/host" gives "/opt/v", "/host" gives "/", and a path without a slash gives an empty
  // string.
  if (slash == std::string::npos || slash == 0) return slash == 0 ? "/" : std::string();
  return exe->substr(0, slash);
}

std::uint32_t EnsureDirectoryTree(os::FileSystem& fs, const std::string& folder) {
  return fs.CreateDirectories(folder);
}

bool AtomicFileWrite(os::FileSystem& fs, const std::string& path, std::string_view text, std::uint32_t* error) {
  // A fresh exclusive name: a link or file planted beside the target never
  // receives the secret.
  const std::string tmp = files::UniqueTempPath(path);
  *error = 0;
  std::unique_ptr<os::File> file;
  if (const std::uint32_t e = fs.Create(tmp, true, &file)) {
    *error = e;
    return false;
  }
  std::size_t written = 0;
  if (const std::uint32_t e = file->Write(text.data(), text.size(), &written)) {
    *error = e;
    file.reset();
    fs.Delete(tmp);
    return false;
  }
  // A flush error has to be known before the rename, because after it the old content of the
  // target is gone.
  const std::uint32_t flushed = file->Flush();
  file.reset();
  if (written != text.size() || flushed != 0) {
    *error = written != text.size() ? 0 : flushed;
    fs.Delete(tmp);
    return false;
  }
  if (const std::uint32_t e = fs.RenameOver(tmp, path)) {
    *error = e;
    fs.Delete(tmp);
    return false;
  }
  return true;
}

std::string CoreExitLine(bool codeRead, std::uint32_t code) {
  if (!codeRead) return "[exit] core gone without stop: code=?";
  char hex[16];
  // Code 5 gives "code=5 (0x00000005)"; ten characters and the zero fit in the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return "[exit] core gone without stop: code=" + std::to_string(code) + " (" + hex + ")";
}

}  // namespace vantor::fastmode
