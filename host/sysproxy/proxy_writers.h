#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor::os {
struct PerConnectionOptions;
class InternetOptions;
class RasPhonebook;
class Registry;
}  // namespace vantor::os

// The three ways the program changes the user's proxy: per-connection
// options, exact registry values, and the two notifications. Each appends
// its items to the caller's detail.
namespace vantor::sysproxy {

struct PerConnectionProxySettings {
  std::uint32_t flags = 1;
  // Absent leaves the connection's value alone; present and empty clears it.
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  std::optional<std::string> autoconfigUrl;

  bool operator==(const PerConnectionProxySettings&) const = default;

  os::PerConnectionOptions ToOptions() const;

  // For the LAN connection when `connection` is null. Returns the Windows
  // error, 0 on success.
  static std::uint32_t ApplyTo(os::InternetOptions& options, const std::u16string* connection,
                               const PerConnectionProxySettings& settings);
  // The LAN connection, then every dial-up entry; false only when the LAN fails.
  static bool ApplyToAll(os::InternetOptions& options, os::RasPhonebook& ras, const PerConnectionProxySettings& settings,
                         std::string& detail);
  static void ApplyToRasEntries(os::InternetOptions& options, os::RasPhonebook& ras,
                                const PerConnectionProxySettings& settings, std::string& detail);
};

// One exact change of one value under HKCU Internet Settings.
struct RegistryValueAction {
  enum Kind : int { SetDword = 0, SetString = 1, Delete = 2 };

  std::string name;
  int kind = SetDword;
  std::string text;
  std::uint32_t number = 0;

  bool operator==(const RegistryValueAction&) const = default;

  // Performs every action in order; true when none failed.
  static bool ApplyAll(os::Registry& registry, const std::vector<RegistryValueAction>& actions, std::string& detail);
};

bool NotifyProxySettingsChanged(os::InternetOptions& options, std::string& detail);
bool NotifyRefresh(os::InternetOptions& options, std::string& detail);

}  // namespace vantor::sysproxy
