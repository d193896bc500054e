/*
 * Keeps two on/off switches as registry numbers under the current user's key. Nothing is cached:
 * each getter reads the registry again, so a change made elsewhere shows at the next call.
 */
#include "host/shell/runner_settings.h"

#include "host/os/registry.h"
#include "host/shell/shell_registry_keys.h"

namespace vantor::host {

namespace {

// Empty for a failed query or another type, which leaves the default to each caller.
std::optional<std::uint32_t> readRunnerDword(os::Registry& registry, std::u16string_view name) {
  os::RegValue value;
  if (registry.QueryValue(os::RegRoot::CurrentUser, kVantorSettingsKey, name, &value) != 0) return std::nullopt;
  if (value.type != os::kRegDword) return std::nullopt;
  return value.AsDword();
}

void writeRunnerDword(os::Registry& registry, std::u16string_view name, std::uint32_t number) {
  // The value is set only once the key has opened for writing.
  if (registry.OpenKey(os::RegRoot::CurrentUser, kVantorSettingsKey, os::RegAccess::Set, true) != 0) return;
  registry.SetDword(os::RegRoot::CurrentUser, kVantorSettingsKey, name, number);
}

}  // namespace

bool RunnerSettings::KeepRunningOnClose() const {
  const auto value = readRunnerDword(*m_registry, u"KeepRunningOnClose");
  // Nothing stored gives true, and so does 2.
  return !(value && *value == 0);
}

void RunnerSettings::SetKeepRunningOnClose(bool keep) const {
  writeRunnerDword(*m_registry, u"KeepRunningOnClose", keep ? 1 : 0);
}

bool RunnerSettings::CloseHintShown() const {
  const auto value = readRunnerDword(*m_registry, u"CloseHintShown");
  // The opposite default: nothing stored means the hint has not been shown.
  return value && *value != 0;
}

void RunnerSettings::MarkCloseHintShown() const { writeRunnerDword(*m_registry, u"CloseHintShown", 1); }

}  // namespace vantor::host
