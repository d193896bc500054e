/*
 * Puts the user's proxy settings back when the program ends, by two routes. ExitProxyRestore
 * prepares the registry changes ahead of time in a fixed record, and Run replays them without
 * allocating. LogonProxyRestore leaves a RunOnce command for the case that no replay happens, and
 * RunProxyRepair is what that command runs at the next logon. The atomic flag guards the record:
 * Arm fills it before setting the flag, and Run must take the flag before reading it.
 */
#include "host/sysproxy/exit_restore.h"

#include <atomic>
#include <cstring>

#include "host/common/text_convert.h"
#include "host/os/host_services.h"
#include "host/os/log_sink.h"
#include "host/os/registry.h"
#include "host/os/registry_replay.h"
#include "host/os/system_info.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/proxy_settings.h"
#include "host/sysproxy/proxy_text.h"
#include "host/sysproxy/system_proxy_manager.h"

namespace vantor::sysproxy {
namespace {

constexpr std::size_t kSlots = 4;
// Includes the terminating zero, so the expected server may have 63 units at most.
constexpr std::size_t kServerUnits = 64;
constexpr std::size_t kMaxNameUnits = 63;
constexpr std::size_t kMaxTextUnits = 2047;
constexpr std::size_t kExePathUnits = 520;

// Every member starts zero in the program's image: the record is not written at start,
// so its ten pages stay untouched until the proxy is set.
struct ExitStorage {
  char16_t expectedServer[kServerUnits] = {};
  std::size_t used = 0;
  bool hasLanRecord = false;
  os::ReplayStep lanRecord;
  os::ReplayStep steps[kSlots];
  os::ReplayValueRef proxyServer;
  os::ReplayStep runOnceDelete;
};

// Zero at start, never allocated or freed.
std::atomic<int> g_armed{0};
// Constant-initialised, so it needs no constructor run at start. Arm fills it with memcpy, so its
// members must stay trivially copyable.
constinit ExitStorage g_storage;

// Folds ASCII letters by arithmetic alone, with no locale or library call, because Run may be
// inside a signal handler.
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool sameIgnoringCase(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
  }
  // True only when both strings ended together: "ab" against "abc" stops at zero against 'c' and
  // is unequal.
  return *a == *b;
}

}  // namespace

void ExitProxyRestore::Arm(os::Registry& registry, const std::vector<RegistryValueAction>& actions,
                           std::int64_t port, const os::ReplayStep* lanRecord) {
  // Disarmed first, so the early returns below leave it disarmed and a Run that starts during the
  // preparation does nothing.
  g_armed.exchange(0);
  if (actions.empty() || actions.size() > kSlots) return;
  // Built on the heap, which is allowed here but not in Run; a step that fails halfway leaves
  // g_storage untouched.
  auto local = std::make_unique<ExitStorage>();
  const std::u16string server = host::ToUtf16(LoopbackServer(port));
  if (server.size() >= kServerUnits) return;
  std::memcpy(local->expectedServer, server.c_str(), (server.size() + 1) * sizeof(char16_t));
  if (lanRecord) {
    local->lanRecord = *lanRecord;
    local->hasLanRecord = true;
  }
  const auto hkcu = os::RegRoot::CurrentUser;
  for (const RegistryValueAction& action : actions) {
    const std::u16string name = host::ToUtf16(action.name);
    if (name.size() > kMaxNameUnits) return;
    os::RegValue value;
    const os::RegValue* write = &value;
    if (action.kind == RegistryValueAction::SetDword) {
      value = os::RegValue::Dword(action.number);
    } else if (action.kind == RegistryValueAction::SetString) {
      const std::u16string text = host::ToUtf16(action.text);
      if (text.size() > kMaxTextUnits) return;
      value = os::RegValue::String(text);
    } else {
      // A null value prepares a deletion, as for runOnceDelete below.
      write = nullptr;
    }
    if (!registry.PrepareReplay(hkcu, kInternetSettingsPath, name, write, &local->steps[local->used])) return;
    ++local->used;
  }
  if (!registry.ReplayRef(hkcu, kInternetSettingsPath, u"ProxyServer", &local->proxyServer)) return;
  if (!registry.PrepareReplay(hkcu, kRunOncePath, kRunOnceValue, nullptr, &local->runOnceDelete)) return;
  std::memcpy(&g_storage, local.get(), sizeof(ExitStorage));
  // Set after the copy: the exchange is sequentially consistent, so a thread that reads 1 also
  // sees the complete record.
  g_armed.exchange(1);
}

