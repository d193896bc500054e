/*
 * Passes option calls on to a registry-backed implementation after asking the failure plan, and
 * records the writes that succeed. The notifications do nothing but report the planned result. The
 * phonebook answers from a plain list with the usual two-call buffer protocol.
 */
#include "host/os/fake/fake_internet_options.h"

#include <algorithm>

#include "host/os/win_error.h"

namespace vantor::os {

FakeInternetOptions::FakeInternetOptions(std::shared_ptr<Registry> registry) : m_inner(std::move(registry)) {}

std::uint32_t FakeInternetOptions::QueryLanFlags(std::uint32_t option, std::uint32_t* flags) {
  if (const std::uint32_t e = m_plan.take("query")) return e;
  return m_inner.QueryLanFlags(option, flags);
}

std::uint32_t FakeInternetOptions::SetPerConnection(const std::u16string* connection,
                                                    const PerConnectionOptions& options) {
  if (const std::uint32_t e = m_plan.take("set")) return e;
  if (const std::uint32_t e = m_inner.SetPerConnection(connection, options)) return e;
  std::optional<std::u16string> sticky;
  {
    // The lock covers only the record and the copy of the sticky URL, so the write-back below runs
    // without it.
    std::lock_guard lock(m_mutex);
    m_writes.emplace_back(connection ? std::optional<std::u16string>(*connection) : std::nullopt, options);
    sticky = m_stickyPac;
  }
  // Only a URL that is present but empty counts as a clear; an absent one triggers nothing. The
  // write-back keeps the caller's flags and adds the autoconfiguration bit. It is not recorded in
  // `m_writes`, and its result becomes the result of the call.
  if (sticky && options.autoconfigUrl && options.autoconfigUrl->empty()) {
    PerConnectionOptions back;
    back.flags = options.flags | kProxyTypeAutoProxyUrl;
    back.autoconfigUrl = sticky;
    return m_inner.SetPerConnection(connection, back);
  }
  return 0;
}

std::uint32_t FakeInternetOptions::NotifySettingsChanged() { return m_plan.take("notify_changed"); }

std::uint32_t FakeInternetOptions::NotifyRefresh() { return m_plan.take("notify_refresh"); }

void FakeInternetOptions::setStickyPac(std::optional<std::u16string> url) {
  std::lock_guard lock(m_mutex);
  m_stickyPac = std::move(url);
}

std::vector<std::pair<std::optional<std::u16string>, PerConnectionOptions>> FakeInternetOptions::writes() const {
  std::lock_guard lock(m_mutex);
  return m_writes;
}

std::uint32_t FakeRasPhonebook::EnumEntries(std::size_t bufferBytes, std::size_t* neededBytes,
                                            std::vector<std::u16string>* names) {
  if (const std::uint32_t e = m_plan.take("enum")) return e;
  // An empty phonebook still asks for room for one entry, and three entries ask for three times
  // `kEntryBytes`. The size is reported on success too.
  const std::size_t needed = std::max<std::size_t>(1, entries.size()) * kEntryBytes;
  if (neededBytes) *neededBytes = needed;
  if (bufferBytes < needed) return kErrorBufferTooSmall;
  if (names) *names = entries;
  return 0;
}

}  // namespace vantor::os
