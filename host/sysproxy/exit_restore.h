#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/sysproxy/proxy_writers.h"
#include "host/sysproxy/run_identity.h"

namespace vantor::os {
struct ReplayStep;
class Registry;
class SelfInfo;
struct HostServices;
}  // namespace vantor::os

namespace vantor::sysproxy {

// The restore's registry changes kept in fixed process memory and replayed
// without allocating, from a crash handler, at session end, or at exit after
// an ordinary restore failed. Needs a registry that can prepare crash-time
// replays (the file store); with any other it stays disarmed.
class ExitProxyRestore final {
 public:
  // Prepares up to four actions and the expected server of `port`, then
  // arms; too many actions or too long a text leave it disarmed. `lanRecord`,
  // when given, puts the LAN connection's record back before the values.
  static void Arm(os::Registry& registry, const std::vector<RegistryValueAction>& actions, std::int64_t port,
                  const os::ReplayStep* lanRecord = nullptr);
  // Replays once per arming: only while ProxyServer still names the expected
  // server (or is missing or unreadable); then deletes the logon repair
  // value. Async-signal-safe: open, read, write, rename, unlink, close.
  static void Run();
  static void Disarm();
  static bool IsArmed();
};

inline constexpr char16_t kRunOncePath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr char16_t kRunOnceValue[] = u"Vantor-restore-sysproxy";

// The RunOnce value that repairs the proxy at the next logon.
namespace LogonProxyRestore {
void Arm(os::Registry& registry, os::SelfInfo& self, std::string& detail);
void Disarm(os::Registry& registry);
}  // namespace LogonProxyRestore

// "\"<path>\" --restore-sysproxy"; empty for an empty path or one holding a
// double quote.
std::string LogonRestoreCommand(std::string_view executablePath);
int ProxyRepairExitCode(bool ok);

// The "--restore-sysproxy" run: the repair restore over the candidate ports,
// one log line "登录时还原(RunOnce):<code> <detail>", and the exit code.
int RunProxyRepair(const os::HostServices& services);

}  // namespace vantor::sysproxy
