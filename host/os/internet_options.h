#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::os {

struct ReplayStep;

// WinINet per-connection option numbers the host reads.
inline constexpr std::uint32_t kPerConnFlags = 1;
inline constexpr std::uint32_t kPerConnFlagsUi = 10;

// Proxy-type bits of the per-connection flags.
inline constexpr std::uint32_t kProxyTypeDirect = 1;
inline constexpr std::uint32_t kProxyTypeProxy = 2;
inline constexpr std::uint32_t kProxyTypeAutoProxyUrl = 4;
inline constexpr std::uint32_t kProxyTypeAutoDetect = 8;

// One per-connection option list. An absent text leaves the connection's
// value alone; a present, empty one clears it.
struct PerConnectionOptions {
  std::uint32_t flags = kProxyTypeDirect;
  std::optional<std::u16string> server;
  std::optional<std::u16string> bypass;
  std::optional<std::u16string> autoconfigUrl;

  bool operator==(const PerConnectionOptions&) const = default;
};

// The WinINet per-connection proxy options of the current user. Calls return
// 0 or a Windows error.
class InternetOptions {
 public:
  virtual ~InternetOptions() = default;

  // The LAN connection's flags, asked as `option` (kPerConnFlags or kPerConnFlagsUi).
  virtual std::uint32_t QueryLanFlags(std::uint32_t option, std::uint32_t* flags) = 0;
  // For the LAN connection when `connection` is null, else for that dial-up entry.
  virtual std::uint32_t SetPerConnection(const std::u16string* connection, const PerConnectionOptions& options) = 0;
  virtual std::uint32_t NotifySettingsChanged() = 0;
  virtual std::uint32_t NotifyRefresh() = 0;

  // Prepares the LAN connection's write of `options` for a crash-time replay
  // (registry_replay.h); false where the options cannot be changed that way.
  virtual bool PrepareLanReplay(const PerConnectionOptions& options, ReplayStep* out) { return false; }
};

// The Remote Access (dial-up and VPN) entries of all phone books.
class RasPhonebook {
 public:
  // The size of one entry record in the enumeration buffer.
  static constexpr std::size_t kEntryBytes = 1048;

  virtual ~RasPhonebook() = default;

  // False when the system has no Remote Access library.
  virtual bool Available() = 0;
  // 0 with the entry names; 603 with `neededBytes` when `bufferBytes` holds
  // too few entries; another Windows error otherwise.
  virtual std::uint32_t EnumEntries(std::size_t bufferBytes, std::size_t* neededBytes,
                                    std::vector<std::u16string>* names) = 0;
};

}  // namespace vantor::os
