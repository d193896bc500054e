/*
 * Carries out changes to the user's proxy through three routes: per-connection options, direct
 * registry values under Internet Settings, and the notifications. Per-connection settings are
 * converted to UTF-16 and go to the LAN first and then to each dial-up entry, where failures are
 * only noted. Nothing is rolled back: a false result can follow changes that were already made, so
 * the caller has to send the notifications and check the outcome itself.
 */
#include "host/sysproxy/proxy_writers.h"

#include "host/common/text_convert.h"
#include "host/os/internet_options.h"
#include "host/os/registry.h"
#include "host/os/win_error.h"
#include "host/sysproxy/proxy_settings.h"
#include "host/sysproxy/proxy_text.h"

namespace vantor::sysproxy {
namespace {

// Caps the buffer size the enumeration can ask for, 64 MiB.
constexpr std::size_t kMaxRasBufferBytes = 67108864;
constexpr std::size_t kMaxEntryNameUnits = 256;

std::optional<std::u16string> wide(const std::optional<std::string>& text) {
  // Absent must stay absent: turning it into an empty text would clear the connection's value
  // instead of leaving it alone.
  if (!text) return std::nullopt;
  return host::ToUtf16(*text);
}

}  // namespace

os::PerConnectionOptions PerConnectionProxySettings::ToOptions() const {
  os::PerConnectionOptions o;
  o.flags = flags;
  o.server = wide(server);
  o.bypass = wide(bypass);
  o.autoconfigUrl = wide(autoconfigUrl);
  return o;
}

std::uint32_t PerConnectionProxySettings::ApplyTo(os::InternetOptions& options, const std::u16string* connection,
                                                  const PerConnectionProxySettings& settings) {
  return options.SetPerConnection(connection, settings.ToOptions());
}

bool PerConnectionProxySettings::ApplyToAll(os::InternetOptions& options, os::RasPhonebook& ras,
                                            const PerConnectionProxySettings& settings, std::string& detail) {
  // When the LAN fails, the dial-up entries are not touched.
  if (const std::uint32_t e = ApplyTo(options, nullptr, settings)) {
    AppendDetailItem(detail, OpDetail("lan_apply", e));
    return false;
  }
  ApplyToRasEntries(options, ras, settings, detail);
  return true;
}

void PerConnectionProxySettings::ApplyToRasEntries(os::InternetOptions& options, os::RasPhonebook& ras,
                                                   const PerConnectionProxySettings& settings, std::string& detail) {
  if (!ras.Available()) return;
  // The first call offers room for one entry; if that is too small, `needed` tells the size for
  // the second.
  std::size_t bufferBytes = os::RasPhonebook::kEntryBytes;
  std::size_t needed = 0;
  std::vector<std::u16string> names;
  std::uint32_t rc = ras.EnumEntries(bufferBytes, &needed, &names);
  if (rc == os::kErrorBufferTooSmall) {
    // A size below one entry or above the cap ends the work without a detail item.
    if (needed < os::RasPhonebook::kEntryBytes || needed > kMaxRasBufferBytes) return;
    bufferBytes = needed;
    // There is no third try. If the phonebook grew in between, the error is reported below as
    // "ras_enum".
    rc = ras.EnumEntries(bufferBytes, &needed, &names);
  }
  if (rc != 0) {
    AppendDetailItem(detail, OpDetail("ras_enum", rc));
    return;
  }
  const std::size_t fit = bufferBytes / os::RasPhonebook::kEntryBytes;
  // Never goes through more names than the buffer had room for.
  if (names.size() > fit) names.resize(fit);
  for (std::u16string& name : names) {
    // Cutting at the NUL comes before the empty test, so a name that starts with NUL is skipped as
    // well.
    if (const std::size_t nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    if (name.size() > kMaxEntryNameUnits) name.resize(kMaxEntryNameUnits);
    if (name.empty()) continue;
    // Only a note for the detail; the settings are still applied to this entry.
    if (!IsAsciiText(host::ToUtf8(name))) AppendDetailItem(detail, "op=ras_entry_non_ascii err=0");
    if (const std::uint32_t e = ApplyTo(options, &name, settings)) AppendDetailItem(detail, OpDetail("ras_apply", e));
  }
}

bool RegistryValueAction::ApplyAll(os::Registry& registry, const std::vector<RegistryValueAction>& actions,
                                   std::string& detail) {
  // With nothing to do the key is not opened, so an empty list succeeds even where the key could
  // not be opened.
  if (actions.empty()) return true;
  if (!OpenInternetSettingsKey(registry, os::RegAccess::Set, &detail)) return false;
  const auto hkcu = os::RegRoot::CurrentUser;
  // A failed action does not stop the later ones; it only makes the final result false.
  bool allOk = true;
  for (const RegistryValueAction& a : actions) {
    const std::u16string name = host::ToUtf16(a.name);
    std::uint32_t rc = 0;
    switch (a.kind) {
      case SetDword: rc = registry.SetDword(hkcu, kInternetSettingsPath, name, a.number); break;
      case SetString: rc = registry.SetString(hkcu, kInternetSettingsPath, name, host::ToUtf16(a.text)); break;
      case Delete:
        rc = registry.DeleteValue(hkcu, kInternetSettingsPath, name);
        // Deleting a value that is not there already gives the wanted state, so it counts as
        // success.
        if (rc == os::kErrorFileNotFound) rc = 0;
        break;
      default:
        AppendDetailItem(detail, "op=unknown_key_action err=0");
        allOk = false;
        // Goes straight to the next action: `rc` is still 0 and the item has been added.
        continue;
    }
    if (rc != 0) {
      AppendDetailItem(detail, OpDetail("reg_write", rc));
      allOk = false;
    }
  }
  return allOk;
}

// In both step lists this comes after the writes and before NotifyRefresh.
bool NotifyProxySettingsChanged(os::InternetOptions& options, std::string& detail) {
  if (const std::uint32_t e = options.NotifySettingsChanged()) {
    AppendDetailItem(detail, OpDetail("notify_changed", e));
    return false;
  }
  return true;
}

bool NotifyRefresh(os::InternetOptions& options, std::string& detail) {
  if (const std::uint32_t e = options.NotifyRefresh()) {
    AppendDetailItem(detail, OpDetail("notify_refresh", e));
    return false;
  }
  return true;
}

}  // namespace vantor::sysproxy
