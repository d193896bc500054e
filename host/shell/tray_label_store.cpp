/*
 * Loads the tray labels from one per-user registry string into the process-wide set after checking
 * type, size and form, and saves an already serialised text without checking it.
 */
#include "host/shell/tray_label_store.h"

#include "host/common/app_log.h"
#include "host/os/registry.h"
#include "host/shell/shell_registry_keys.h"
#include "host/shell/tray_label_set.h"

namespace vantor::host {

void TrayLabelStore::Load() const {
  os::RegValue value;
  if (m_registry->QueryValue(os::RegRoot::CurrentUser, kVantorSettingsKey, u"TrayLabels", &value) != 0) return;
  if (value.type != os::kRegSz) return;
  if (value.bytes.size() < 2 || value.bytes.size() > 65536) return;
  const auto text = value.AsString();
  if (!text) return;
  // Parsed into a local set first, so a refused form leaves the current labels as they are.
  TrayLabelSet parsed;
  if (!TrayLabelSet::Parse(*text, &parsed)) {
    AppLog(u"托盘文字存档认不出,用内置简体");
    return;
  }
  TrayLabelSet::MakeCurrent(parsed);
}

void TrayLabelStore::Save(std::u16string_view serialized) const {
  if (m_registry->OpenKey(os::RegRoot::CurrentUser, kVantorSettingsKey, os::RegAccess::Set, true) != 0) return;
  m_registry->SetString(os::RegRoot::CurrentUser, kVantorSettingsKey, u"TrayLabels", serialized);
}

}  // namespace vantor::host