void ExitProxyRestore::Run() {
  int expected = 1;
  // Swapping 1 for 0 lets one caller through per arming, even if a crash handler and a normal exit
  // overlap. The arming is used up even when the checks below stop the restore.
  if (!g_armed.compare_exchange_strong(expected, 0)) return;
  if (!os::ReplayKeyExists(g_storage.proxyServer)) return;
  char16_t current[512];
  const os::ReplayRead read = os::ReadReplayText(g_storage.proxyServer, current, 512);
  // A different server means the proxy is no longer ours: leave it.
  if (read == os::ReplayRead::Text && !sameIgnoringCase(current, g_storage.expectedServer)) return;
  // The connection's record first: the values below are what a reader sees last.
  if (g_storage.hasLanRecord) os::RunReplayStep(g_storage.lanRecord);
  for (std::size_t i = 0; i < g_storage.used && i < kSlots; ++i) os::RunReplayStep(g_storage.steps[i]);
  // Last, so that if the process dies during the steps above, the logon repair is still
  // registered.
  os::RunReplayStep(g_storage.runOnceDelete);
  // The two WinINet notifications have nothing to notify on this platform.
}

void ExitProxyRestore::Disarm() { g_armed.exchange(0); }

bool ExitProxyRestore::IsArmed() { return g_armed.load() == 1; }

namespace LogonProxyRestore {

void Arm(os::Registry& registry, os::SelfInfo& self, std::string& detail) {
  const std::optional<std::string> path = self.ExecutablePath();
  if (!path || path->empty() || host::ToUtf16(*path).size() >= kExePathUnits) {
    // No path at all reports 2; an empty or too long one reports 122.
    AppendDetailItem(detail, OpDetail("logon_exe_path", path ? 122 : 2));
    return;
  }
  const std::string command = LogonRestoreCommand(*path);
  if (command.empty()) {
    AppendDetailItem(detail, "op=logon_cmd_empty err=0");
    return;
  }
  if (const std::uint32_t e = registry.OpenKey(os::RegRoot::CurrentUser, kRunOncePath, os::RegAccess::Set, true)) {
    AppendDetailItem(detail, OpDetail("logon_open", e));
    return;
  }
  if (const std::uint32_t e =
          registry.SetString(os::RegRoot::CurrentUser, kRunOncePath, kRunOnceValue, host::ToUtf16(command))) {
    AppendDetailItem(detail, OpDetail("logon_set", e));
    return;
  }
  AppendDetailItem(detail, "logon_restore=armed");
}

// Removes the RunOnce value alone; the record in memory has its own Disarm.
void Disarm(os::Registry& registry) {
  if (registry.OpenKey(os::RegRoot::CurrentUser, kRunOncePath, os::RegAccess::Set, true) != 0) return;
  registry.DeleteValue(os::RegRoot::CurrentUser, kRunOncePath, kRunOnceValue);
}

}  // namespace LogonProxyRestore

std::string LogonRestoreCommand(std::string_view executablePath) {
  // A double quote in the path would end the quoted part of the command early.
  if (executablePath.empty() || executablePath.find('"') != std::string_view::npos) return {};
  return "\"" + std::string(executablePath) + "\" --restore-sysproxy";
}

int ProxyRepairExitCode(bool ok) { return ok ? 0 : 2; }

int RunProxyRepair(const os::HostServices& services) {
  SystemProxyManager manager(services);
  const ProxyResult result = manager.Restore(FastModePorts::Candidates(), true);
  // The log is optional; the exit code is the same without it.
  if (services.logSink) {
    services.logSink->WriteLine("[vantor] 登录时还原(RunOnce):" + result.code + " " + result.detail + "\n");
  }
  return ProxyRepairExitCode(result.ok);
}

}  // namespace vantor::sysproxy
