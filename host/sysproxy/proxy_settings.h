#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/registry.h"

namespace vantor::os {
class InternetOptions;
}

// The current user's proxy state and the classifications the system-proxy
// operations decide on.
namespace vantor::sysproxy {

inline constexpr char16_t kInternetSettingsPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct ProxySnapshot {
  bool hasEnable = false;
  std::uint32_t enable = 0;
  bool hasServer = false;
  std::string server;
  bool hasOverride = false;
  std::string override;
  bool hasPac = false;
  std::string pac;
  bool hasConnflags = false;
  std::uint32_t connflags = 0;

  bool operator==(const ProxySnapshot&) const = default;

  // Enabled means ProxyEnable present and exactly 1.
  bool Enabled() const { return hasEnable && enable == 1; }

  // Reads the registry values and the LAN flags; failure items go to `detail`.
  static bool Read(os::Registry& registry, os::InternetOptions& options, ProxySnapshot* out, std::string* detail);
  static bool TryRead(os::Registry& registry, os::InternetOptions& options, ProxySnapshot* out);
  // Something of the user's own that a change would lose: ProxyEnable not 0,
  // a non-empty text, or LAN flags asking for a PAC URL or auto-detection.
  static bool HoldsAnything(const ProxySnapshot& snapshot);
  static bool PointsAtForeignLocalProxy(const ProxySnapshot& snapshot, const std::vector<std::int32_t>& ownPorts);
};

enum class ProxyOwner : int { NoProxy = 0, Ours = 1, Foreign = 2 };
enum class VerifyResult : int { Applied = 0, NotEnabled = 1, WrongServer = 2, PacStillThere = 3 };
enum class RestoreOutcome : int { Restored = 0, Cleared = 1, SkipForeign = 2, SkipNoProxy = 3 };
enum class ProxyStep : int {
  ClearPac = 0,
  ApplyProxy = 1,
  ApplyConnections = 2,
  RegistryExact = 3,
  NotifySettingsChanged = 4,
  NotifyRefresh = 5,
  Verify = 6,
};
enum class PortSource : int { None = 0, Backup = 1, Hint = 2, HintExtra = 3 };
enum class ProxyPolicy : int { Ok = 0, PerMachine = 1, Locked = 2, PerMachineAndLocked = 3 };

ProxyOwner OwnerOf(const ProxySnapshot& snapshot, std::int64_t port);
VerifyResult VerifyOf(const ProxySnapshot& snapshot, std::int64_t port);

std::string_view ProxyOwnerName(ProxyOwner owner);
std::string_view VerifyResultName(VerifyResult result);
std::string_view RestoreOutcomeName(RestoreOutcome outcome);
std::string_view ProxyStepName(ProxyStep step);
std::string_view PortSourceName(PortSource source);
std::string_view ProxyPolicyName(ProxyPolicy policy);

inline constexpr ProxyStep ApplySteps[] = {ProxyStep::ClearPac, ProxyStep::ApplyProxy,
                                           ProxyStep::NotifySettingsChanged, ProxyStep::NotifyRefresh,
                                           ProxyStep::Verify};
inline constexpr ProxyStep RestoreSteps[] = {ProxyStep::ApplyConnections, ProxyStep::RegistryExact,
                                             ProxyStep::NotifySettingsChanged, ProxyStep::NotifyRefresh};

struct ProxyResult {
  bool ok = false;
  std::string code;
  std::string detail;

  bool operator==(const ProxyResult&) const = default;
};

struct ProxyPolicyState {
  bool hasPerUser = false;
  std::uint32_t perUser = 1;
  bool hasLock = false;
  std::uint32_t lock = 0;
};

namespace ProxyPolicyProbe {
ProxyPolicyState Read(os::Registry& registry);
ProxyPolicy Classify(const ProxyPolicyState& state);
// True only for "policy_ok"; the policy's name goes to `name` when given.
bool CheckForQuickMode(os::Registry& registry, std::string* name);
}  // namespace ProxyPolicyProbe

// Opens Internet Settings; a failure appends "op=open_internet_settings err=<code>".
bool OpenInternetSettingsKey(os::Registry& registry, os::RegAccess access, std::string* detail);

struct RegistryText {
  bool ok = true;
  bool present = false;
  std::string text;
};

// A REG_DWORD (or big-endian DWORD) of four bytes, or text of 1 to 10 digits
// (wrapping in 32 bits); anything else is absent. Never fails.
std::optional<std::uint32_t> ReadRegistryNumber(os::Registry& registry, os::RegRoot root, std::u16string_view path,
                                                std::u16string_view name);
// REG_SZ or REG_EXPAND_SZ of at most 16385 bytes, cut at its first NUL; a
// larger one is not ok; a missing value or another type is absent.
RegistryText ReadRegistryText(os::Registry& registry, os::RegRoot root, std::u16string_view path,
                              std::u16string_view name);

}  // namespace vantor::sysproxy
