/*
 * Stores proxy options per connection as binary records in the current user's registry, with a
 * null connection name meaning the LAN. A write merges the given options into the stored record,
 * so texts left out keep their old value. For the LAN it then mirrors the options into the
 * separate values under Internet Settings. Reading the LAN flags prefers the record and falls back
 * to those values when no readable record exists.
 */
#include "host/os/linux/registry_internet_options.h"

#include "host/os/registry.h"
#include "host/os/win_error.h"

namespace vantor::os {
namespace {

constexpr char16_t kLanValue[] = u"DefaultConnectionSettings";
// decodeRecord refuses any other number, and such a record then counts as not stored: the next
// merge starts from defaults.
constexpr std::uint32_t kRecordVersion = 1;

// Low byte first whatever the host's order: 1 becomes 01 00 00 00.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool getU32(const std::vector<std::uint8_t>& in, std::size_t& pos, std::uint32_t* v) {
  // Needs pos to be at most the size, or the unsigned subtraction would wrap; the readers here
  // advance pos only past bytes they have checked.
  if (in.size() - pos < 4) return false;
  *v = in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16) | (static_cast<std::uint32_t>(in[pos + 3]) << 24);
  pos += 4;
  return true;
}

// A presence byte, a count of UTF-16 units, then each unit low byte first. "ab" gives 01, 02 00 00
// 00, 61 00 62 00; an absent text is the single byte 00, while an empty one is 01 and a zero
// count, so the two stay distinct.
void putText(std::vector<std::uint8_t>& out, const std::optional<std::u16string>& text) {
  out.push_back(text ? 1 : 0);
  if (!text) return;
  putU32(out, static_cast<std::uint32_t>(text->size()));
  for (char16_t c : *text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

bool getText(const std::vector<std::uint8_t>& in, std::size_t& pos, std::optional<std::u16string>* text) {
  if (pos >= in.size()) return false;
  const bool present = in[pos++] != 0;
  if (!present) {
    text->reset();
    return true;
  }
  std::uint32_t units = 0;
  // Halving the bytes left, rather than doubling the count, cannot overflow, and it refuses a huge
  // count before memory is reserved for it.
  if (!getU32(in, pos, &units) || (in.size() - pos) / 2 < units) return false;
  std::u16string value;
  value.reserve(units);
  for (std::uint32_t i = 0; i < units; ++i, pos += 2) value.push_back(static_cast<char16_t>(in[pos] | (in[pos + 1] << 8)));
  *text = std::move(value);
  return true;
}

RegValue encodeRecord(const PerConnectionOptions& o) {
  RegValue v;
  v.type = kRegBinary;
  putU32(v.bytes, kRecordVersion);
  putU32(v.bytes, o.flags);
  putText(v.bytes, o.server);
  putText(v.bytes, o.bypass);
  putText(v.bytes, o.autoconfigUrl);
  return v;
}

std::optional<PerConnectionOptions> decodeRecord(const RegValue& v) {
  if (v.type != kRegBinary) return std::nullopt;
  std::size_t pos = 0;
  std::uint32_t version = 0;
  PerConnectionOptions o;
  // Fields must be read in the order encodeRecord writes them. Leftover bytes also make the record
  // invalid.
  if (!getU32(v.bytes, pos, &version) || version != kRecordVersion || !getU32(v.bytes, pos, &o.flags) ||
      !getText(v.bytes, pos, &o.server) || !getText(v.bytes, pos, &o.bypass) ||
      !getText(v.bytes, pos, &o.autoconfigUrl) || pos != v.bytes.size()) {
    return std::nullopt;
  }
  return o;
}

std::u16string_view valueNameOf(const std::u16string* connection) {
  return connection ? std::u16string_view(*connection) : std::u16string_view(kLanValue);
}

}  // namespace

RegistryInternetOptions::RegistryInternetOptions(std::shared_ptr<Registry> registry)
    : m_registry(std::move(registry)) {}

// A failed query and an undecodable record both come back as nullopt, so callers cannot tell them
// apart.
std::optional<PerConnectionOptions> RegistryInternetOptions::Stored(const std::u16string* connection) {
  RegValue v;
  if (m_registry->QueryValue(RegRoot::CurrentUser, kConnectionsKey, valueNameOf(connection), &v) != 0) {
    return std::nullopt;
  }
  return decodeRecord(v);
}

std::uint32_t RegistryInternetOptions::QueryLanFlags(std::uint32_t option, std::uint32_t* flags) {
  if (option != kPerConnFlags && option != kPerConnFlagsUi) return 87;  // ERROR_INVALID_PARAMETER
  if (const std::optional<PerConnectionOptions> stored = Stored(nullptr)) {
    *flags = stored->flags;
    return kErrorSuccess;
  }
  // Never written through these options: derive the flags from the values
  // someone else left under Internet Settings.
  std::uint32_t derived = kProxyTypeDirect;
  RegValue v;
  if (m_registry->QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"ProxyEnable", &v) == 0 &&
      v.AsDword().value_or(0) != 0) {
    derived |= kProxyTypeProxy;
  }
  // The value's mere presence sets the flag, whatever it holds.
  if (m_registry->QueryValue(RegRoot::CurrentUser, kInternetSettingsKey, u"AutoConfigURL", &v) == 0) {
    derived |= kProxyTypeAutoProxyUrl;
  }
  *flags = derived;
  return kErrorSuccess;
}

