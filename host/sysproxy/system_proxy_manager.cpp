/*
 * Points the user's system proxy at a loopback port and later puts the earlier setting back. Apply
 * snapshots the live values, saves them as a pending record, writes a clear step and then the
 * proxy, reads the result back, removes the pending mark and arms the exit and logon restores.
 * Restore compares the live values with the record, picks a port, builds a plan and carries it
 * out. The record on disk links the two: its pending mark tells a later call that a change stopped
 * midway. ProxyGuard is separate, pure arithmetic that decides when to re-assert and how long to
 * wait.
 */
#include "host/sysproxy/system_proxy_manager.h"

#include <algorithm>
#include <array>
#include <memory>

#include "host/common/app_log.h"
#include "host/os/file_system.h"
#include "host/os/internet_options.h"
#include "host/os/loopback_net.h"
#include "host/os/registry.h"
#include "host/os/registry_replay.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::sysproxy {
namespace {

constexpr int kLegacyProbeMs = 200;

bool contains(const std::vector<std::int32_t>& ports, std::int32_t port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// A saved server that is all loopback counts as the leftover of some local proxy: putting it back
// could send the user to a port where nothing listens.
bool staleServer(const ProxySnapshot& b) {
  return b.hasServer && !b.server.empty() && ProxyServerText::AllLoopback(b.server);
}

// A proxy is never turned on without a server to point at (a damaged record
// may have lost its server line).
bool mustTurnOff(const ProxySnapshot& b) { return staleServer(b) || !b.hasServer || b.server.empty(); }

RegistryValueAction setDword(const char* name, std::uint32_t n) {
  return {name, RegistryValueAction::SetDword, "", n};
}
RegistryValueAction setString(const char* name, std::string text) {
  return {name, RegistryValueAction::SetString, std::move(text), 0};
}
RegistryValueAction remove(const char* name) { return {name, RegistryValueAction::Delete, "", 0}; }

// A bypass list as BypassList writes it: the fixed items, any extra ones, "<local>".
bool ourBypassList(const std::string& text) {
  // Built once, by cutting the closing "<local>" off the list without extras. This relies on
  // BypassList ending in exactly that text.
  static const std::string fixed = [] {
    const std::string all = BypassList({});
    return all.substr(0, all.size() - std::string_view("<local>").size());
  }();
  // Extra items sit between the two ends, so their number and text are not looked at.
  return text.starts_with(fixed) && text.ends_with("<local>");
}

// Takes the saved connection flags when there are some, else derives them from the values: an
// enabled proxy with a PAC address gives proxy, auto-config and direct. The direct bit is added in
// either case.
std::uint32_t flagsOf(const ProxySnapshot& s) {
  std::uint32_t flags = 0;
  if (s.hasConnflags) {
    flags = s.connflags;
  } else {
    if (s.Enabled()) flags |= os::kProxyTypeProxy;
    if (s.hasPac && !s.pac.empty()) flags |= os::kProxyTypeAutoProxyUrl;
  }
  return flags | os::kProxyTypeDirect;
}

}  // namespace

// Unlike rollBack, this filters the record: a stale loopback server becomes empty and the proxy
// bit goes, while the bypass list and PAC address are kept as saved.
PerConnectionProxySettings ProxyRestorePlan::SettingsFromBackup(const ProxySnapshot& b) {
  PerConnectionProxySettings s;
  const bool stale = staleServer(b);
  s.flags = flagsOf(b);
  // Also covers saved flags that ask for a proxy while the record has no server to go with them.
  if (mustTurnOff(b)) s.flags &= ~os::kProxyTypeProxy;
  s.server = (b.hasServer && !stale) ? b.server : std::string();
  s.bypass = b.hasOverride ? b.override : std::string();
  s.autoconfigUrl = b.hasPac ? b.pac : std::string();
  return s;
}

// Only decides; the caller does the writes. With the proxy off the plan stays SkipNoProxy, and
// with a live server that is not wholly loopback on `port` it is SkipForeign; both carry no
// actions.
ProxyRestorePlan ProxyRestorePlan::Build(const ProxySnapshot& b, bool valid, const ProxySnapshot& s,
                                         std::int64_t port, bool unfinished) {
  ProxyRestorePlan plan;
  // Resuming skips both ownership checks below, so it needs a valid record: without one there is
  // nothing of the user's to put back.
  const bool resume = unfinished && valid;
  if (!resume && !s.Enabled()) return plan;
  if (!resume && !(s.hasServer && ProxyServerText::AllLoopbackOnPort(s.server, port))) {
    plan.outcome = RestoreOutcome::SkipForeign;
    return plan;
  }
  plan.hasSettings = true;
  plan.touchesProxy = true;
  if (valid) {
    plan.outcome = RestoreOutcome::Restored;
    plan.settings = SettingsFromBackup(b);
    const bool stale = staleServer(b);
    // A record with ProxyEnable 1 but no server gets 0 written instead. A stale server forces 0
    // even when the record had no ProxyEnable at all.
    const bool enableWithoutServer = b.hasEnable && b.enable != 0 && mustTurnOff(b);
    plan.actions.push_back((stale || enableWithoutServer) ? setDword("ProxyEnable", 0)
                           : b.hasEnable                  ? setDword("ProxyEnable", b.enable)
                                                          : remove("ProxyEnable"));
    plan.actions.push_back((!b.hasServer || stale) ? remove("ProxyServer") : setString("ProxyServer", b.server));
    plan.actions.push_back(b.hasOverride ? setString("ProxyOverride", b.override) : remove("ProxyOverride"));
    plan.actions.push_back(b.hasPac ? setString("AutoConfigURL", b.pac) : remove("AutoConfigURL"));
  } else {
    // Without a valid record the user's earlier values are unknown, so the proxy is just switched
    // off. ProxyOverride and AutoConfigURL get no action of their own here.
    plan.outcome = RestoreOutcome::Cleared;
    plan.settings.flags = os::kProxyTypeDirect;
    plan.settings.server = std::string();
    plan.actions = {setDword("ProxyEnable", 0), remove("ProxyServer")};
  }
  return plan;
}

// The probe costs a connection attempt, so it is made only where GuessProxyPort uses the answer: a
// repair run, with a valid record whose port is outside our own ports while the live proxy still
// points at it.
bool RestoreContext::NeedsLegacyProbe(const ProxySnapshot& current) const {
  return repairMode && backupStatus == BackupStatus::Valid && !ownPorts.empty() && !contains(ownPorts, backupPort) &&
         OwnerOf(current, backupPort) == ProxyOwner::Ours;
}

// Looks for a port that shows the live proxy to be ours: first the record's, then the hints in
// order. defaultPort is filled in even when nothing is found, but it never sets `found`; Restore
// only reports it.
PortGuess GuessProxyPort(const ProxySnapshot& s, const RestoreContext& c) {
  PortGuess g;
  const bool valid = c.backupStatus == BackupStatus::Valid;
  g.defaultPort = !c.hintPorts.empty() ? c.hintPorts.front() : valid ? c.backupPort : 0;
  if (!s.Enabled()) return g;
  // In a repair run, a listener on a record port outside our own ports may belong to another
  // running program, so the record alone does not prove ownership. The hints are still tried.
  const bool veto =
      c.repairMode && c.legacyPortListening && !c.ownPorts.empty() && !contains(c.ownPorts, c.backupPort);
  if (valid && !veto && OwnerOf(s, c.backupPort) == ProxyOwner::Ours) {
    g.found = true;
    g.port = c.backupPort;
    g.source = PortSource::Backup;
    return g;
  }
  for (std::size_t i = 0; i < c.hintPorts.size(); ++i) {
    // Without a record only the first hint counts, and in a repair run none does. With hints 7899
    // and 7900 and a live server on 7900, an absent record finds nothing, while an unusable one
    // matches the second hint.
    if (c.backupStatus == BackupStatus::Absent && (i > 0 || c.repairMode)) break;
    if (s.hasServer && ProxyServerText::AllLoopbackOnPort(s.server, c.hintPorts[i])) {
      g.found = true;
      g.port = c.hintPorts[i];
      g.source = i == 0 ? PortSource::Hint : PortSource::HintExtra;
      return g;
    }
  }
  return g;
}

bool ChangedByUserSince(const ProxySnapshot& s, const ProxySnapshot& record, const std::vector<std::int32_t>& ownPorts) {
  // Each value may hold the record's, or what an apply (the clear step, then
  // our proxy) or a restore (the record's own settings) writes to it.
  const PerConnectionProxySettings restored = ProxyRestorePlan::SettingsFromBackup(record);
  // Both 0 and 1 can come from our own writes, so neither shows a change by the user. A missing
  // value passes only if the record lacks it too.
  const bool enableKept = s.hasEnable ? (s.enable == 0 || s.enable == 1 || (record.hasEnable && record.enable == s.enable))
                                      : !record.hasEnable;
  const bool serverGone = !s.hasServer || s.server.empty();
  // A server that is gone passes only if the record had none either or a restore would turn the
  // proxy off. If the record names a remote server and the live value is empty, the user is taken
  // to have removed it.
  const bool serverKept = (s.hasServer == record.hasServer && s.server == record.server) ||
                          (serverGone && mustTurnOff(record)) ||
                          (!serverGone && ProxyServerText::PointsAtOwnPorts(s.server, ownPorts));
  // An empty list that differs from the record's passes only where the record had none. Other text
  // must equal the record's or have the shape of our own list.
  const bool overrideKept = (s.hasOverride == record.hasOverride && s.override == record.override) ||
                            (s.hasOverride && (s.override.empty() ? !record.hasOverride : ourBypassList(s.override)));
  const bool pacGone = !s.hasPac || s.pac.empty();
  // The clear step empties the PAC address, so a missing one says nothing about the user; a
  // different address does.
  const bool pacKept = pacGone || (record.hasPac && s.pac == record.pac);
  // In order: the flags of the clear step, of the apply step, of a restore, and of the record
  // itself. The last two can differ, because a restore adds the direct bit and may drop the proxy
  // bit.
  const bool flagsKept = s.hasConnflags ? (s.connflags == os::kProxyTypeDirect ||
                                           s.connflags == (os::kProxyTypeDirect | os::kProxyTypeProxy) ||
                                           s.connflags == restored.flags ||
                                           (record.hasConnflags && s.connflags == record.connflags))
                                        : !record.hasConnflags;
  return !(enableKept && serverKept && overrideKept && pacKept && flagsKept);
}

// m_backup is built from m_services, so the class must keep m_services declared first: members are
// initialised in declaration order.
SystemProxyManager::SystemProxyManager(os::HostServices services)
    : m_services(std::move(services)), m_backup(*m_services.fileSystem, *m_services.environment) {}

bool SystemProxyManager::readSnapshot(ProxySnapshot* out, std::string* detail) {
  return ProxySnapshot::Read(*m_services.registry, *m_services.internetOptions, out, detail);
}

// A failed read answers false, just like a proxy that is not ours.
bool SystemProxyManager::IsOurs(std::int64_t port) {
  ProxySnapshot s;
  if (!ProxySnapshot::TryRead(*m_services.registry, *m_services.internetOptions, &s)) return false;
  return VerifyOf(s, port) == VerifyResult::Applied;
}

// The port is checked before it is narrowed to 16 bits. A bad port or unusable sockets answer
// false without a connection attempt.
bool SystemProxyManager::ProbeLoopbackListener(std::int64_t port) {
  if (!IsValidPort(port) || !m_services.loopbackNet->SocketsUsable()) return false;
  std::unique_ptr<os::LoopbackSocket> socket;
  return m_services.loopbackNet->Connect(static_cast<std::uint16_t>(port), kLegacyProbeMs, &socket) == 0;
}

// Undoes a half-done Apply. The server goes back as it was read, even a loopback one that
// SettingsFromBackup would drop, and values that were missing are deleted rather than written
// empty.
bool SystemProxyManager::rollBack(const ProxySnapshot& before, std::string& detail) {
  PerConnectionProxySettings settings;
  settings.flags = flagsOf(before);
  settings.server = before.hasServer ? before.server : std::string();
  settings.bypass = before.hasOverride ? before.override : std::string();
  settings.autoconfigUrl = before.hasPac ? before.pac : std::string();
  bool ok = PerConnectionProxySettings::ApplyToAll(*m_services.internetOptions, *m_services.rasPhonebook, settings,
                                                   detail);
  // The values last: the connection write above also rewrites some of them.
  const std::vector<RegistryValueAction> values = {
      before.hasEnable ? setDword("ProxyEnable", before.enable) : remove("ProxyEnable"),
      before.hasServer ? setString("ProxyServer", before.server) : remove("ProxyServer"),
      before.hasOverride ? setString("ProxyOverride", before.override) : remove("ProxyOverride"),
      before.hasPac ? setString("AutoConfigURL", before.pac) : remove("AutoConfigURL"),
  };
  // ApplyAll stands to the left of && so that it runs even when the connection write has failed.
  ok = RegistryValueAction::ApplyAll(*m_services.registry, values, detail) && ok;
  NotifyProxySettingsChanged(*m_services.internetOptions, detail);
  NotifyRefresh(*m_services.internetOptions, detail);
  return ok;
}

// Succeeds only when a read-back shows the proxy in place. A bad port or a failed backup returns
// before any live value changes; a failed write is rolled back from `before`, and a failed check
// goes through Restore. With `reapply` no new snapshot is recorded, since the live values may not
// be the user's.
ProxyResult SystemProxyManager::Apply(std::int64_t port, const std::vector<std::string>& extraBypass, bool reapply) {
  ProxyResult result;
  std::string detail;
  ProxySnapshot before;
  if (!readSnapshot(&before, &detail)) return {false, "internal", detail};

  std::vector<std::int32_t> ownPorts = FastModePorts::Candidates();
  const BackupRead existing = m_backup.Read(nullptr);
  const bool existingValid = existing.status == BackupStatus::Valid;
  if (!reapply) {
    // A record port in this range counts as ours even when it is no longer a candidate. If the
    // record says 7901 and the live server is still on 7901, that server must not be saved as the
    // user's own.
    if (existingValid && existing.port >= 7899 && existing.port <= 7903 && !contains(ownPorts, existing.port)) {
      ownPorts.push_back(existing.port);
    }
  }
  if (!IsValidPort(port)) return {false, "bad_port", ""};
  std::vector<std::int32_t> recordPorts = ownPorts;
  if (existingValid) recordPorts.push_back(existing.port);
  // A change that never finished left the live values half written: the
  // record it began from is still the user's setting.
  const bool unfinished = existingValid && existing.pending &&
                          !ChangedByUserSince(before, existing.snapshot, recordPorts);
  ProxyApplyPlan plan;
  plan.ok = true;
  plan.code = "ok";
  // A new record is taken only while the live values can be the user's. Saving them with our own
  // server in place would overwrite the real earlier setting, and a later restore would bring back
  // our proxy.
  plan.writeBackup = !reapply && !unfinished &&
                     !(before.hasServer && !before.server.empty() &&
                       ProxyServerText::PointsAtOwnPorts(before.server, ownPorts));
  // The apply step below sets no PAC address, so emptying it depends on this step, which is
  // written first.
  plan.clearSettings.flags = os::kProxyTypeDirect;
  plan.clearSettings.autoconfigUrl = std::string();
  plan.applySettings.flags = os::kProxyTypeDirect | os::kProxyTypeProxy;
  plan.applySettings.server = LoopbackServer(port);
  plan.applySettings.bypass = BypassList(extraBypass);

  // The record is marked pending until the apply is verified: a crash or a
  // failure between the writes below leaves it in charge of the repair.
  bool backupWritten = false;
  ProxySnapshot record;
  std::int64_t recordPort = 0;
  bool pendingMarked = false;
  if (plan.writeBackup) {
    // A damaged record may still name the user's proxy: it is moved aside,
    // never written over.
    const bool room = existing.status != BackupStatus::Unusable || m_backup.SetAside(&detail);
    backupWritten = room && m_backup.Write(before, port, &detail, true);
    // Going on without a record is accepted only when the snapshot holds nothing that could be
    // lost.
    if (!backupWritten && ProxySnapshot::HoldsAnything(before)) return {false, "backup_write_failed", detail};
    pendingMarked = backupWritten;
    record = before;
    recordPort = port;
  } else if (existingValid) {
    record = existing.snapshot;
    recordPort = existing.port;
    // Keeps the old snapshot and port and only sets the mark. If this write fails the apply still
    // goes on, and the steps that would remove the mark are skipped.
    pendingMarked = existing.pending || m_backup.Write(record, recordPort, &detail, true);
  }
  // Only reported in the detail text; it does not change what is written.
  const std::string policy(ProxyPolicyName(ProxyPolicyProbe::Classify(ProxyPolicyProbe::Read(*m_services.registry))));

  for (const PerConnectionProxySettings* step : {&plan.clearSettings, &plan.applySettings}) {
    if (!PerConnectionProxySettings::ApplyToAll(*m_services.internetOptions, *m_services.rasPhonebook, *step,
                                                detail)) {
      // A half-done change would lose the user's setting: put back what was read.
      const bool restored = rollBack(before, detail);
      AppendDetailItem(detail, restored ? "rollback=restored" : "rollback=restore_failed");
      // Once the old values are back, a record made by this call has no use and is deleted, while
      // an older one that this call marked is written back unmarked. After a failed rollback the
      // record stays as it is for a later repair.
      if (restored && backupWritten) {
        const std::string path = m_backup.Path();
        if (!path.empty()) m_services.fileSystem->Delete(path);
      } else if (restored && pendingMarked && !existing.pending) {
        m_backup.Write(record, recordPort, &detail, false);
      }
      return {false, "wininet_failed", detail};
    }
  }
  NotifyProxySettingsChanged(*m_services.internetOptions, detail);
  NotifyRefresh(*m_services.internetOptions, detail);

  ProxySnapshot after;
  if (!readSnapshot(&after, &detail)) return {false, "internal", detail};
  const VerifyResult verify = VerifyOf(after, port);
  if (verify != VerifyResult::Applied) {
    // The pending mark is still set at this point, so Restore can recognise a change that took
    // only in part. `port` is its one hint.
    const ProxyResult rollback = Restore({static_cast<std::int32_t>(port)}, false);
    AppendDetailItem(detail, "policy=" + policy);
    AppendDetailItem(detail, "rollback=" + rollback.code);
    return {false, std::string(VerifyResultName(verify)), detail};
  }

  // The apply finished: the live values are ours again, whole.
  if (pendingMarked) m_backup.Write(record, recordPort, &detail, false);

  // A reapply leaves an exit restore that is already armed alone. Otherwise both nets are armed
  // for this apply.
  if (!(reapply && ExitProxyRestore::IsArmed())) {
    const BackupRead backup = m_backup.Read(&detail);
    // Planned now, from the record read again after the mark was removed and from the values just
    // read back, so that Arm receives finished actions.
    const ProxyRestorePlan restorePlan =
        ProxyRestorePlan::Build(backup.snapshot, backup.status == BackupStatus::Valid, after, port);
    auto lanRecord = std::make_unique<os::ReplayStep>();
    const bool lanPrepared = restorePlan.hasSettings &&
                             m_services.internetOptions->PrepareLanReplay(restorePlan.settings.ToOptions(), lanRecord.get());
    // If the LAN step could not be prepared, null is passed and the registry actions are armed all
    // the same.
    ExitProxyRestore::Arm(*m_services.registry, restorePlan.actions, port, lanPrepared ? lanRecord.get() : nullptr);
    LogonProxyRestore::Arm(*m_services.registry, *m_services.selfInfo, detail);
  }
  AppendDetailItem(detail, "policy=" + policy);
  return {true, "ok", detail};
}

// Skip outcomes also return true, with the outcome's name as the code, and leave the record and
// both nets in place. `ports` are only hints: the live server has to match one of them, or the
// record.
ProxyResult SystemProxyManager::Restore(const std::vector<std::int32_t>& ports, bool repairMode) {
  std::string detail;
  ProxySnapshot current;
  if (!readSnapshot(&current, &detail)) return {false, "internal", detail};
  const BackupRead backup = m_backup.Read(&detail);
  RestoreContext context;
  context.backupStatus = backup.status;
  context.backupPort = backup.port;
  context.ownPorts = FastModePorts::Candidates();
  context.hintPorts = ports;
  context.repairMode = repairMode;
  if (context.NeedsLegacyProbe(current)) {
    context.legacyPortListening = ProbeLoopbackListener(backup.port);
    AppendDetailItem(detail, context.legacyPortListening ? "legacy_port_listening=1" : "legacy_port_listening=0");
  }
  const PortGuess guess = GuessProxyPort(current, context);
  // 0 means that no port was found; the default guess goes into the detail text but not into the
  // plan.
  const std::int32_t t = guess.found ? guess.port : 0;
  std::string portItem = "port=" + std::to_string(t) + " port_src=" + std::string(PortSourceName(guess.source));
  if (!guess.found) portItem += " guess=" + std::to_string(std::max(guess.defaultPort, 0));
  AppendDetailItem(detail, portItem);
  const bool valid = backup.status == BackupStatus::Valid;
  if (valid && t != backup.port) AppendDetailItem(detail, "backup_port=" + std::to_string(backup.port));

  ProxyRestorePlan plan = ProxyRestorePlan::Build(backup.snapshot, valid, current, t);
  AppendDetailItem(detail, "own=" + std::string(ProxyOwnerName(OwnerOf(current, t))));
  // After a crash between the clear and apply steps the proxy is off, so the ordinary plan is
  // SkipNoProxy and the user's setting would stay lost. If the live values still fit the record or
  // our own writes, the plan is built again without the ownership checks.
  if (valid && backup.pending && plan.outcome != RestoreOutcome::Restored) {
    std::vector<std::int32_t> recordPorts = context.ownPorts;
    recordPorts.push_back(backup.port);
    if (!ChangedByUserSince(current, backup.snapshot, recordPorts)) {
      plan = ProxyRestorePlan::Build(backup.snapshot, valid, current, t, true);
      AppendDetailItem(detail, "unfinished=1");
    }
  }
  // Until every write below is done the live values are half the user's:
  // the record stays in charge of a later repair.
  if (plan.outcome == RestoreOutcome::Restored && !backup.pending) {
    m_backup.Write(backup.snapshot, backup.port, &detail, true);
  }

  bool ok = true;
  // A failure here does not stop the registry writes below: as much as possible is put back, and
  // `ok` remembers the failure.
  if (plan.hasSettings &&
      !PerConnectionProxySettings::ApplyToAll(*m_services.internetOptions, *m_services.rasPhonebook, plan.settings,
                                              detail)) {
    ok = false;
  }
  if (!RegistryValueAction::ApplyAll(*m_services.registry, plan.actions, detail)) ok = false;
  if (plan.touchesProxy) {
    NotifyProxySettingsChanged(*m_services.internetOptions, detail);
    NotifyRefresh(*m_services.internetOptions, detail);
  }
  // The record and both nets go only after every write has succeeded; after a failure they remain
  // for another try.
  if (ok && (plan.outcome == RestoreOutcome::Restored || plan.outcome == RestoreOutcome::Cleared)) {
    const std::string path = m_backup.Path();
    // A damaged record may still name the user's proxy: keep it for them.
    // When it cannot be moved (no room for another name, or a file system
    // that cannot rename without replacing) it stays where it is, untouched;
    // the proxy is put back all the same, so the restore is done.
    if (backup.status == BackupStatus::Unusable) {
      std::string setAside;
      if (!m_backup.SetAside(&setAside)) {
        host::AppLog("sysproxy: " + std::string(RestoreOutcomeName(plan.outcome)) +
                     ", damaged backup left in place: " + setAside);
      }
      AppendDetailItem(detail, setAside);
    } else if (!path.empty()) {
      m_services.fileSystem->Delete(path);
    }
    ExitProxyRestore::Disarm();
    LogonProxyRestore::Disarm(*m_services.registry);
  }
  if (!ok) return {false, "restore_failed", detail};
  return {true, std::string(RestoreOutcomeName(plan.outcome)), detail};
}

// Any record, even a damaged one, makes this a reapply, so whatever has displaced our proxy is not
// saved over it. Only with no record at all may Apply take a new one.
ProxyResult SystemProxyManager::Reassert(std::int64_t port, const std::vector<std::string>& extraBypass) {
  std::string readItems;
  const BackupRead backup = m_backup.Read(&readItems);
  ProxyResult result = Apply(port, extraBypass, backup.status != BackupStatus::Absent);
  if (backup.status == BackupStatus::Unusable) AppendDetailItem(result.detail, "backup=corrupt " + readItems);
  return result;
}

namespace ProxyGuard {

// Keeps nothing between calls: the new counters come back in the tick. While not running it
// returns default ones, so a later run starts without any back-off.
ProxyGuardTick Tick(const ProxyGuardState& state, bool running, bool ours) {
  ProxyGuardTick tick;
  if (!running) return tick;
  ProxyGuardState s = state;
  if (ours) {
    if (s.waitTicks > 0) --s.waitTicks;
    if (s.calmTicks < 60) ++s.calmTicks;
    // Sixty ticks in a row with the proxy ours forget the back-off. A loss at tick 59 starts the
    // calm count again from 0 and keeps `attempt`.
    if (s.calmTicks >= 60) {
      s.attempt = 0;
      s.failStreak = 0;
      s.waitTicks = 0;
    }
  } else {
    s.calmTicks = 0;
    // A wait of 2 lets two lost ticks pass and acts on the third.
    if (s.waitTicks > 0) {
      --s.waitTicks;
    } else {
      if (s.attempt < 999999) ++s.attempt;
      tick.act = true;
      // Logs attempts 1, 20, 40 and so on, so a long struggle over the setting does not flood the
      // log.
      tick.log = s.attempt == 1 || s.attempt % 20 == 0;
    }
  }
  tick.state = s;
  return tick;
}

ProxyGuardState AfterReassert(const ProxyGuardState& state, bool ok) {
  ProxyGuardState s = state;
  if (ok) {
    s.failStreak = 0;
    // Repeated successes slow down too, because something keeps taking the proxy back: attempt 1
    // waits 0 ticks, attempt 2 waits 1, and attempt 6 onwards waits 5.
    s.waitTicks = std::clamp(s.attempt - 1, 0, 5);
  } else {
    s.failStreak = std::min(s.failStreak + 1, 30);
    // Failures in a row wait 2, 4, 8 and 16 ticks, then 30 from the fifth on.
    s.waitTicks = s.failStreak >= 5 ? 30 : std::min(1 << s.failStreak, 30);
    s.calmTicks = 0;
  }
  return s;
}

}  // namespace ProxyGuard

}  // namespace vantor::sysproxy
