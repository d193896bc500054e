/*
 * Reads the current user's proxy values and LAN flags into a ProxySnapshot and sorts such
 * snapshots into the answers the callers act on. Registry values come in through ReadRegistryText
 * and ReadRegistryNumber, which turn most trouble into "absent" so that ProxySnapshot::Read fails
 * only on an unopened key or an oversized text. OwnerOf, VerifyOf and the snapshot tests look at
 * the copy they are given and never at the registry, so a caller must read again after a change
 * before judging it. The policy probe works the same way in two stages, Read and then Classify.
 */
#include "host/sysproxy/proxy_settings.h"

#include "host/common/text_convert.h"
#include "host/os/internet_options.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::sysproxy {
namespace {

// Counts the raw bytes of the stored UTF-16 value, not characters and not the UTF-8 result.
constexpr std::size_t kMaxTextBytes = 16385;
constexpr char16_t kMachinePolicyPath[] = u"SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kControlPanelPolicyPath[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";

}  // namespace

bool OpenInternetSettingsKey(os::Registry& registry, os::RegAccess access, std::string* detail) {
  // The key exists on every Windows profile; the stand-in makes it on first use.
  const std::uint32_t rc = registry.OpenKey(os::RegRoot::CurrentUser, kInternetSettingsPath, access, true);
  if (rc == 0) return true;
  if (detail) AppendDetailItem(*detail, OpDetail("open_internet_settings", rc));
  return false;
}

RegistryText ReadRegistryText(os::Registry& registry, os::RegRoot root, std::u16string_view path,
                              std::u16string_view name) {
  RegistryText r;
  os::RegValue v;
  // Every query error, not just a missing value, comes back as absent with `ok` still true.
  if (registry.QueryValue(root, path, name, &v) != 0) return r;
  if (v.type != os::kRegSz && v.type != os::kRegExpandSz) return r;
  if (v.bytes.size() > kMaxTextBytes) {
    // An oversized text is refused rather than cut, because a shortened one would pass for the
    // user's real setting in a snapshot.
    r.ok = false;
    return r;
  }
  r.present = true;
  // A value without a usable string still counts as present, with empty text; presence and
  // emptiness are separate facts for the callers.
  r.text = host::ToUtf8(v.AsString().value_or(u""));
  return r;
}