// Flags are always replaced; a text is replaced only when given, and an empty one counts as given.
// The result always holds a value, which is why callers dereference it unchecked.
std::optional<PerConnectionOptions> RegistryInternetOptions::mergedWith(const std::u16string* connection,
                                                                      const PerConnectionOptions& options) {
  PerConnectionOptions merged = Stored(connection).value_or(PerConnectionOptions{});
  merged.flags = options.flags;
  if (options.server) merged.server = options.server;
  if (options.bypass) merged.bypass = options.bypass;
  if (options.autoconfigUrl) merged.autoconfigUrl = options.autoconfigUrl;
  return merged;
}

// Encodes the same merged record SetPerConnection would store for the LAN, but only hands it to
// PrepareReplay. The merge uses what is stored at this moment.
bool RegistryInternetOptions::PrepareLanReplay(const PerConnectionOptions& options, ReplayStep* out) {
  const RegValue record = encodeRecord(*mergedWith(nullptr, options));
  return m_registry->PrepareReplay(RegRoot::CurrentUser, kConnectionsKey, kLanValue, &record, out);
}

// Writes the record first, then the mirrored values, and stops at the first error; steps already
// done are not undone.
std::uint32_t RegistryInternetOptions::SetPerConnection(const std::u16string* connection,
                                                        const PerConnectionOptions& options) {
  if (connection && connection->empty()) return 87;
  const PerConnectionOptions merged = *mergedWith(connection, options);
  if (const std::uint32_t e = m_registry->OpenKey(RegRoot::CurrentUser, kConnectionsKey, RegAccess::Set, true)) {
    return e;
  }
  if (const std::uint32_t e =
          m_registry->SetValue(RegRoot::CurrentUser, kConnectionsKey, valueNameOf(connection), encodeRecord(merged))) {
    return e;
  }
  // Only the LAN is mirrored; a named connection lives in its record alone.
  if (connection) return kErrorSuccess;

  const RegRoot hkcu = RegRoot::CurrentUser;
  const std::u16string_view key = kInternetSettingsKey;
  if (const std::uint32_t e = m_registry->OpenKey(hkcu, key, RegAccess::Set, true)) return e;
  if (const std::uint32_t e = m_registry->SetDword(hkcu, key, u"ProxyEnable", (options.flags & kProxyTypeProxy) ? 1 : 0)) {
    return e;
  }
  // Tests the caller's options, not the merged ones, so a text left out leaves its mirrored value
  // untouched.
  if (options.server) {
    if (const std::uint32_t e = m_registry->SetString(hkcu, key, u"ProxyServer", *options.server)) return e;
  }
  if (options.bypass) {
    if (const std::uint32_t e = m_registry->SetString(hkcu, key, u"ProxyOverride", *options.bypass)) return e;
  }
  if (options.autoconfigUrl) {
    // An empty URL deletes the value instead of storing an empty string, because QueryLanFlags
    // takes presence as the sign of auto-configuration. A value already missing is no error.
    if (options.autoconfigUrl->empty()) {
      const std::uint32_t e = m_registry->DeleteValue(hkcu, key, u"AutoConfigURL");
      if (e != 0 && e != kErrorFileNotFound) return e;
    } else if (const std::uint32_t e = m_registry->SetString(hkcu, key, u"AutoConfigURL", *options.autoconfigUrl)) {
      return e;
    }
  }
  return kErrorSuccess;
}

// Reports success with zero entries, clearing whatever the outputs held; either pointer may be
// null.
std::uint32_t AbsentRasPhonebook::EnumEntries(std::size_t, std::size_t* neededBytes,
                                              std::vector<std::u16string>* names) {
  if (neededBytes) *neededBytes = 0;
  if (names) names->clear();
  return 0;
}

}  // namespace vantor::os
