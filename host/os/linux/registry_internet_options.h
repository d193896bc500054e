#pragma once

#include <memory>

#include "host/os/internet_options.h"

namespace vantor::os {

class Registry;

inline constexpr char16_t kInternetSettingsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr char16_t kConnectionsKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Per-connection options kept in the registry: one binary value per
// connection under Internet Settings\Connections ("DefaultConnectionSettings"
// for the LAN). A LAN write also sets the Internet Settings values the way
// WinINet does (ProxyEnable, ProxyServer, ProxyOverride, AutoConfigURL), so
// reading those back shows what was applied. The notifications have nothing
// to notify here and succeed.
class RegistryInternetOptions final : public InternetOptions {
 public:
  explicit RegistryInternetOptions(std::shared_ptr<Registry> registry);

  std::uint32_t QueryLanFlags(std::uint32_t option, std::uint32_t* flags) override;
  std::uint32_t SetPerConnection(const std::u16string* connection, const PerConnectionOptions& options) override;
  std::uint32_t NotifySettingsChanged() override { return 0; }
  std::uint32_t NotifyRefresh() override { return 0; }
  bool PrepareLanReplay(const PerConnectionOptions& options, ReplayStep* out) override;

  // The stored options of a connection (none when never written or damaged).
  std::optional<PerConnectionOptions> Stored(const std::u16string* connection);

 private:
  std::optional<PerConnectionOptions> mergedWith(const std::u16string* connection, const PerConnectionOptions& options);

  std::shared_ptr<Registry> m_registry;
};

// Linux has no Remote Access phone book.
class AbsentRasPhonebook final : public RasPhonebook {
 public:
  bool Available() override { return false; }
  std::uint32_t EnumEntries(std::size_t, std::size_t* neededBytes, std::vector<std::u16string>* names) override;
};

}  // namespace vantor::os
