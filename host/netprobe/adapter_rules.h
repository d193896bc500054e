#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which network adapters belong to other tunnel programs, which one is our
// own tunnel adapter and which are real uplinks, and which program an adapter
// belongs to, from its type, flags, name and description. Pure; any thread.
namespace vantor::netprobe {

struct AdapterSummary {
  std::uint32_t ifType = 0;
  bool up = false;
  bool hasGateway = false;
  bool hasUnicast = false;
  std::string name;
  std::string description;

  bool operator==(const AdapterSummary&) const = default;
};

struct AdapterFacts {
  std::string adapterName;
  std::uint64_t luid = 0;
  std::uint32_t ifType = 0;
  bool up = false;
  bool hasGateway = false;
  bool hasUnicast = false;
  std::string name;
  std::string description;
  bool forwardingV4 = false;
  bool forwardingV6 = false;

  bool operator==(const AdapterFacts&) const = default;
};

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypePropVirtual = 53;
inline constexpr std::uint32_t kIfTypeWifi = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;
inline constexpr std::uint32_t kIfTypeMobileBroadband = 243;

// The interface GUID under which the helper service creates our TUN adapter
// (a build setting shared with the helper), in braces and lower case.
extern const std::string_view OwnAdapterGuid;

enum class NeedleMatch { Contains, Equals };

struct TunnelKeyword {
  std::string_view keyword;
  NeedleMatch match;
};

struct AdapterProgramRow {
  std::string_view needle;
  std::string_view program;
  NeedleMatch match;
};

// The tables, in their order: data, not logic.
extern const TunnelKeyword kTunnelKeywords[30];
extern const AdapterProgramRow kAdapterPrograms[29];
extern const std::string_view kPseudoTunnelWords[5];
extern const std::string_view kVirtualMachineWords[8];

// Only the ASCII letters A-Z are lowered.
std::string AsciiLower(std::string_view text);

namespace NetworkAdapters {
bool HasTunnelKeyword(std::string_view name, std::string_view description);
}  // namespace NetworkAdapters

namespace AdapterRules {
bool IsOwnAdapter(const AdapterFacts& adapter);
bool IsPseudoTunnel(const AdapterFacts& adapter);
bool IsVirtualMachineAdapter(const AdapterFacts& adapter);
bool IsTunnelAdapter(const AdapterFacts& adapter);
bool IsUplink(const AdapterFacts& adapter);
// The program's display name; empty when no row matches.
std::string AppOf(std::string_view name, std::string_view description);
}  // namespace AdapterRules

}  // namespace vantor::netprobe
