#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/os/host_services.h"
#include "host/sysproxy/proxy_backup_file.h"
#include "host/sysproxy/proxy_settings.h"
#include "host/sysproxy/proxy_writers.h"

namespace vantor::sysproxy {

struct ProxyApplyPlan {
  bool ok = false;
  std::string code;
  bool writeBackup = false;
  PerConnectionProxySettings clearSettings;
  PerConnectionProxySettings applySettings;
};

struct ProxyRestorePlan {
  RestoreOutcome outcome = RestoreOutcome::SkipNoProxy;
  std::vector<RegistryValueAction> actions;
  bool hasSettings = false;
  PerConnectionProxySettings settings;
  bool touchesProxy = false;

  // `unfinished`: a change from the valid backup never finished, so the
  // backup is put back whatever the live values show.
  static ProxyRestorePlan Build(const ProxySnapshot& backup, bool valid, const ProxySnapshot& current,
                                std::int64_t port, bool unfinished = false);
  static PerConnectionProxySettings SettingsFromBackup(const ProxySnapshot& backup);
};

struct RestoreContext {
  BackupStatus backupStatus = BackupStatus::Absent;
  std::int32_t backupPort = 0;
  std::vector<std::int32_t> ownPorts;
  bool legacyPortListening = false;
  std::vector<std::int32_t> hintPorts;
  bool repairMode = false;

  bool NeedsLegacyProbe(const ProxySnapshot& current) const;
};

struct PortGuess {
  bool found = false;
  std::int32_t port = 0;
  PortSource source = PortSource::None;
  std::int32_t defaultPort = 0;
};

PortGuess GuessProxyPort(const ProxySnapshot& current, const RestoreContext& context);

// The user changed their setting after `record` was taken: one of the four
// values or the LAN flags holds neither the record's value nor one that a
// change between the record and our proxy on `ownPorts` writes there.
bool ChangedByUserSince(const ProxySnapshot& current, const ProxySnapshot& record,
                        const std::vector<std::int32_t>& ownPorts);

// Changes the current user's system proxy: apply (with backup, read-back and
// the safety nets), restore, ownership and re-assert. Keeps no state; callers
// keep two operations from overlapping.
class SystemProxyManager final {
 public:
  explicit SystemProxyManager(os::HostServices services);

  ProxyResult Apply(std::int64_t port, const std::vector<std::string>& extraBypass, bool reapply);
  ProxyResult ApplyForQuickMode(std::int64_t port, const std::vector<std::string>& extraBypass) {
    return Apply(port, extraBypass, false);
  }
  ProxyResult Restore(const std::vector<std::int32_t>& ports, bool repairMode);
  bool IsOurs(std::int64_t port);
  ProxyResult Reassert(std::int64_t port, const std::vector<std::string>& extraBypass);

  // Something accepts connections on 127.0.0.1:port within the probe limit.
  bool ProbeLoopbackListener(std::int64_t port);

 private:
  bool readSnapshot(ProxySnapshot* out, std::string* detail);
  // Puts back exactly what `before` holds: the connections' options and the
  // four Internet Settings values.
  bool rollBack(const ProxySnapshot& before, std::string& detail);

  os::HostServices m_services;
  ProxyBackupFile m_backup;
};

struct ProxyGuardState {
  int attempt = 0;
  int calmTicks = 0;
  int failStreak = 0;
  int waitTicks = 0;

  bool operator==(const ProxyGuardState&) const = default;
};

struct ProxyGuardTick {
  bool act = false;
  ProxyGuardState state;
  bool log = false;
};

// When quick mode re-asserts a stolen proxy, and how long it backs off.
namespace ProxyGuard {
ProxyGuardTick Tick(const ProxyGuardState& state, bool running, bool ours);
ProxyGuardState AfterReassert(const ProxyGuardState& state, bool ok);
}  // namespace ProxyGuard

}  // namespace vantor::sysproxy