std::optional<std::uint32_t> ReadRegistryNumber(os::Registry& registry, os::RegRoot root, std::u16string_view path,
                                                std::u16string_view name) {
  os::RegValue v;
  if (registry.QueryValue(root, path, name, &v) != 0) return std::nullopt;
  if (v.type == os::kRegDword || v.type == os::kRegDwordBigEndian) return v.AsDword();
  // Not a DWORD, so the value is queried once more as text. An oversized text ends up as absent
  // here, not as a failure.
  const RegistryText text = ReadRegistryText(registry, root, path, name);
  if (!text.ok || !text.present) return std::nullopt;
  const std::string digits = TrimBlanks(text.text);
  // The length is tested after trimming and counts leading zeros: " 1 " gives 1, while eleven
  // digits such as "00000000001" are absent.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Unsigned arithmetic wraps without an error: "4294967297" passes the ten-digit test and
    // yields 1.
    n = n * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// Fills a local snapshot and moves it to `out` only at the end, so a failed read leaves the
// caller's snapshot as it was. A null `out` is allowed and just tests whether the state can be
// read.
bool ProxySnapshot::Read(os::Registry& registry, os::InternetOptions& options, ProxySnapshot* out,
                         std::string* detail) {
  if (!OpenInternetSettingsKey(registry, os::RegAccess::Query, detail)) return false;
  const auto hkcu = os::RegRoot::CurrentUser;
  ProxySnapshot s;
  // A missing ProxyEnable stays distinct from a stored 0: `hasEnable` is false for the first and
  // true for the second.
  if (const auto enable = ReadRegistryNumber(registry, hkcu, kInternetSettingsPath, u"ProxyEnable")) {
    s.hasEnable = true;
    s.enable = *enable;
  }
  RegistryText server = ReadRegistryText(registry, hkcu, kInternetSettingsPath, u"ProxyServer");
  RegistryText override;
  RegistryText pac;
  // Reading stops at the first oversized text. The texts not read keep their default `ok` of true,
  // so the joint test below fails on the one that was refused.
  if (server.ok) override = ReadRegistryText(registry, hkcu, kInternetSettingsPath, u"ProxyOverride");
  if (server.ok && override.ok) pac = ReadRegistryText(registry, hkcu, kInternetSettingsPath, u"AutoConfigURL");
  if (!server.ok || !override.ok || !pac.ok) {
    // There is no Windows error to report for an oversized text, hence err=0.
    if (detail) AppendDetailItem(*detail, "op=read_snapshot err=0");
    return false;
  }
  s.hasServer = server.present;
  s.server = std::move(server.text);
  s.hasOverride = override.present;
  s.override = std::move(override.text);
  s.hasPac = pac.present;
  s.pac = std::move(pac.text);
  std::uint32_t flags = 0;
  // The second flags option is asked only when the first fails. If both fail the snapshot is still
  // good, with `hasConnflags` false.
  if (options.QueryLanFlags(os::kPerConnFlags, &flags) == 0 || options.QueryLanFlags(os::kPerConnFlagsUi, &flags) == 0) {
    s.hasConnflags = true;
    s.connflags = flags;
  }
  if (out) *out = std::move(s);
  return true;
}

bool ProxySnapshot::TryRead(os::Registry& registry, os::InternetOptions& options, ProxySnapshot* out) {
  // Unlike Read, a null `out` is refused here before the registry is touched.
  if (!out) return false;
  return Read(registry, options, out, nullptr);
}

// Wider than Enabled(): a ProxyEnable of 2 counts here although Enabled() accepts only 1. Values
// that are present but empty do not count, nor do flag bits other than the two tested.
bool ProxySnapshot::HoldsAnything(const ProxySnapshot& s) {
  return (s.hasEnable && s.enable != 0) || (s.hasServer && !s.server.empty()) ||
         (s.hasOverride && !s.override.empty()) || (s.hasPac && !s.pac.empty()) ||
         (s.hasConnflags && (s.connflags & (os::kProxyTypeAutoProxyUrl | os::kProxyTypeAutoDetect)) != 0);
}

bool ProxySnapshot::PointsAtForeignLocalProxy(const ProxySnapshot& s, const std::vector<std::int32_t>& ownPorts) {
  if (s.Enabled() && s.hasServer && !s.server.empty() && !ProxyServerText::PointsAtOwnPorts(s.server, ownPorts) &&
      ProxyServerText::AllLoopback(s.server)) {
    return true;
  }
  // The PAC test applies even when ProxyEnable is off, and it does not consult `ownPorts`.
  return s.hasPac && !s.pac.empty() && ProxyServerText::PacOnLoopback(s.pac);
}

// Ours requires each server entry to be loopback on `port`. An enabled proxy with no server text
// is Foreign, and a port outside 1..65535 can never give Ours.
ProxyOwner OwnerOf(const ProxySnapshot& s, std::int64_t port) {
  if (!s.Enabled()) return ProxyOwner::NoProxy;
  if (s.hasServer && ProxyServerText::AllLoopbackOnPort(s.server, port)) return ProxyOwner::Ours;
  return ProxyOwner::Foreign;
}

// Reports the first mismatch in a fixed order, so PacStillThere also tells that the switch and the
// server were already right. A PAC value that is present but empty passes.
VerifyResult VerifyOf(const ProxySnapshot& s, std::int64_t port) {
  if (!s.Enabled()) return VerifyResult::NotEnabled;
  if (!s.hasServer || !ProxyServerText::AllLoopbackOnPort(s.server, port)) return VerifyResult::WrongServer;
  if (s.hasPac && !s.pac.empty()) return VerifyResult::PacStillThere;
  return VerifyResult::Applied;
}

std::string_view ProxyOwnerName(ProxyOwner owner) {
  switch (owner) {
    case ProxyOwner::NoProxy: return "no_proxy";
    case ProxyOwner::Ours: return "ours";
    case ProxyOwner::Foreign: return "foreign";
  }
  // Reached only by a number outside the enumerators that was cast to the enum; the other name
  // functions end the same way.
  return "unknown";
}

std::string_view VerifyResultName(VerifyResult result) {
  switch (result) {
    case VerifyResult::Applied: return "applied";
    case VerifyResult::NotEnabled: return "verify_not_enabled";
    case VerifyResult::WrongServer: return "verify_wrong_server";
    case VerifyResult::PacStillThere: return "verify_pac_still_there";
  }
  return "unknown";
}

std::string_view RestoreOutcomeName(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::Restored: return "restored";
    case RestoreOutcome::Cleared: return "cleared";
    case RestoreOutcome::SkipForeign: return "skip_foreign";
    case RestoreOutcome::SkipNoProxy: return "skip_no_proxy";
  }
  return "unknown";
}

