#pragma once

#include <memory>

namespace vantor::os {
class Registry;
}

namespace vantor::host {

// The host's own switches under the user's "Software\Vantor" key. A value
// that is missing or of another type reads as its default; writes that fail
// are silent. Any thread (the registry is thread-safe).
class RunnerSettings final {
 public:
  explicit RunnerSettings(std::shared_ptr<os::Registry> registry) : m_registry(std::move(registry)) {}

  // True unless "KeepRunningOnClose" reads as the number 0.
  bool KeepRunningOnClose() const;
  void SetKeepRunningOnClose(bool keep) const;
  // True only when "CloseHintShown" reads as a non-zero number.
  bool CloseHintShown() const;
  void MarkCloseHintShown() const;

 private:
  std::shared_ptr<os::Registry> m_registry;
};

}  // namespace vantor::host
