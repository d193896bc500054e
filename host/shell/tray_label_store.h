#pragma once

#include <memory>
#include <string_view>

namespace vantor::os {
class Registry;
}

namespace vantor::host {

// Keeps the current tray labels in "TrayLabels" so the next start shows the
// last language before the application module speaks. Platform thread only
// (it touches the current label set).
class TrayLabelStore final {
 public:
  explicit TrayLabelStore(std::shared_ptr<os::Registry> registry) : m_registry(std::move(registry)) {}

  // Makes a valid stored set current; a missing, oversized or foreign value is
  // ignored silently, a malformed one with one log line.
  void Load() const;
  // Stores the serialised set; failures are silent.
  void Save(std::u16string_view serialized) const;

 private:
  std::shared_ptr<os::Registry> m_registry;
};

}  // namespace vantor::host