std::string_view ProxyStepName(ProxyStep step) {
  switch (step) {
    case ProxyStep::ClearPac: return "clear_pac";
    case ProxyStep::ApplyProxy: return "apply_proxy";
    case ProxyStep::ApplyConnections: return "apply_connections";
    case ProxyStep::RegistryExact: return "registry_exact";
    case ProxyStep::NotifySettingsChanged: return "notify_settings_changed";
    case ProxyStep::NotifyRefresh: return "notify_refresh";
    case ProxyStep::Verify: return "verify";
  }
  return "unknown";
}

std::string_view PortSourceName(PortSource source) {
  switch (source) {
    case PortSource::None: return "none";
    case PortSource::Backup: return "backup";
    case PortSource::Hint: return "hint";
    case PortSource::HintExtra: return "hint_extra";
  }
  return "unknown";
}

std::string_view ProxyPolicyName(ProxyPolicy policy) {
  switch (policy) {
    case ProxyPolicy::Ok: return "policy_ok";
    case ProxyPolicy::PerMachine: return "policy_per_machine";
    case ProxyPolicy::Locked: return "policy_locked";
    case ProxyPolicy::PerMachineAndLocked: return "policy_per_machine_and_locked";
  }
  return "unknown";
}

namespace ProxyPolicyProbe {

ProxyPolicyState Read(os::Registry& registry) {
  ProxyPolicyState state;
  const auto hklm = os::RegRoot::LocalMachine;
  // The last argument is false, unlike in OpenInternetSettingsKey, so probing does not ask for a
  // missing policy key to be made.
  if (registry.OpenKey(hklm, kMachinePolicyPath, os::RegAccess::Query, false) == 0) {
    if (const auto v = ReadRegistryNumber(registry, hklm, kMachinePolicyPath, u"ProxySettingsPerUser")) {
      state.hasPerUser = true;
      state.perUser = *v;
    }
  }
  for (const os::RegRoot root : {os::RegRoot::CurrentUser, os::RegRoot::LocalMachine}) {
    if (registry.OpenKey(root, kControlPanelPolicyPath, os::RegAccess::Query, false) != 0) continue;
    if (const auto v = ReadRegistryNumber(registry, root, kControlPanelPolicyPath, u"Proxy")) {
      // The larger number of the two roots wins whichever is read first: 0 for the user and 1 for
      // the machine gives 1, and so does the reverse.
      if (!state.hasLock || state.lock < *v) {
        state.hasLock = true;
        state.lock = *v;
      }
    }
  }
  return state;
}

ProxyPolicy Classify(const ProxyPolicyState& state) {
  // Only a value that was found and is 0 means per machine; an absent one leaves the setting per
  // user.
  const bool perMachine = state.hasPerUser && state.perUser == 0;
  const bool locked = state.hasLock && state.lock == 1;
  // The combined case has to come first, or one of the single tests below would hide the other
  // policy.
  if (perMachine && locked) return ProxyPolicy::PerMachineAndLocked;
  if (perMachine) return ProxyPolicy::PerMachine;
  if (locked) return ProxyPolicy::Locked;
  return ProxyPolicy::Ok;
}

bool CheckForQuickMode(os::Registry& registry, std::string* name) {
  // A policy that is absent or cannot be read counts as not set, so it does not block. The name is
  // filled in for blocking policies too.
  const ProxyPolicy policy = Classify(Read(registry));
  if (name) name->assign(ProxyPolicyName(policy));
  return policy == ProxyPolicy::Ok;
}

}  // namespace ProxyPolicyProbe

}  // namespace vantor::sysproxy
